#!/usr/bin/env bash
# Many mail tasks due in one minute, through the built program: its data
# folder holds N one-off mail tasks for the same minute, sent to the SMTP
# sink of bench/ on 127.0.0.1. Prints one line:
#   "<N> mails: <connections> connections, <seconds> s from the first connection to the last mail taken, <windows> windows left open"
# Run under an X server (bench/run.sh uses xvfb-run): the windows are counted there.
#
#   pass_mails.sh PROGRAM SMTP_SINK [N]
set -euo pipefail
PROGRAM=$1
SINK=$2
N=${3:-200}
WORK=$(mktemp -d /tmp/vorlantis-pass.XXXXXX)
PID=""
SINK_PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    [ -n "$SINK_PID" ] && kill "$SINK_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
. "$(dirname "$0")/bench_env.sh"
bench_home "$WORK"
export QT_QPA_PLATFORM=xcb
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=

start_sink "$WORK" "$SINK" 0 "$WORK/sink.log"

DIR=$WORK/program
mkdir -p "$DIR"
cp "$PROGRAM" "$DIR/Vorlantis"
gbk() { iconv -f UTF-8 -t GBK; }
# The start of a minute at least 20 s ahead, so that the first pass comes before it.
AT=$(date -d "@$(( ($(date +%s) + 20 + 59) / 60 * 60 ))" '+%Y-%m-%d %H:%M')
for i in $(seq 0 $((N - 1))); do
    printf '%s|星期**|%s|一次|邮件|ON|%d|Pass mail %d\r\n' "${AT% *}" "${AT#* }" "$i" "$i"
    printf 'to%d@127.0.0.1\r\n\r\n\r\nmail %d of the pass\r\n' "$i" "$i" >"$DIR/Task$i.ini"
done | gbk >"$DIR/Vorlanttask.ini"
printf '[smtpconfig]\r\nfrommail=bench@127.0.0.1\r\nfromname=Bench\r\nsmtphost=127.0.0.1\r\nifauth=0\r\nwinrun=0\r\ntaskco=%d\r\nsmtpport=%s\r\nsmtpsecurity=none\r\n' \
    "$N" "$PORT" >"$DIR/Vorlantis.vlt"

"$DIR/Vorlantis" >/dev/null 2>&1 &
PID=$!
# The program's own windows before the minute (the main window).
sleep 8
shown() { xdotool search --onlyvisible --pid "$PID" 2>/dev/null | wc -l || true; }
before=$(shown)
# Until every mail has been taken (the minute comes within 80 s).
for _ in $(seq 1 1500); do
    [ "$(grep -c '^message' "$WORK/sink.log" 2>/dev/null || true)" -ge "$N" ] && break
    sleep 0.1
done
sleep 4 # Timer4 shows the last notices; a held session closes
taken=$(grep -c '^message' "$WORK/sink.log" || true)
connections=$(grep -c '^connect' "$WORK/sink.log" || true)
first=$(awk '$1 == "connect" {print $2; exit}' "$WORK/sink.log")
last=$(awk '$1 == "message" {t = $2} END {print t}' "$WORK/sink.log")
windows=$(($(shown) - before))
kill -TERM "$PID" 2>/dev/null || true
for _ in $(seq 1 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
PID=""
[ "$taken" -ge "$N" ] || { echo "only $taken of $N mails were taken" >&2; exit 1; }
awk -v n="$N" -v c="$connections" -v a="$first" -v b="$last" -v w="$windows" 'BEGIN {
    printf "%d mails: %d connections, %.2f s from the first connection to the last mail taken, %d windows left open\n",
        n, c, (b - a) / 1000, w }'

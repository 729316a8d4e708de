#!/usr/bin/env bash
# The built program sends one task mail to N recipients (10 000 by default)
# through a loopback SMTP sink; prints its resident memory while idle before
# the run and its peak after it, side by side with the send alone
# (bench_recipients: the mail job without the program around it).
#   bench/recipients.sh BUILD_DIR [N]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
N=${2:-10000}
WORK=$(mktemp -d /tmp/vorlantis-recipients.XXXXXX)
SINK_PID="" APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && { kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null; } || true
    [ -n "$SINK_PID" ] && kill "$SINK_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
"$BUILD/bench/smtp_sink" >"$WORK/sink.port" &
SINK_PID=$!
for _ in $(seq 1 50); do [ -s "$WORK/sink.port" ] && break; sleep 0.1; done
PORT=$(head -1 "$WORK/sink.port")

mkdir -p "$WORK/app" "$WORK/home"
cp "$BUILD/bin/Vorlantis" "$WORK/app/"
python3 - "$WORK/app" "$PORT" "$N" <<'PY'
import sys, time
folder, port, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
def write(name, lines):
    with open(folder + "/" + name, "wb") as f:
        f.write(b"".join(l.encode("gbk") + b"\r\n" for l in lines))
minute = time.strftime("%H:%M")
write("Vorlanttask.ini", ["****-**-**|星期**|%s|每天|邮件|ON|1|many" % minute])
write("Task1.ini", [", ".join("user%d@example.test" % i for i in range(n)), "", "", "hello"])
write("Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "smtphost=127.0.0.1", "smtpport=" + port,
                        "smtpsecurity=none", "ifauth=0", "winrun=0", "catchup=10", "taskco=2"])
PY
(cd "$WORK/app" && QT_QPA_PLATFORM=offscreen HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config \
    XDG_RUNTIME_DIR=$WORK/home exec ./Vorlantis >/dev/null 2>&1) &
APP_PID=$!
sleep 5
IDLE=$(awk '/VmRSS/ {print $2}' /proc/$APP_PID/status)
for _ in $(seq 1 120); do
    grep -q "|sent|\||failed|\||partial|" "$WORK/app/Vorlantisresult.ini" 2>/dev/null && break
    sleep 1
done
sleep 2
PEAK=$(awk '/VmHWM/ {print $2}' /proc/$APP_PID/status)
RESULT=$(cut -d'|' -f2 "$WORK/app/Vorlantisresult.ini" 2>/dev/null || echo none)
ALONE=$("$BUILD/bench/bench_recipients" "$PORT" "$N")
awk -v n="$N" -v idle="$IDLE" -v peak="$PEAK" -v r="$RESULT" -v alone="$ALONE" 'BEGIN {
    split(alone, a, " ");
    printf "%d recipients: program idle %d kB, peak %d kB (%.2fx idle), run %s; send alone %d -> %d kB in %.2f s\n",
        n, idle, peak, peak / idle, r, a[2], a[3], a[1] }'

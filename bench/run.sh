#!/usr/bin/env bash
# Builds the benchmarks in Release, runs every one of them on this machine and
# prints one table. Traffic goes only to 127.0.0.1. Not part of the tests.
#   bench/run.sh            (IDLE_SECONDS=60 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
IDLE_SECONDS=${IDLE_SECONDS:-60}

# What the build and the measurements need, installed when missing.
scripts/deps.sh --bench

BUILD=$ROOT/build-bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVORLANTIS_BENCH=ON -DVORLANTIS_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" >/dev/null
B=$BUILD/bench

WORK=$(mktemp -d /tmp/vorlantis-bench.XXXXXX)
SINK_PID=""
TLS_PID=""
cleanup() {
    [ -n "$SINK_PID" ] && kill "$SINK_PID" 2>/dev/null || true
    [ -n "$TLS_PID" ] && kill "$TLS_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
. "$ROOT/bench/bench_env.sh"
bench_home "$WORK"

now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", (b - a) / 1e9}'; }

# ---- Mail -------------------------------------------------------------------
start_sink "$WORK" "$B/smtp_sink"
echo "SMTP sink on 127.0.0.1:$PORT" >&2

declare -A OURS CURL PEAK GROWTH CURLPEAK
# Runs curl under GNU time: its seconds on the first line of FILE, its peak
# resident kB on the second.
timedCurl() { # FILE curl-arguments...
    local file=$1
    shift
    /usr/bin/time -f '%e\n%M' -o "$file" curl -s "$@"
}
for mb in 1 20 100; do
    att=$WORK/attachment-$mb.bin
    head -c $((mb * 1000000)) /dev/urandom >"$att"
    eml=$WORK/message-$mb.eml
    {
        printf 'From: bench@127.0.0.1\r\nTo: to@127.0.0.1\r\nSubject: Benchmark attachment\r\n'
        printf 'Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="bench-boundary"\r\n\r\n'
        printf -- '--bench-boundary\r\nContent-Type: text/plain\r\n\r\nHello,\r\n\r\n'
        printf -- '--bench-boundary\r\nContent-Type: application/octet-stream; name="a.bin"\r\n'
        printf 'Content-Transfer-Encoding: base64\r\n\r\n'
        base64 -w 76 "$att" | sed 's/$/\r/'
        printf -- '--bench-boundary--\r\n'
    } >"$eml"
    best_ours=""; best_curl=""; peak=0; growth=0; curlPeak=0
    for _ in 1 2 3; do
        read -r t kb ok _ before < <("$B/bench_mail" "$PORT" "$att" 2>/dev/null)
        [ "$ok" = 1 ] || { echo "our send of $mb MB failed" >&2; exit 1; }
        best_ours=$(awk -v a="$t" -v b="${best_ours:-1e9}" 'BEGIN {print (a < b) ? a : b}')
        ((kb > peak)) && peak=$kb
        ((kb - before > growth)) && growth=$((kb - before))
        t0=$(now)
        timedCurl "$WORK/curl.time" "smtp://127.0.0.1:$PORT" --mail-from bench@127.0.0.1 --mail-rcpt to@127.0.0.1 \
            --upload-file "$eml"
        t=$(secs "$t0" "$(now)")
        best_curl=$(awk -v a="$t" -v b="${best_curl:-1e9}" 'BEGIN {print (a < b) ? a : b}')
        kb=$(sed -n 2p "$WORK/curl.time")
        ((kb > curlPeak)) && curlPeak=$kb
    done
    OURS[$mb]=$best_ours; CURL[$mb]=$best_curl; PEAK[$mb]=$peak; GROWTH[$mb]=$growth; CURLPEAK[$mb]=$curlPeak
    rm -f "$att" "$eml"
done

# ---- Mail over TLS ----------------------------------------------------------
# TLS from the first byte (port 465 style): socat ends TLS in front of the same
# sink, with a certificate of a CA made here; both clients verify it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/ca.key" -out "$WORK/ca.pem" -days 2 \
    -subj "/CN=Bench CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$WORK/sink.key" -out "$WORK/sink.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' >"$WORK/san.ext"
openssl x509 -req -in "$WORK/sink.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
    -out "$WORK/sink.pem" -days 2 -extfile "$WORK/san.ext" 2>/dev/null
TLS_PORT=$((20000 + RANDOM % 20000))
socat "OPENSSL-LISTEN:$TLS_PORT,bind=127.0.0.1,reuseaddr,fork,cert=$WORK/sink.pem,key=$WORK/sink.key,verify=0" \
    "TCP:127.0.0.1:$PORT" 2>"$WORK/socat.log" &
TLS_PID=$!
for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$TLS_PORT") 2>/dev/null && break; sleep 0.1; done
mb=100
att=$WORK/attachment-tls.bin
head -c $((mb * 1000000)) /dev/urandom >"$att"
eml=$WORK/message-tls.eml
{
    printf 'From: bench@127.0.0.1\r\nTo: to@127.0.0.1\r\nSubject: Benchmark attachment\r\n'
    printf 'Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="bench-boundary"\r\n\r\n'
    printf -- '--bench-boundary\r\nContent-Type: application/octet-stream; name="a.bin"\r\n'
    printf 'Content-Transfer-Encoding: base64\r\n\r\n'
    base64 -w 76 "$att" | sed 's/$/\r/'
    printf -- '--bench-boundary--\r\n'
} >"$eml"
TLS_OURS=""; TLS_CURL=""; TLS_PEAK=0; TLS_GROWTH=0; TLS_CURLPEAK=0
for _ in 1 2 3; do
    read -r t kb ok _ before < <("$B/bench_mail" "$TLS_PORT" "$att" tls "$WORK/ca.pem" 2>/dev/null)
    [ "$ok" = 1 ] || { echo "our TLS send failed" >&2; kill "$TLS_PID"; exit 1; }
    TLS_OURS=$(awk -v a="$t" -v b="${TLS_OURS:-1e9}" 'BEGIN {print (a < b) ? a : b}')
    ((kb > TLS_PEAK)) && TLS_PEAK=$kb
    ((kb - before > TLS_GROWTH)) && TLS_GROWTH=$((kb - before))
    t0=$(now)
    timedCurl "$WORK/curl.time" --cacert "$WORK/ca.pem" "smtps://localhost:$TLS_PORT" --mail-from bench@127.0.0.1 \
        --mail-rcpt to@127.0.0.1 --upload-file "$eml"
    t=$(secs "$t0" "$(now)")
    TLS_CURL=$(awk -v a="$t" -v b="${TLS_CURL:-1e9}" 'BEGIN {print (a < b) ? a : b}')
    kb=$(sed -n 2p "$WORK/curl.time")
    ((kb > TLS_CURLPEAK)) && TLS_CURLPEAK=$kb
done
rm -f "$att" "$eml"

# ---- Store and scheduler ----------------------------------------------------
declare -A T
for n in 10000 100000 1000000; do
    while read -r op count s; do T[$op,$count]=$s; done < <("$B/bench_store" "$n" 3)
done
# Start-up with 500 000 pending lines that all carry one number, beside as
# many lines with a number each (the shared body file is copied for each).
RENUMBER=$("$B/bench_renumber" 500000 | awk '{printf "%s %s s; ", $1, $3}')

# The scheduler's thread at 200 000 rows: the longest hold of its event loop
# during a minute of passes on the real clock.
read -r _ _ STALL_MS STALL_PINGS STALL_RUNS STALL_CPU < <("$B/bench_stall" 100000 "$IDLE_SECONDS")
# The same after a night off: the first pass runs the catch-up window's tasks.
read -r _ _ CATCH_MS CATCH_PINGS CATCH_RUNS CATCH_CPU < <("$B/bench_stall" 100000 "$IDLE_SECONDS" catch-up)

# The main window's calendar page at 100 000 pending + 100 000 completed rows
# (offscreen): opening it, and the longest of choosing a day.
CAL=$(QT_QPA_PLATFORM=offscreen "$B/bench_calendar" 100000 2>/dev/null)
CAL_OPEN=$(awk '$1 == "open" {print $2}' <<<"$CAL")
CAL_DAY=$(awk '$1 == "longest" {print $2}' <<<"$CAL")
CAL_ROWS=$(awk '$1 == "day" {print $3; exit}' <<<"$CAL")

# ---- The program ------------------------------------------------------------
# Under a D-Bus session of its own, as on a desktop; the TLS sink stays up
# for the mail the idle measurement sends.
mkdir -p "$WORK/gui"
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$ROOT/bench/gui_bench.sh" "$BUILD" "$WORK/gui" \
    "$IDLE_SECONDS" "$TLS_PORT" "$WORK/ca.pem" >"$WORK/gui.txt" 2>"$WORK/gui.err" || { cat "$WORK/gui.err" >&2; exit 1; }
kill "$TLS_PID" 2>/dev/null || true
kill "$SINK_PID" 2>/dev/null || true
SINK_PID=""
declare -A G
while read -r k v; do G[$k]=$v; done <"$WORK/gui.txt"

# ---- The table --------------------------------------------------------------
echo
echo "Vorlantis benchmarks  $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(free -g | awk '/^Mem:/ {print $2}') GB RAM, Debian $(cat /etc/debian_version), Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6)"
echo
echo "Start-up, 500 000 pending lines: $RENUMBER"
echo
echo "Mail: one message with an attachment of random bytes to an SMTP sink on 127.0.0.1 (best of 3; MB = 10^6 bytes of attachment)"
echo "  (growth in send: our peak less our resident memory just before it, aimed at under 5 MB; curl's peak is its whole process)"
printf '  %-10s %10s %10s %10s %11s %11s %8s %15s %8s\n' "attachment" "ours MB/s" "curl MB/s" "ours/curl" \
    "our peak" "curl peak" "ratio" "growth in send" "/ 5 MB"
mailRow() { # label MB ours-seconds curl-seconds our-peak-kB curl-peak-kB growth-kB [note]
    awk -v l="$1" -v mb="$2" -v o="$3" -v c="$4" -v p="$5" -v cp="$6" -v g="$7" -v note="${8:-}" 'BEGIN {
        printf "  %-10s %10.0f %10.0f %10.2f %8.1f MB %8.1f MB %7.2fx %12.1f MB %7.2fx%s\n", l, mb / o, mb / c,
            (mb / o) / (mb / c), p / 1024, cp / 1024, p / cp, g / 1024, g / 1024 / 5, note }'
}
for mb in 1 20 100; do
    mailRow "$mb MB" "$mb" "${OURS[$mb]}" "${CURL[$mb]}" "${PEAK[$mb]}" "${CURLPEAK[$mb]}" "${GROWTH[$mb]}"
done
mailRow "100 MB TLS" 100 "$TLS_OURS" "$TLS_CURL" "$TLS_PEAK" "$TLS_CURLPEAK" "$TLS_GROWTH" \
    "   (TLS from the first byte, verified; socat ends TLS)"
awk -v a="${PEAK[1]}" -v b="${PEAK[100]}" 'BEGIN {printf "  our peak RSS 1 MB -> 100 MB: %+.1f MB\n", (b - a) / 1024}'
echo
echo "Store and scheduler: N pending + N completed lines (best of 3, milliseconds; growth = t(10N)/t(N);"
echo "  the window's steps at 100 000 are aimed at under 50 ms: the last column is t(100 000) / 50 ms)"
printf '  %-18s %10s %10s %11s %9s %9s %9s\n' "operation" "10 000" "100 000" "1 000 000" "growth" "growth" "/ 50 ms"
for op in LoadTaskLists SaveAll MoveExecutedToCompleted AddTask ReplaceTask DeleteSelectedTask ClearCompleted EvaluateToday CheckDueTasks \
    tasksOnDate; do
    awk -v op="$op" -v a="${T[$op,10000]}" -v b="${T[$op,100000]}" -v c="${T[$op,1000000]}" 'BEGIN {
        printf "  %-18s %10.1f %10.1f %11.1f %8.1fx %8.1fx %8.2fx\n", op, a * 1000, b * 1000, c * 1000, b / a, c / b,
            b * 1000 / 50 }'
done
echo "  the calendar page of the main window, 100 000 pending + 100 000 completed rows (offscreen, painting included):"
awk -v o="$CAL_OPEN" -v d="$CAL_DAY" -v r="$CAL_ROWS" 'BEGIN {
    printf "    opening it: %.1f ms (%.2fx 50 ms); choosing a day (about %d rows listed), the longest of nine: %.1f ms (%.2fx 50 ms)\n",
        o, o / 50, r, d, d / 50 }'
echo "  longest hold of the event loop, 100 000 pending + 100 000 completed, ${IDLE_SECONDS} s of passes on the real clock"
echo "    (a ping every 10 ms, ${STALL_PINGS} pings, ${STALL_RUNS} runs): ${STALL_MS} ms, of it the thread's own processor time ${STALL_CPU} ms;"
echo "    aimed at: under 50 ms ($(awk -v a="$STALL_MS" -v c="$STALL_CPU" 'BEGIN {printf "%.1fx, processor time %.1fx", a / 50, c / 50}'))"
echo "    after a night off, its first pass catching up (${CATCH_RUNS} runs): ${CATCH_MS} ms, processor time ${CATCH_CPU} ms ($(awk -v a="$CATCH_MS" -v c="$CATCH_CPU" 'BEGIN {printf "%.1fx, %.1fx", a / 50, c / 50}'))"
echo "    before this change (the same machine and day, loaded): after a night off 4 740-10 660 ms, in a minute of passes 184-476 ms"
echo
echo "The program (Xvfb, xcb, trayer as the tray)"
awk -v o="${G[start_ms]}" -v b="${G[bare_start_ms]}" -v all="${G[start_all]}" 'BEGIN {
    printf "  start to shown main window, 100 000 pending + 100 000 completed rows: %d ms (median of %s);\n", o, all
    printf "    bare Qt window + tray icon: %d ms (%.1fx)\n", b, o / b }'
awk -v o="${G[ours_rss_kb]}" -v b="${G[bare_rss_kb]}" 'BEGIN {
    printf "  idle in the tray, 100 tasks: resident %.1f MB; bare Qt window + tray icon: %.1f MB (%.2fx)\n", o / 1024, b / 1024, o / b }'
awk -v o="${G[ours_anon_kb]}" -v b="${G[bare_anon_kb]}" 'BEGIN {
    printf "    of which anonymous (heap): ours %.1f MB, bare %.1f MB; the rest is mapped files (libraries, fonts)\n", o / 1024, b / 1024 }'
echo "  idle, 100 tasks, per minute: wake-ups (context switches of all threads) and CPU seconds; reference: bare window"
printf '  %-30s %8s %8s %7s %10s %10s %7s\n' "state" "ours" "bare" "ratio" "ours CPU" "bare CPU" "ratio"
for p in shown hidden shown_tls hidden_tls; do
    case $p in
        shown) label="window shown" ;;
        hidden) label="in the tray" ;;
        shown_tls) label="shown, after a TLS send" ;;
        hidden_tls) label="in the tray, after a TLS send" ;;
    esac
    awk -v l="$label" -v o="${G[${p}_ours_wakeups]}" -v b="${G[${p}_bare_wakeups]}" -v oc="${G[${p}_ours_cpu_ticks]}" \
        -v bc="${G[${p}_bare_cpu_ticks]}" -v s="${G[idle_seconds]}" -v hz="$(getconf CLK_TCK)" 'BEGIN {
        f = 60 / s; printf "  %-30s %8.0f %8.0f %6.2fx %9.3fs %9.3fs %6.2fx\n", l, o * f, b * f, (b > 0 ? o / b : 0),
            oc * f / hz, bc * f / hz, (bc > 0 ? oc / bc : 0) }'
done
echo
echo "One mail to many recipients (the program against its idle self)"
echo "  $(bench/recipients.sh "$BUILD" 10000)"

# ---- Many mails in one minute -----------------------------------------------
# The program with 200 mail tasks due at one minute, against a sink that logs
# every connection and message; BEFORE_PROGRAM=path runs an older build the
# same way beside it. Then the mail engine alone, 200 mails in turn.
echo
echo "200 mail tasks due in one minute (the program under Xvfb, against the sink)"
pass() { xvfb-run -a -s "-screen 0 1280x1024x24" bench/pass_mails.sh "$1" "$B/smtp_sink" 200; }
echo "  now:    $(pass "$BUILD/bin/Vorlantis")"
if [ -n "${BEFORE_PROGRAM:-}" ]; then
    echo "  before: $(pass "$BEFORE_PROGRAM")"
fi
"$B/smtp_sink" >"$WORK/sink2.port" &
SINK_PID=$!
for _ in $(seq 1 50); do [ -s "$WORK/sink2.port" ] && break; sleep 0.1; done
read -r apart _ apartConnections < <("$B/bench_session" "$(head -1 "$WORK/sink2.port")" 200 apart)
read -r held _ heldConnections < <("$B/bench_session" "$(head -1 "$WORK/sink2.port")" 200)
kill "$SINK_PID" 2>/dev/null || true
SINK_PID=""
echo "  the engine alone, 200 mails in turn: one session $held s ($heldConnections connection);" \
    "a connection each $apart s ($apartConnections connections)"

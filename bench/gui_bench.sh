#!/usr/bin/env bash
# The program part of the benchmark; bench/run.sh runs it inside xvfb-run.
#   gui_bench.sh BUILD_DIR WORK_DIR IDLE_SECONDS
# Prints "key value" lines.
set -euo pipefail
BUILD=$1
WORK=$2
IDLE=${3:-60}
B=$BUILD/bench
TITLE="Vorlantis V1.0"
export QT_QPA_PLATFORM=xcb
# The daily page the program loads ten seconds after start goes to a closed
# port on loopback, so no name lookup or request leaves the machine.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=
export HTTP_PROXY=$http_proxy HTTPS_PROXY=$https_proxy

trayer --edge top --align right --widthtype pixel --width 120 --height 32 --transparent false \
    >/dev/null 2>&1 &
TRAYER=$!
trap 'kill $TRAYER 2>/dev/null || true' EXIT
sleep 1

waitGone() { # pid
    for _ in $(seq 1 600); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
}
snapshot() { # pid: "tid switches" (voluntary + involuntary) for every thread
    for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t"/status 2>/dev/null)"
    done
}
wakeups() { # before after: switches since `before`, per thread (a thread that ended counts 0)
    awk 'NR == FNR {b[$1] = $2; next} {s += $2 - (($1 in b) ? b[$1] : 0)} END {print s + 0}' "$1" "$2"
}
rssKb() { awk -v k="${2:-VmRSS}:" '$1 == k {print $2}' /proc/"$1"/status; }

# Start to shown main window with 100 000 pending (and as many completed) rows.
START=$WORK/start
mkdir -p "$START"
cp "$BUILD/bin/Vorlantis" "$START/"
"$B/bench_lists" "$START" 100000
times=()
for _ in 1 2 3; do
    read -r ms pid < <("$B/xwin" launch "$TITLE" 30 "$START/Vorlantis")
    times+=("$ms")
    sleep 0.5
    kill -TERM "$pid" 2>/dev/null || true
    waitGone "$pid"
done
echo "start_ms $(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)"
echo "start_all ${times[*]}"

# Idle in the tray with 100 tasks, next to a bare Qt window with a tray icon.
IDLEDIR=$WORK/idle
mkdir -p "$IDLEDIR"
cp "$BUILD/bin/Vorlantis" "$IDLEDIR/"
"$B/bench_lists" "$IDLEDIR" 100
read -r _ ours < <("$B/xwin" launch "$TITLE" 30 "$IDLEDIR/Vorlantis")
read -r _ bare < <("$B/xwin" launch "Bare Qt tray" 30 "$B/bare_tray")
sleep 2
"$B/xwin" close "$TITLE" # the close button: the window goes to the tray
# Past the one-time start work (the day evaluation and page load at 10 s).
sleep 13
snapshot "$ours" >"$WORK/ours0"; snapshot "$bare" >"$WORK/bare0"
sleep "$IDLE"
snapshot "$ours" >"$WORK/ours1"; snapshot "$bare" >"$WORK/bare1"
echo "idle_seconds $IDLE"
echo "ours_rss_kb $(rssKb "$ours")"
echo "bare_rss_kb $(rssKb "$bare")"
echo "ours_anon_kb $(rssKb "$ours" RssAnon)"
echo "bare_anon_kb $(rssKb "$bare" RssAnon)"
echo "ours_wakeups $(wakeups "$WORK/ours0" "$WORK/ours1")"
echo "bare_wakeups $(wakeups "$WORK/bare0" "$WORK/bare1")"
echo "ours_threads $(ls /proc/"$ours"/task | wc -l)"
echo "bare_threads $(ls /proc/"$bare"/task | wc -l)"
kill -TERM "$ours" "$bare" 2>/dev/null || true
waitGone "$ours"
waitGone "$bare"

#!/usr/bin/env bash
# The program part of the benchmark; bench/run.sh runs it inside xvfb-run.
#   gui_bench.sh BUILD_DIR WORK_DIR IDLE_SECONDS TLS_PORT TLS_CA
# Prints "key value" lines. TLS_PORT on localhost takes mail over TLS from the
# first byte with a certificate of the CA in the PEM file TLS_CA.
set -euo pipefail
BUILD=$1
WORK=$2
IDLE=${3:-60}
SETTLE=42
TLS_PORT=$4
TLS_CA=$5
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
snapshot() { # pid: "tid voluntary involuntary cpu-ns" for every thread
    for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(awk '/^voluntary_ctxt/ {v = $2} /^nonvoluntary_ctxt/ {n = $2} END {print v + 0, n + 0}' \
            "$t"/status 2>/dev/null) $(awk '{print $1}' "$t"/schedstat 2>/dev/null)"
    done
}
# since before after [column]: the sum over threads of a column's growth
# since `before` (2 voluntary switches, 3 involuntary, 4 CPU ns); a thread
# that started since counts from 0, one that ended counts 0.
since() {
    awk -v c="${3:-2}" 'NR == FNR {b[$1] = $c; next} {s += $c - (($1 in b) ? b[$1] : 0)} END {printf "%d\n", s}' "$1" "$2"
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
# The reference: the bare window, started the same way.
times=()
for _ in 1 2 3; do
    read -r ms pid < <("$B/xwin" launch "Bare Qt tray" 30 "$B/bare_tray")
    times+=("$ms")
    kill -TERM "$pid" 2>/dev/null || true
    waitGone "$pid"
done
echo "bare_start_ms $(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)"

# Idle, next to a bare Qt window with a five-column tree and a tray icon run
# at the same time: our window shown and in the tray, before and after one
# mail sent over TLS (a one-off task at a minute of its own, sent to the TLS
# sink of bench/run.sh). Wake-ups and CPU: see phase().
IDLEDIR=$WORK/idle
mkdir -p "$IDLEDIR"
cp "$BUILD/bin/Vorlantis" "$IDLEDIR/"
# Its tasks keep their days and minutes but fall twelve hours from now, so
# that none falls due while it is measured.
"$B/bench_lists" "$IDLEDIR" 100 $(((10#$(date +%H) + 12) % 24))
gbk() { iconv -f UTF-8 -t GBK; }
# The mail task's minute: after the start, its first pass and the first two phases.
TLS_AT=$(date -d "@$(( ($(date +%s) + 2 * (IDLE + SETTLE) + 90 + 59) / 60 * 60 ))" '+%Y-%m-%d %H:%M')
printf '%s|星期**|%s|一次|邮件|ON|1000|Bench TLS\r\n' "${TLS_AT% *}" "${TLS_AT#* }" | gbk >>"$IDLEDIR/Vorlanttask.ini"
printf 'to@127.0.0.1\r\n\r\n\r\nidle benchmark\r\n' >"$IDLEDIR/Task1000.ini"
# Its last pass was a moment ago, as for a program that has been running:
# nothing of the lists is late, so the first pass runs nothing. The user has
# been told once where the window goes when closed (traytold): otherwise
# the first close leaves that notice open, modal, which keeps the mail's
# window from closing and takes the second close in the main window's place.
printf '[smtpconfig]\r\nfrommail=bench@127.0.0.1\r\nfromname=Bench\r\nsmtphost=localhost\r\nifauth=0\r\nwinrun=0\r\ntaskco=1001\r\nsmtpport=%s\r\nsmtpsecurity=tls\r\nsmtpcafile=%s\r\nlastpass=%s\r\ntraytold=1\r\n' \
    "$TLS_PORT" "$TLS_CA" "$(date '+%Y-%m-%d %H:%M:%S')" >"$IDLEDIR/Vorlantis.vlt"

read -r _ ours < <("$B/xwin" launch "$TITLE" 30 "$IDLEDIR/Vorlantis")
read -r _ bare < <("$B/xwin" launch "Bare Qt tray" 30 "$B/bare_tray")
cpuTicks() { awk '{print $14 + $15}' /proc/"$1"/stat; }
# phase NAME: IDLE seconds of both as they are now.
# A wake-up is a thread going to sleep and being woken: a voluntary context
# switch. Involuntary ones are a running thread preempted by the rest of a
# busy machine; they are counted apart. CPU is the threads' time on a CPU
# in nanoseconds (schedstat), as clock ticks of 10 ms say nothing of a few
# milliseconds a minute.
phase() {
    # What the change of state itself wakes is not counted: among it, Qt
    # trims the pixmap cache of the paint 30 s after it, and again 10 s on.
    sleep "$SETTLE"
    echo "$1: windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')" >&2
    snapshot "$ours" >"$WORK/ours0"; snapshot "$bare" >"$WORK/bare0"
    local oc bc
    oc=$(cpuTicks "$ours"); bc=$(cpuTicks "$bare")
    sleep "$IDLE"
    snapshot "$ours" >"$WORK/ours1"; snapshot "$bare" >"$WORK/bare1"
    # Which threads woke, on stderr, for whoever wonders about a figure.
    for who in ours bare; do
        local pid=${!who}
        join <(sort "$WORK/${who}0") <(sort "$WORK/${who}1") | while read -r tid v0 n0 c0 v1 n1 c1; do
            echo "$1: $who thread $tid ($(cat /proc/"$pid"/task/"$tid"/comm 2>/dev/null)) woke $((v1 - v0))," \
                "preempted $((n1 - n0)), CPU $(((c1 - c0) / 1000)) us" >&2
        done
    done
    echo "$1_ours_wakeups $(since "$WORK/ours0" "$WORK/ours1" 2)"
    echo "$1_bare_wakeups $(since "$WORK/bare0" "$WORK/bare1" 2)"
    echo "$1_ours_preempted $(since "$WORK/ours0" "$WORK/ours1" 3)"
    echo "$1_bare_preempted $(since "$WORK/bare0" "$WORK/bare1" 3)"
    echo "$1_ours_cpu_us $(($(since "$WORK/ours0" "$WORK/ours1" 4) / 1000))"
    echo "$1_bare_cpu_us $(($(since "$WORK/bare0" "$WORK/bare1" 4) / 1000))"
    echo "$1_ours_cpu_ticks $(($(cpuTicks "$ours") - oc))"
    echo "$1_bare_cpu_ticks $(($(cpuTicks "$bare") - bc))"
}
toTray() { # the close button: our window goes to the tray, and nothing stays in its way
    "$B/xwin" close "$TITLE"
    sleep 1
    if xwininfo -name "$TITLE" 2>/dev/null | grep -q IsViewable; then
        echo "our window did not go to the tray" >&2
        exit 1
    fi
}
showOurs() { "$IDLEDIR/Vorlantis" >/dev/null 2>&1 || true; } # a second start brings the window up
# Past the one-time start work: the day evaluation at 10 s and the first
# pass within 30 s of it.
sleep 42
phase shown
toTray
kill -USR2 "$bare"
phase hidden
echo "ours_rss_kb $(rssKb "$ours")"
echo "bare_rss_kb $(rssKb "$bare")"
echo "ours_anon_kb $(rssKb "$ours" RssAnon)"
echo "bare_anon_kb $(rssKb "$bare" RssAnon)"
# The mail task runs: its window comes up with the main window.
for _ in $(seq 1 300); do
    grep -q '|1000|sent' "$IDLEDIR/Vorlantisrun.ini" 2>/dev/null && break
    sleep 1
done
grep -q '|1000|sent' "$IDLEDIR/Vorlantisrun.ini" 2>/dev/null || { echo "the TLS mail was not sent" >&2; exit 1; }
sleep 2
for w in $(xdotool search --name 'Bench TLS' 2>/dev/null); do "$B/xwin" closeid "$w" || true; done
sleep 1
echo "windows after the mail: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')" >&2
showOurs
kill -USR1 "$bare"
# The name lookup's and the TLS set-up's pool threads end 30 s after their
# last job; what is measured is what stays.
sleep 40
phase shown_tls
toTray
kill -USR2 "$bare"
phase hidden_tls
echo "idle_seconds $IDLE"
echo "ours_threads $(ls /proc/"$ours"/task | wc -l)"
echo "bare_threads $(ls /proc/"$bare"/task | wc -l)"
kill -TERM "$ours" "$bare" 2>/dev/null || true
waitGone "$ours"
waitGone "$bare"

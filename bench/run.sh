#!/usr/bin/env bash
# Builds the benchmarks in Release, runs every one of them on this machine and
# prints one table: each figure beside its reference (curl, a bare Qt window,
# or the aim) and the ratio. Traffic goes only to 127.0.0.1. Not part of the
# tests.
#   bench/run.sh                    this tree against the references
#   BEFORE=<commit> bench/run.sh    that commit too, built beside this tree and
#                                   measured in the same run, turn about
# IDLE_SECONDS (60) is the length of each idle measurement and of each stall
# measurement; STORE_SIZES ("10000 100000 1000000") the list sizes of the store
# benchmark, whose aims are at 100 000; RENUMBER_SECONDS (300) how long the
# renumbering benchmark may take; JOBS the build's parallel jobs.
#
# The older commit is checked out in a worktree under build-bench/before/ and
# built twice if need be: with this tree's bench/ sources, so that both sides
# are measured by the same code, and for a benchmark those sources cannot
# build against it, with the commit's own. The references (the SMTP sink, the
# bare window, the X helper, the idle lists) are this tree's for both sides.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
IDLE_SECONDS=${IDLE_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
read -r -a STORE_SIZES <<<"${STORE_SIZES:-10000 100000 1000000}"

# What the build and the measurements need, installed when missing.
scripts/deps.sh --bench

BUILD=$ROOT/build-bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVORLANTIS_BENCH=ON -DVORLANTIS_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" >/dev/null
B=$BUILD/bench
NOW_NAME="now $(git rev-parse --short=7 HEAD)$(git diff --quiet HEAD -- . 2>/dev/null || echo '+changes')"

# The sides measured: "now" always, "before" with BEFORE. DIR[side] looks like
# a build folder (bin/Vorlantis, bench/...).
SIDES=(now)
declare -A DIR=([now]=$BUILD) BENCH_SRC=()
BENCH_TARGETS=(bench_mail bench_store bench_stall bench_calendar bench_renumber bench_recipients bench_session)
if [ -n "${BEFORE:-}" ]; then
    BEFORE_SHA=$(git rev-parse --verify --short=7 "$BEFORE^{commit}")
    OLD=$BUILD/before
    mkdir -p "$OLD"
    git worktree prune
    checkout() { # folder: the commit, clean
        if [ -e "$1/.git" ]; then
            git -C "$1" checkout -q --detach -f "$BEFORE_SHA"
            git -C "$1" clean -qfdx
        else
            git worktree add -q --detach -f "$1" "$BEFORE_SHA"
        fi
    }
    buildOld() { # source build-folder log [target...]: every target it can
        local src=$1 out=$2 log=$3
        shift 3
        local targets=()
        (($#)) && targets=(--target "$@")
        rm -rf "$out" # nothing left from a commit built before
        cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DVORLANTIS_BENCH=ON -DVORLANTIS_TESTS=OFF >"$log" 2>&1 &&
            cmake --build "$out" -j"$JOBS" "${targets[@]}" -- -k >>"$log" 2>&1
    }
    checkout "$OLD/src"
    rm -rf "$OLD/src/bench"
    cp -a "$ROOT/bench" "$OLD/src/bench"
    echo "building $BEFORE_SHA with this tree's bench/ (log: $OLD/build.log)" >&2
    buildOld "$OLD/src" "$OLD/build" "$OLD/build.log" || true
    [ -x "$OLD/build/bin/Vorlantis" ] || { echo "$BEFORE_SHA: the program did not build, see $OLD/build.log" >&2; exit 1; }
    rm -rf "${OLD:?}/bin" "${OLD:?}/bench"
    mkdir -p "$OLD/bin" "$OLD/bench"
    cp "$OLD/build/bin/Vorlantis" "$OLD/bin/"
    for r in smtp_sink bare_tray xwin bench_lists; do cp "$B/$r" "$OLD/bench/"; done
    missing=()
    for t in "${BENCH_TARGETS[@]}"; do
        if [ -x "$OLD/build/bench/$t" ]; then
            cp "$OLD/build/bench/$t" "$OLD/bench/"
            BENCH_SRC[$t]="this tree's"
        else
            missing+=("$t")
        fi
    done
    if ((${#missing[@]})); then
        checkout "$OLD/own"
        echo "building $BEFORE_SHA with its own bench/ for ${missing[*]} (log: $OLD/own.log)" >&2
        buildOld "$OLD/own" "$OLD/own-build" "$OLD/own.log" "${missing[@]}" || true
        for t in "${missing[@]}"; do
            if [ -x "$OLD/own-build/bench/$t" ]; then
                cp "$OLD/own-build/bench/$t" "$OLD/bench/"
                BENCH_SRC[$t]="its own"
            else
                BENCH_SRC[$t]="none"
            fi
        done
    fi
    DIR[before]=$OLD
    SIDES=(before now)
fi
has() { [ -x "${DIR[$1]}/bench/$2" ]; } # side target
# The side's name in a row: nothing in a run of this tree alone.
side() { if ((${#SIDES[@]} > 1)); then printf '%-7s' "$1"; fi; }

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
least() { awk -v a="$1" -v b="${2:-1e9}" 'BEGIN {print (a < b) ? a : b}'; }

# ---- Mail -------------------------------------------------------------------
start_sink "$WORK" "$B/smtp_sink"
echo "SMTP sink on 127.0.0.1:$PORT" >&2

declare -A OURS PEAK GROWTH CURL CURLPEAK
# Runs curl under GNU time: its seconds on the first line of FILE, its peak
# resident kB on the second.
timedCurl() { # FILE curl-arguments...
    local file=$1
    shift
    /usr/bin/time -f '%e\n%M' -o "$file" curl -s "$@"
}
message() { # attachment: a MIME message of it on standard output
    printf 'From: bench@127.0.0.1\r\nTo: to@127.0.0.1\r\nSubject: Benchmark attachment\r\n'
    printf 'Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="bench-boundary"\r\n\r\n'
    printf -- '--bench-boundary\r\nContent-Type: text/plain\r\n\r\nHello,\r\n\r\n'
    printf -- '--bench-boundary\r\nContent-Type: application/octet-stream; name="a.bin"\r\n'
    printf 'Content-Transfer-Encoding: base64\r\n\r\n'
    base64 -w 76 "$1" | sed 's/$/\r/'
    printf -- '--bench-boundary--\r\n'
}
# One send of each side and one of curl, three times in turn; the best time
# and the highest peak of each. KEY names the row.
mailRounds() { # KEY attachment message port curl-url [tls CA]
    local key=$1 att=$2 eml=$3 port=$4 url=$5 t kb ok rest rssBefore s
    shift 5
    local tlsArgs=("$@") curlArgs=()
    [ $# -gt 0 ] && curlArgs=(--cacert "$2")
    CURLPEAK[$key]=0
    for s in "${SIDES[@]}"; do PEAK[$s,$key]=0 GROWTH[$s,$key]=0; done
    for _ in 1 2 3; do
        for s in "${SIDES[@]}"; do
            has "$s" bench_mail || continue
            read -r t kb ok rest rssBefore < <("${DIR[$s]}/bench/bench_mail" "$port" "$att" "${tlsArgs[@]}" 2>/dev/null)
            [ "$ok" = 1 ] || { echo "$s: our send ($key) failed" >&2; exit 1; }
            OURS[$s,$key]=$(least "$t" "${OURS[$s,$key]:-}")
            ((kb > PEAK[$s,$key])) && PEAK[$s,$key]=$kb
            ((kb - rssBefore > GROWTH[$s,$key])) && GROWTH[$s,$key]=$((kb - rssBefore))
        done
        t=$(now)
        timedCurl "$WORK/curl.time" "${curlArgs[@]}" "$url" --mail-from bench@127.0.0.1 --mail-rcpt to@127.0.0.1 \
            --upload-file "$eml"
        CURL[$key]=$(least "$(secs "$t" "$(now)")" "${CURL[$key]:-}")
        kb=$(sed -n 2p "$WORK/curl.time")
        ((kb > CURLPEAK[$key])) && CURLPEAK[$key]=$kb
    done
    return 0
}
for mb in 1 20 100; do
    att=$WORK/attachment-$mb.bin
    head -c $((mb * 1000000)) /dev/urandom >"$att"
    message "$att" >"$WORK/message.eml"
    mailRounds "$mb" "$att" "$WORK/message.eml" "$PORT" "smtp://127.0.0.1:$PORT"
    rm -f "$att" "$WORK/message.eml"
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
att=$WORK/attachment-tls.bin
head -c 100000000 /dev/urandom >"$att"
message "$att" >"$WORK/message.eml"
mailRounds tls "$att" "$WORK/message.eml" "$TLS_PORT" "smtps://localhost:$TLS_PORT" tls "$WORK/ca.pem"
rm -f "$att" "$WORK/message.eml"

# ---- Store and scheduler ----------------------------------------------------
declare -A T RENUMBER STALL CAL
OPS=(LoadTaskLists SaveAll MoveExecutedToCompleted AddTask ReplaceTask DeleteSelectedTask ClearCompleted EvaluateToday
    CheckDueTasks tasksOnDate)
for n in "${STORE_SIZES[@]}"; do
    for s in "${SIDES[@]}"; do
        has "$s" bench_store || continue
        # Keyed in lower case: an older build may spell an operation otherwise.
        while read -r op count t; do T[$s,${op,,},$count]=$t; done < <("${DIR[$s]}/bench/bench_store" "$n" 3)
    done
done
# Start-up with 500 000 pending lines that all carry one number, beside as
# many lines with a number each (the shared body file is copied for each).
# An older build may take hours over the shared number: it is stopped after
# RENUMBER_SECONDS (300). Its lines are taken as they are printed (removing
# its 500 000 body files afterwards takes a minute or two more), and its
# temporary folder is under WORK, so that one stopped leaves nothing behind.
mkdir -p "$WORK/tmp"
for s in "${SIDES[@]}"; do
    has "$s" bench_renumber || continue
    RENUMBER[$s]=$({ TMPDIR=$WORK/tmp timeout "${RENUMBER_SECONDS:-300}" stdbuf -oL "${DIR[$s]}/bench/bench_renumber" 500000 ||
        true; } |
        awk -v limit="${RENUMBER_SECONDS:-300}" '{printf "%s%s %s s", (NR > 1) ? "; " : "", $1, $3}
            END {if (NR == 0) printf "stopped after %d s", limit; else if (NR < 2) printf "; load-one-shared-number: stopped after %d s", limit}')
done

# The scheduler's thread at 200 000 rows: the longest hold of its event loop
# during a minute of passes on the real clock, and the same after a night off
# (the first pass runs the catch-up window's tasks).
for mode in minute catch-up; do
    for s in "${SIDES[@]}"; do
        has "$s" bench_stall || continue
        args=(100000 "$IDLE_SECONDS")
        [ "$mode" = catch-up ] && args+=(catch-up)
        read -r _ _ ms pings runs cpu < <("${DIR[$s]}/bench/bench_stall" "${args[@]}")
        STALL[$s,$mode]="$ms $pings $runs ${cpu:--}"
    done
done

# The main window's calendar page at 100 000 pending + 100 000 completed rows
# (offscreen): opening it, and the longest of choosing a day.
for s in "${SIDES[@]}"; do
    has "$s" bench_calendar || continue
    out=$(QT_QPA_PLATFORM=offscreen "${DIR[$s]}/bench/bench_calendar" 100000 2>/dev/null)
    CAL[$s]="$(awk '$1 == "open" {print $2}' <<<"$out") $(awk '$1 == "longest" {print $2}' <<<"$out") $(awk '$1 == "day" {print $3; exit}' <<<"$out")"
done

# ---- The program ------------------------------------------------------------
# Under a D-Bus session and an X server of its own, as on a desktop, next to a
# bare window run the same way; the TLS sink stays up for the mail the idle
# measurement sends. With BEFORE the older program runs the same at the same
# time on a second X server, started 25 s later so that the start-up times do
# not overlap; each side has its own bare window, its home and its data.
guiBench() { # side
    mkdir -p "$WORK/gui-$1"
    (
        bench_home "$WORK/gui-$1"
        xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$ROOT/bench/gui_bench.sh" "${DIR[$1]}" \
            "$WORK/gui-$1" "$IDLE_SECONDS" "$TLS_PORT" "$WORK/ca.pem" >"$WORK/gui-$1.txt" 2>"$WORK/gui-$1.err"
    ) || { echo "the program benchmark ($1) failed:" >&2; cat "$WORK/gui-$1.err" >&2; return 1; }
}
declare -A GUI_PID G
guiBench now &
GUI_PID[now]=$!
if [ -n "${DIR[before]:-}" ]; then
    sleep 25
    guiBench before &
    GUI_PID[before]=$!
fi
for s in "${SIDES[@]}"; do wait "${GUI_PID[$s]}"; done
kill "$TLS_PID" 2>/dev/null || true
kill "$SINK_PID" 2>/dev/null || true
SINK_PID=""
for s in "${SIDES[@]}"; do
    while read -r k v; do G[$s,$k]=$v; done <"$WORK/gui-$s.txt"
done

# ---- Many mails in one minute -----------------------------------------------
# The program with 200 mail tasks due at one minute, against a sink that logs
# every connection and message; then the mail engine alone, 200 mails in turn.
declare -A PASS SESSION RECIPIENTS
pass() { xvfb-run -a -s "-screen 0 1280x1024x24" bench/pass_mails.sh "$1" "$B/smtp_sink" 200; }
for s in "${SIDES[@]}"; do PASS[$s]=$(pass "${DIR[$s]}/bin/Vorlantis"); done
if [ -n "${BEFORE_PROGRAM:-}" ]; then
    PASS[program]=$(pass "$BEFORE_PROGRAM")
fi
"$B/smtp_sink" >"$WORK/sink2.port" &
SINK_PID=$!
for _ in $(seq 1 50); do [ -s "$WORK/sink2.port" ] && break; sleep 0.1; done
for s in "${SIDES[@]}"; do
    has "$s" bench_session || continue
    read -r apart _ apartConnections < <("${DIR[$s]}/bench/bench_session" "$(head -1 "$WORK/sink2.port")" 200 apart)
    read -r held _ heldConnections < <("${DIR[$s]}/bench/bench_session" "$(head -1 "$WORK/sink2.port")" 200)
    SESSION[$s]="one session $held s ($heldConnections connection); a connection each $apart s ($apartConnections connections)"
done
kill "$SINK_PID" 2>/dev/null || true
SINK_PID=""
for s in "${SIDES[@]}"; do
    has "$s" bench_recipients && RECIPIENTS[$s]=$(bench/recipients.sh "${DIR[$s]}" 10000)
done

# ---- The table --------------------------------------------------------------
echo
echo "Vorlantis benchmarks  $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(free -g | awk '/^Mem:/ {print $2}') GB RAM, Debian $(cat /etc/debian_version), Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6)"
echo "Load while it ran, at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${DIR[before]:-}" ]; then
    echo "Sides: before = $BEFORE_SHA, $NOW_NAME; every benchmark ran both, turn about (the program's idle part at the same time)"
    for t in "${BENCH_TARGETS[@]}"; do
        case ${BENCH_SRC[$t]} in
            "its own") echo "  before's $t: from $BEFORE_SHA's own bench source (this tree's does not build against it)" ;;
            none) echo "  before's $t: not measured (builds at $BEFORE_SHA neither from this tree's bench source nor its own)" ;;
        esac
    done
else
    echo "Side: $NOW_NAME"
fi
echo
echo "Start-up, 500 000 pending lines:"
for s in "${SIDES[@]}"; do echo "  $(side "$s")${RENUMBER[$s]:-not measured}"; done
echo
echo "Mail: one message with an attachment of random bytes to an SMTP sink on 127.0.0.1 (best of 3; MB = 10^6 bytes of attachment)"
echo "  (growth in send: our peak less our resident memory just before it, aimed at under 5 MB; curl's peak is its whole process)"
printf '  %-10s %s%10s %10s %10s %11s %11s %8s %15s %8s\n' "attachment" "$(side "")" "ours MB/s" "curl MB/s" "ours/curl" \
    "our peak" "curl peak" "ratio" "growth in send" "/ 5 MB"
mailRow() { # label MB ours-seconds curl-seconds our-peak-kB curl-peak-kB growth-kB [note]
    awk -v l="$1" -v mb="$2" -v o="$3" -v c="$4" -v p="$5" -v cp="$6" -v g="$7" -v note="${8:-}" 'BEGIN {
        printf "%10.0f %10.0f %10.2f %8.1f MB %8.1f MB %7.2fx %12.1f MB %7.2fx%s\n", mb / o, mb / c,
            (mb / o) / (mb / c), p / 1024, cp / 1024, p / cp, g / 1024, g / 1024 / 5, note }'
}
for key in 1 20 100 tls; do
    label="$key MB" mb=$key note=""
    [ "$key" = tls ] && label="100 MB TLS" mb=100 note="   (TLS from the first byte, verified; socat ends TLS)"
    for s in "${SIDES[@]}"; do
        printf '  %-10s %s' "$label" "$(side "$s")"
        if [ -n "${OURS[$s,$key]:-}" ]; then
            mailRow "$label" "$mb" "${OURS[$s,$key]}" "${CURL[$key]}" "${PEAK[$s,$key]}" "${CURLPEAK[$key]}" "${GROWTH[$s,$key]}" "$note"
        else
            echo "not measured"
        fi
        label="" note=""
    done
done
for s in "${SIDES[@]}"; do
    [ -n "${PEAK[$s,1]:-}" ] || continue
    awk -v s="$(side "$s")" -v a="${PEAK[$s,1]}" -v b="${PEAK[$s,100]}" 'BEGIN {
        printf "  %sour peak RSS 1 MB -> 100 MB: %+.1f MB\n", s, (b - a) / 1024}'
done
echo
echo "Store and scheduler: N pending + N completed lines (best of 3, milliseconds; growth: the time of the next size"
echo "  against this one; the window's steps at 100 000 are aimed at under 50 ms: the last column is t(100 000) / 50 ms)"
header="  $(printf '%-23s %s' operation "$(side "")")"
for n in "${STORE_SIZES[@]}"; do header+=$(printf ' %11s' "$(sed -E ':a; s/([0-9])([0-9]{3})($| )/\1 \2\3/; ta' <<<"$n")"); done
for ((i = 1; i < ${#STORE_SIZES[@]}; i++)); do header+=$(printf ' %9s' growth); done
echo "$header $(printf '%9s' '/ 50 ms')"
for op in "${OPS[@]}"; do
    label=$op
    for s in "${SIDES[@]}"; do
        printf '  %-23s %s' "$label" "$(side "$s")"
        label=""
        if [ -z "${T[$s,${op,,},${STORE_SIZES[0]}]:-}" ]; then
            echo "not measured"
            continue
        fi
        times=""
        for n in "${STORE_SIZES[@]}"; do times+=" ${T[$s,${op,,},$n]:--}"; done
        awk -v times="$times" -v at="${T[$s,${op,,},100000]:--}" 'BEGIN {
            n = split(times, t, " ")
            for (i = 1; i <= n; i++) printf " %11s", (t[i] == "-") ? "-" : sprintf("%.1f", t[i] * 1000)
            for (i = 2; i <= n; i++) printf " %9s", (t[i - 1] > 0 && t[i] != "-") ? sprintf("%.1fx", t[i] / t[i - 1]) : "-"
            printf " %9s\n", (at == "-") ? "-" : sprintf("%.2fx", at * 1000 / 50) }'
    done
done
echo "  the calendar page of the main window, 100 000 pending + 100 000 completed rows (offscreen, painting included):"
for s in "${SIDES[@]}"; do
    if [ -z "${CAL[$s]:-}" ]; then
        echo "    $(side "$s")not measured"
        continue
    fi
    read -r o d r <<<"${CAL[$s]}"
    awk -v s="$(side "$s")" -v o="$o" -v d="$d" -v r="$r" 'BEGIN {
    printf "    %sopening it: %.1f ms (%.2fx 50 ms); choosing a day (about %d rows listed), the longest of nine: %.1f ms (%.2fx 50 ms)\n",
        s, o, o / 50, r, d, d / 50 }'
done
echo "  longest hold of the event loop, 100 000 pending + 100 000 completed, ${IDLE_SECONDS} s on the real clock, a ping every 10 ms;"
echo "  aimed at under 50 ms; in brackets the thread's own processor time in the same gap, which other work does not inflate"
for mode in minute catch-up; do
    if [ "$mode" = minute ]; then echo "    a minute of passes:"; else echo "    after a night off, its first pass catching up:"; fi
    for s in "${SIDES[@]}"; do
        if [ -z "${STALL[$s,$mode]:-}" ]; then
            echo "      $(side "$s")not measured"
            continue
        fi
        read -r ms pings runs cpu <<<"${STALL[$s,$mode]}"
        awk -v s="$(side "$s")" -v ms="$ms" -v p="$pings" -v r="$runs" -v c="$cpu" 'BEGIN {
            printf "      %s%6d ms (%.2fx 50 ms; processor time %s) over %d pings, %d runs\n", s, ms, ms / 50,
                (c == "-") ? "not measured" : sprintf("%d ms, %.2fx", c, c / 50), p, r }'
    done
done
echo
echo "The program (Xvfb, xcb, trayer as the tray)"
echo "  start to shown main window, 100 000 pending + 100 000 completed rows, median of 3; bare Qt window + tray icon:"
for s in "${SIDES[@]}"; do
    awk -v s="$(side "$s")" -v o="${G[$s,start_ms]}" -v b="${G[$s,bare_start_ms]}" -v all="${G[$s,start_all]}" 'BEGIN {
        printf "    %s%6d ms (of %s); bare %d ms (%.1fx)\n", s, o, all, b, o / b }'
done
echo "  idle in the tray, 100 tasks: resident memory (of it anonymous, the heap; the rest is mapped files: libraries, fonts)"
for s in "${SIDES[@]}"; do
    awk -v s="$(side "$s")" -v o="${G[$s,ours_rss_kb]}" -v b="${G[$s,bare_rss_kb]}" -v oa="${G[$s,ours_anon_kb]}" \
        -v ba="${G[$s,bare_anon_kb]}" 'BEGIN {
        printf "    %s%.1f MB (%.1f MB); bare Qt window + tray icon: %.1f MB (%.1f MB); %.2fx\n", s, o / 1024, oa / 1024,
            b / 1024, ba / 1024, o / b }'
done
# side phase ours|bare: CPU seconds of the phase, from the threads' nanoseconds
# on a CPU where gui_bench gives them, else from the clock ticks.
cpuSeconds() {
    local us=${G[$1,${2}_${3}_cpu_us]:-}
    if [ -n "$us" ]; then awk -v u="$us" 'BEGIN {printf "%.6f", u / 1e6}'
    else awk -v t="${G[$1,${2}_${3}_cpu_ticks]}" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.6f", t / hz}'; fi
}
echo "  idle, 100 tasks, per minute: wake-ups (voluntary context switches of all threads) and CPU seconds; reference: bare window"
echo "  (aimed at: at most the bare window's wake-ups + 2, at most 1.5x its CPU)"
printf '  %-30s %s%8s %8s %7s %10s %10s %7s\n' "state" "$(side "")" "ours" "bare" "ratio" "ours CPU" "bare CPU" "ratio"
for p in shown hidden shown_tls hidden_tls; do
    case $p in
        shown) label="window shown" ;;
        hidden) label="in the tray" ;;
        shown_tls) label="shown, after a TLS send" ;;
        hidden_tls) label="in the tray, after a TLS send" ;;
    esac
    for s in "${SIDES[@]}"; do
        printf '  %-30s %s' "$label" "$(side "$s")"
        label=""
        awk -v o="${G[$s,${p}_ours_wakeups]}" -v b="${G[$s,${p}_bare_wakeups]}" -v oc="$(cpuSeconds "$s" "$p" ours)" \
            -v bc="$(cpuSeconds "$s" "$p" bare)" -v t="${G[$s,idle_seconds]}" 'BEGIN {
            f = 60 / t; printf "%8.0f %8.0f %7s %9.4fs %9.4fs %7s\n", o * f, b * f, (b > 0 ? sprintf("%.2fx", o / b) : "-"),
                oc * f, bc * f, (bc > 0 ? sprintf("%.2fx", oc / bc) : "-") }'
    done
done
echo
echo "One mail to many recipients (the program against its idle self)"
for s in "${SIDES[@]}"; do echo "  $(side "$s")${RECIPIENTS[$s]:-not measured}"; done
echo
echo "200 mail tasks due in one minute (the program under Xvfb, against the sink)"
for s in "${SIDES[@]}"; do printf '  %-8s%s\n' "$s:" "${PASS[$s]}"; done
[ -n "${PASS[program]:-}" ] && echo "  $BEFORE_PROGRAM: ${PASS[program]}"
echo "  the mail engine alone, 200 mails in turn:"
for s in "${SIDES[@]}"; do echo "    $(side "$s")${SESSION[$s]:-not measured}"; done

# ---- The aims ---------------------------------------------------------------
# Each figure an aim is set for, with its reference; KIND says how the figure
# is judged: at least AIM times the reference (min), at most AIM times it
# (max; within one clock tick of the process times, the measurement's own
# grain, it says "tick"), under the reference (under), at most AIM above it
# (plus), or not judged (none).
TICK=$(awk -v s="$IDLE_SECONDS" -v hz="$(getconf CLK_TCK)" 'BEGIN {print 60 / s / hz}')
# CPU in microseconds (gui_bench's schedstat figures) has no such grain.
[ -n "${G[${SIDES[-1]},shown_ours_cpu_us]:-}" ] && TICK=0
aimRow() { # label aim-text kind aim "value reference ..." (a pair for each side)
    awk -v l="$1" -v t="$2" -v k="$3" -v aim="$4" -v cells="$5" -v tick="$TICK" 'BEGIN {
        n = split(cells, c, " ")
        printf "  %-48s %-14s", l, t
        met = "-"
        for (i = 1; i < n; i += 2) {
            v = c[i]; r = c[i + 1]
            if (v == "-" || r == "-") { printf " %9s %9s %8s", "-", "-", ""; met = "-"; continue }
            if (k == "plus") cell = sprintf("%+.0f", v - r)
            else if (r > 0) cell = sprintf("%.2fx", v / r)
            else cell = "-"
            printf " %9s %9s %8s", number(v), number(r), cell
            if (k == "min") met = (v >= aim * r) ? "yes" : "no"
            else if (k == "max") met = (v <= aim * r) ? "yes" : (v <= aim * r + tick) ? "tick" : "no"
            else if (k == "under") met = (v < r) ? "yes" : "no"
            else if (k == "plus") met = (v <= r + aim) ? "yes" : "no"
        }
        printf "  %s\n", met }
    function number(x) {
        return (x == int(x) || x >= 100) ? sprintf("%.0f", x) : (x >= 10) ? sprintf("%.1f", x) : sprintf("%.2f", x)
    }'
}
# cell side value reference: both, or "- -" when the side did not measure it
perMinute() { awk -v v="$1" -v s="${G[$2,idle_seconds]}" 'BEGIN {printf "%.0f", v * 60 / s}'; }
echo
echo "The aims, side by side: each figure, its reference and their ratio (for wake-ups the difference);"
echo "met: the last side meets the aim. Times in ms, rates in MB/s, memory in MB, wake-ups and CPU seconds per minute idle"
header="  $(printf '%-48s %-14s' figure aim)"
for s in "${SIDES[@]}"; do header+=$(printf ' %9s %9s %8s' "$s" reference ratio); done
echo "$header  met"
cells() { # function-of-side...: "value reference" for each side
    local s out=""
    for s in "${SIDES[@]}"; do out+=" $("$@" "$s")"; done
    echo "$out"
}
mailRate() { # key side
    if [ -n "${OURS[$2,$1]:-}" ]; then awk -v o="${OURS[$2,$1]}" -v c="${CURL[$1]}" 'BEGIN {printf "%.0f %.0f", 100 / o, 100 / c}'
    else echo "- -"; fi
}
mailGrowth() { if [ -n "${GROWTH[$2,$1]:-}" ]; then awk -v g="${GROWTH[$2,$1]}" 'BEGIN {printf "%.1f 5", g / 1024}'; else echo "- -"; fi; }
aimRow "mail 100 MB, plain, against curl" ">= 1.0x curl" min 1.0 "$(cells mailRate 100)"
aimRow "mail 100 MB over TLS, against curl" ">= 0.9x curl" min 0.9 "$(cells mailRate tls)"
aimRow "memory growth while sending 100 MB, plain" "< 5 MB" under 0 "$(cells mailGrowth 100)"
aimRow "memory growth while sending 100 MB, TLS" "< 5 MB" under 0 "$(cells mailGrowth tls)"
idleWake() { echo "$(perMinute "${G[$2,${1}_ours_wakeups]}" "$2") $(perMinute "${G[$2,${1}_bare_wakeups]}" "$2")"; }
idleCpu() {
    awk -v o="$(cpuSeconds "$2" "$1" ours)" -v b="$(cpuSeconds "$2" "$1" bare)" -v s="${G[$2,idle_seconds]}" \
        'BEGIN {printf "%.4f %.4f", o * 60 / s, b * 60 / s}'
}
for p in shown hidden shown_tls hidden_tls; do
    case $p in
        shown) label="window shown" ;;
        hidden) label="in the tray" ;;
        shown_tls) label="shown, after a TLS send" ;;
        hidden_tls) label="in the tray, after a TLS send" ;;
    esac
    aimRow "idle wake-ups, $label" "<= bare + 2" plus 2 "$(cells idleWake "$p")"
done
for p in shown hidden shown_tls hidden_tls; do
    case $p in
        shown) label="window shown" ;;
        hidden) label="in the tray" ;;
        shown_tls) label="shown, after a TLS send" ;;
        hidden_tls) label="in the tray, after a TLS send" ;;
    esac
    aimRow "idle CPU, $label" "<= 1.5x bare" max 1.5 "$(cells idleCpu "$p")"
done
stall() { # mode column side
    if [ -n "${STALL[$3,$1]:-}" ]; then
        read -r ms _ _ cpu <<<"${STALL[$3,$1]}"
        if [ "$2" = cpu ]; then echo "$cpu 50"; else echo "$ms 50"; fi
    else echo "- -"; fi
}
aimRow "longest stall, 200 000 rows, a minute of passes" "< 50 ms" under 0 "$(cells stall minute wall)"
aimRow "  of it the thread's own processor time" "< 50 ms" under 0 "$(cells stall minute cpu)"
aimRow "longest stall, after a night off" "< 50 ms" under 0 "$(cells stall catch-up wall)"
aimRow "  of it the thread's own processor time" "< 50 ms" under 0 "$(cells stall catch-up cpu)"
step() { # op side: the milliseconds at 100 000 + 100 000 rows
    if [ -n "${T[$2,${1,,},100000]:-}" ]; then awk -v t="${T[$2,${1,,},100000]}" 'BEGIN {printf "%.1f 50", t * 1000}'
    else echo "- -"; fi
}
for op in AddTask ReplaceTask DeleteSelectedTask ClearCompleted CheckDueTasks; do
    aimRow "$op, 100 000 + 100 000 rows" "< 50 ms" under 0 "$(cells step "$op")"
done
calendar() { # field side
    if [ -n "${CAL[$2]:-}" ]; then echo "$(cut -d' ' -f"$1" <<<"${CAL[$2]}") 50"; else echo "- -"; fi
}
aimRow "calendar page: opening it" "< 50 ms" under 0 "$(cells calendar 1)"
aimRow "calendar page: choosing a day, the longest" "< 50 ms" under 0 "$(cells calendar 2)"
startUp() { echo "${G[$1,start_ms]} ${G[$1,bare_start_ms]}"; }
aimRow "start to shown window, 200 000 rows, vs bare" "-" none 0 "$(cells startUp)"

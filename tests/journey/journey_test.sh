#!/usr/bin/env bash
# A user's journey through the real program under a real X server: Xvfb with
# the twm window manager, driven by xdotool. The program runs from a private
# folder with private XDG folders and a clock started by libfaketime just
# before the minute of the reminder it adds (four times as fast).
#   first start: the autostart question is answered "否";
#   a daily reminder is added through the task editor;
#   the reminder's box appears at its minute and is closed;
#   "删除任务": the question is first cancelled (the task stays), then
#   answered "是" (the task goes);
#   the exit on SIGTERM saves; a restart finds everything in place and does
#   not ask about autostart again;
#   with the loopback test SMTP server (tests/smtp, port of its own, no TLS)
#   set in the settings file, a one-off mail task is added through the
#   editor and its mail reaches the server, once, with the subject as typed.
# Exit status 77 (skipped) when a tool is missing.
#   tests/journey/journey_test.sh PROGRAM [SHOTS-FOLDER]
set -uo pipefail
PROGRAM=$1
SHOTS=${2:-}

for tool in Xvfb xdotool twm iconv; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"
        exit 77
    fi
done
SMTP_DIR=$(cd "$(dirname "$0")/../smtp" && pwd)
if ! command -v node >/dev/null 2>&1 || [ ! -d "$SMTP_DIR/node_modules" ]; then
    echo "SKIP: node or tests/smtp/node_modules is missing (./test.sh runs npm ci there)"
    exit 77
fi
FAKETIME_LIB=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
if [ -z "$FAKETIME_LIB" ]; then
    echo "SKIP: libfaketime is not installed (scripts/deps.sh installs faketime)"
    exit 77
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -n "$SHOTS" ] && import -display "$DISPLAY" -window root "$SHOTS/journey-failure.png" 2>/dev/null
    exit 1
}

# Waits up to $1 seconds for a window whose name matches $2; prints its id.
window() {
    timeout "$1" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -n 1
}
# Waits up to $1 seconds until no visible window's name matches $2.
gone() {
    local deadline=$((SECONDS + $1))
    while xdotool search --onlyvisible --name "$2" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        read -rt 0.1 <>"$WORK/wait" || true
    done
}
# Puts the pointer on a window (twm gives focus to the window under it) and types keys.
keys() {
    local wid=$1
    shift
    xdotool mousemove --window "$wid" 20 20 && xdotool windowfocus "$wid" 2>/dev/null
    xdotool key --delay 50 "$@"
}
# Clicks at x y inside a window.
click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
}
gbk() {
    printf '%s' "$1" | iconv -f UTF-8 -t GBK
}

mkfifo "$WORK/wait"
mkdir -p "$WORK/app" "$WORK/home" "$WORK/config" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/runtime
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8 TZ=UTC
unset DBUS_SESSION_BUS_ADDRESS

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
PIDS+=($!)
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    read -rt 0.1 <>"$WORK/wait" || true
done
[ -s "$WORK/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$WORK/display")
# twm with the one core font that Xvfb always has, placing windows itself
# (by default it lets the user place each new window with the mouse).
printf '%s "fixed"\n' TitleFont ResizeFont MenuFont IconFont IconManagerFont >"$WORK/twmrc"
printf 'RandomPlacement\nNoGrabServer\n' >>"$WORK/twmrc"
twm -f "$WORK/twmrc" >"$WORK/twm.log" 2>&1 &
WM=$!
PIDS+=($WM)

cp "$PROGRAM" "$WORK/app/Vorlantis"
# The program from its folder under libfaketime's library, with its clock
# from $1 four times as fast and its output in $WORK/$2; RUN is its process.
# The library itself, not the faketime command: that one runs the program as
# its child, and the signals must reach the program. A sanitized build must
# not insist on its runtime coming first.
start_program() {
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
        LD_PRELOAD=$FAKETIME_LIB FAKETIME="@$1 x4" "$DATA/Vorlantis" >"$WORK/$2" 2>&1 &
    RUN=$!
    PIDS+=($RUN)
}

DATA=$WORK/app
# Started half a minute early: the due checks every 30 (fake) seconds meet
# the reminder's minute twice, also when a loaded machine starts it slowly.
start_program '2024-05-16 10:33:30' run1.log

# First start: the autostart question, answered "否".
question=$(window 30 '^确认$') || true
[ -n "$question" ] || fail "the first start did not ask about autostart"
keys "$question" n
gone 10 '^确认$' || fail "the autostart question did not close"
main=$(window 20 '^Vorlantis V1.0$') || true
[ -n "$main" ] || fail "the main window did not appear"
kill -0 "$WM" 2>/dev/null || fail "the window manager did not run: $(tail -n 3 "$WORK/twm.log")"
[ ! -e "$XDG_CONFIG_HOME/autostart/Vorlantis.desktop" ] || fail "autostart was switched on"

# A daily reminder at 10:35 through the editor. The places are those of the
# editor's controls in the program's font (docs/task-editor.png).
click "$main" 45 25 # "新建任务"
editor=$(window 10 '^新增定时任务$') || true
[ -n "$editor" ] || fail "the task editor did not open"
click "$editor" 110 32 # "定时提醒"
click "$editor" 190 91 # "分"
xdotool key ctrl+a
xdotool type 35
click "$editor" 350 91 # "循环": the next word after 一次 is 每天
xdotool key Down
click "$editor" 260 206 # "标题"
xdotool type drink
[ -n "$SHOTS" ] && import -window root "$SHOTS/journey-editor.png"
keys "$editor" alt+n # "新增(&N)"
gone 10 '^新增定时任务$' || fail "the task editor did not close on 新增"

# The reminder's box at 10:35 (twenty to thirty seconds of real time later).
reminder=$(window 90 'drink') || true
[ -n "$reminder" ] || fail "the reminder did not appear"
[ -n "$SHOTS" ] && import -window root "$SHOTS/journey-reminder.png"
keys "$reminder" Return
gone 10 '^提醒' || fail "the reminder box did not close"

# Delete: select the row, "删除任务", cancel first, then confirm.
geometry=$(xdotool getwindowgeometry "$main")
click "$main" 100 110 # the first row of the pending list
for answer in Escape y; do
    click "$main" 125 25 # "删除任务" in the toolbar
    box=$(window 10 '^确认$') || true
    [ -n "$box" ] || fail "deleting did not ask ($geometry)"
    [ -n "$SHOTS" ] && [ "$answer" = Escape ] && import -window root "$SHOTS/journey-delete.png"
    keys "$box" "$answer"
    gone 10 '^确认$' || fail "the delete question did not close"
    [ -n "$SHOTS" ] && import -window root "$SHOTS/journey-after-$answer.png"
done

# SIGTERM runs the exit steps: everything is saved.
kill -TERM "$RUN"
for _ in $(seq 100); do
    kill -0 "$RUN" 2>/dev/null || break
    read -rt 0.1 <>"$WORK/wait" || true
done
kill -0 "$RUN" 2>/dev/null && fail "the program did not exit on SIGTERM"
if grep -q "drink" "$DATA/Vorlanttask.ini"; then
    fail "the deleted task is still pending: $(iconv -f GBK -t UTF-8 <"$DATA/Vorlanttask.ini")"
fi
grep -q "$(gbk "10:35|每天|提醒|ON|0|drink")" "$DATA/Havingtask.ini" || fail "the run is not in the completed list"
grep -q "winrun=0" "$DATA/Vorlantis.vlt" || fail "the autostart answer was not saved"

# The loopback test server, on a port of its own; its stdin stays open
# (a FIFO opened for reading and writing) until the end.
mkfifo "$WORK/smtp-in"
node "$SMTP_DIR/server.js" "" "" <>"$WORK/smtp-in" >"$WORK/smtp.log" 2>"$WORK/smtp.err" &
PIDS+=($!)
for _ in $(seq 100); do
    grep -q '"event":"listening"' "$WORK/smtp.log" && break
    read -rt 0.1 <>"$WORK/wait" || true
done
SMTP_PORT=$(grep -o '"event":"listening","port":[0-9]*' "$WORK/smtp.log" | grep -o '[0-9]*$')
[ -n "$SMTP_PORT" ] || fail "the test SMTP server did not start: $(cat "$WORK/smtp.err")"
# The mail settings go into the saved settings file, in its own bytes (CR LF).
awk -v port="$SMTP_PORT" '
    /^(smtphost|smtpport|smtpsecurity|frommail|ifauth)=/ { next }
    { print }
    /^\[smtpconfig\]/ {
        printf "smtphost=127.0.0.1\r\nsmtpport=%s\r\nsmtpsecurity=none\r\nfrommail=me@example.test\r\nifauth=0\r\n", port
    }' "$DATA/Vorlantis.vlt" >"$WORK/settings" && cp "$WORK/settings" "$DATA/Vorlantis.vlt"
grep -q "smtpport=$SMTP_PORT" "$DATA/Vorlantis.vlt" || fail "the settings file has no [smtpconfig] section"

# A restart finds everything in place and asks nothing; its clock starts a
# minute and a half before the mail task's minute, four times as fast.
start_program '2024-05-16 10:36:30' run2.log
main=$(window 20 '^Vorlantis V1.0$') || true
[ -n "$main" ] || fail "the main window did not appear after the restart"
if xdotool search --onlyvisible --name '^确认$' >/dev/null 2>&1; then
    fail "the restart asked about autostart again"
fi
[ -n "$SHOTS" ] && import -window root "$SHOTS/journey-restart.png"

# A one-off mail task at 10:38 through the editor ("定时邮件" and today's date
# are what a new task starts with).
click "$main" 45 25 # "新建任务"
editor=$(window 10 '^新增定时任务$') || true
[ -n "$editor" ] || fail "the task editor did not open after the restart"
click "$editor" 190 91 # "分"
xdotool key ctrl+a
xdotool type 38
click "$editor" 260 146 # "收件人"
xdotool type boss@example.test
click "$editor" 260 206 # "标题"
xdotool type "weekly report"
click "$editor" 260 270 # "消息"
xdotool type "all done"
[ -n "$SHOTS" ] && import -window root "$SHOTS/journey-mail-editor.png"
keys "$editor" alt+n # "新增(&N)"
gone 10 '^新增定时任务$' || fail "the task editor did not close on 新增 for the mail task"

# The mail at the server at 10:38 (about twenty to thirty seconds later).
for _ in $(seq 900); do
    grep -q '"event":"message"' "$WORK/smtp.log" && break
    kill -0 "$RUN" 2>/dev/null || break
    read -rt 0.1 <>"$WORK/wait" || true
done
grep -q '"event":"message"' "$WORK/smtp.log" || fail "no mail reached the server: $(tail -n 5 "$WORK/smtp.log")"
# A moment more to see that no second copy follows.
for _ in $(seq 20); do read -rt 0.1 <>"$WORK/wait" || true; done
messages=$(grep -c '"event":"message"' "$WORK/smtp.log")
[ "$messages" = 1 ] || fail "the server received $messages mails instead of one"
grep '"event":"message"' "$WORK/smtp.log" | grep -q '"subject":"weekly report"' ||
    fail "the mail's subject is not as typed: $(grep '"event":"message"' "$WORK/smtp.log" | grep -o '"subject":"[^"]*"')"
grep '"event":"message"' "$WORK/smtp.log" | grep -q '"rcptTo":\["boss@example.test"\]' ||
    fail "the mail did not go to the recipient typed"

kill -TERM "$RUN"
wait "$RUN" 2>/dev/null
grep -q "drink" "$DATA/Havingtask.ini" || fail "the completed list was lost at the restart"
grep -q "weekly report" "$DATA/Havingtask.ini" || fail "the mail run is not in the completed list"
echo "ok: first start, reminder, delete with confirmation, exit, restart and a mail at the loopback server"

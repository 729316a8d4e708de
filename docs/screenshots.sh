#!/usr/bin/env bash
# Takes the screenshots in docs/ under a private X server (needs xvfb, faketime,
# xdotool and imagemagick). Usage: docs/screenshots.sh path/to/Vorlantis
set -euo pipefail
program=$(readlink -f "${1:-build/bin/Vorlantis}")
docs=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder with a few tasks, and private XDG folders for the key file and the
# autostart entry.
mkdir -p "$work/app" "$work/home"
cp "$program" "$work/app/Vorlantis"
python3 - "$work/app" <<'PY'
import sys, os
d = sys.argv[1]
def write(name, lines):
    with open(os.path.join(d, name), "wb") as f:
        for l in lines:
            f.write(l.encode("gbk") + b"\r\n")
write("Vorlanttask.ini", [
    "****-**-**|星期**|08:30|每天|提醒|ON|0|晨会：准备今日工作计划",
    "****-**-**|星期五|17:00|每周|邮件|ON|1|发送本周工作周报",
    "****-**-15|星期**|09:00|每月|邮件|ON|2|给客户发送月度对账单",
    "****-05-16|星期**|08:00|每年|提醒|ON|3|结婚纪念日",
    "2024-05-16|星期**|10:35|一次|邮件|OFF|4|项目验收报告",
])
write("Havingtask.ini", ["2024-05-15|星期**|10:00|一次|邮件|ON|5|合同草案已发送"])
write("Task1.ini", ["team@example.com", "boss@example.com", "", "各位好，", "附上本周周报，请查阅。"])
write("Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.com", "fromname=张三", "smtphost=mail.example.com",
                        "username=me", "password=", "ifauth=1", "winrun=1", "taskco=6",
                        "smtpport=587", "smtpsecurity=starttls"])
PY

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb

shoot() { # shoot NAME ACTION...: start the program, do ACTION, grab the newest window
    local name=$1
    shift
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        set -e
        cd "$1"; shift
        out=$1; shift
        faketime -f "@2024-05-16 10:30:00" ./Vorlantis & pid=$!
        wid=$(xdotool search --sync --name "^Vorlantis V1.0$" | head -n1)
        sleep 1.5
        target=$wid
        if [ "$#" -gt 0 ]; then
            xdotool mousemove --window "$wid" "$1" "$2" click 1
            sleep 1.5
            if [ "${3:-}" = "--double" ]; then
                xdotool mousemove --window "$wid" "$4" "$5" click --repeat 2 --delay 80 1
                sleep 1
            elif [ -n "${3:-}" ]; then
                target=$(xdotool search --name "^$3$" | tail -n1)
            fi
        fi
        import -window "$target" "$out"
        kill -TERM $pid; sleep 0.5; kill -KILL $pid 2>/dev/null || true
    ' _ "$work/app" "$docs/$name.png" "$@"
}

shoot main-window
shoot calendar 240 62 --double 358 165
shoot task-editor 45 25 "新增定时任务"
shoot settings 209 25 "SMTP参数设置"
shoot about 373 25 "Vorlantis V1.0"
echo "screenshots written to $docs"

#!/usr/bin/env python3
"""The real program on a desktop under X, at one scale: Xvfb with the openbox
window manager, a tray (trayer) and a session bus, the program's clock started
by libfaketime. Every window is found, measured and driven from outside, with
xdotool, xprop and xwininfo, as a user's desktop sees it.

Usage: desktop_journey.py PROGRAM SCALE [SHOTS-FOLDER]
  SCALE 1: a 1024x768 screen; SCALE 2: QT_SCALE_FACTOR=2 on a 1366x768 one.
  SHOTS-FOLDER: where to put a screenshot of each window (NAME-SCALEx.png).

With the main window shown, "错过的任务" opens centred on it; started in the
tray, centred on the screen. The keyboard: Ctrl+N opens the editor, Enter and
F2 edit the chosen row, Delete asks first (Esc keeps the task), F1 opens the
guide, Ctrl+Q quits; 设置 and 关于 open their windows, centred too. At 1x
also: a reminder due in the same minute as a mail to a server that never
answers comes at its minute; 测试 against that server stops on 取消 (the
dialog stays) and on Esc (it goes), and no result box follows. Every window lies inside the screen's available area
(below the tray's panel) with its title bar shown; the dialogs and message
boxes offer the window manager neither minimise nor maximise, while the main
window does (so the window manager does tell).
Exit status 77 (skipped) when a tool is missing.
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
TOOLS = ["Xvfb", "openbox", "trayer", "dbus-daemon", "xdotool", "xprop", "xwininfo", "import"]

PROGRAM = os.path.abspath(sys.argv[1])
SCALE = int(sys.argv[2])
SHOTS = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else ""
SCREEN = {1: (1024, 768), 2: (1366, 768)}[SCALE]

WORK = tempfile.mkdtemp(prefix="vl-desktop-")
CHILDREN = []
ENV = dict(os.environ)


def pause(seconds):
    # libfaketime in the environment of this script would make time.sleep fail.
    select.select([], [], [], seconds)


def stop_children():
    for child in reversed(CHILDREN):
        if child.poll() is None:
            child.kill()
            child.wait()


def fail(text):
    if SHOTS and "DISPLAY" in ENV:
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "desktop-failure-%dx.png" % SCALE)],
                       env=ENV, capture_output=True)
    print("FAIL (%dx): %s" % (SCALE, text))
    stop_children()
    shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(1)


def start(arguments, **kwargs):
    child = subprocess.Popen(arguments, env=kwargs.pop("env", ENV), **kwargs)
    CHILDREN.append(child)
    return child


def run(*arguments):
    return subprocess.run(list(arguments), env=ENV, capture_output=True, text=True).stdout


def until(seconds, test):
    deadline = time.monotonic() + seconds
    while True:
        value = test()
        if value or time.monotonic() > deadline:
            return value
        pause(0.1)


def visible(name, besides=None):
    """The visible windows whose whole title is `name`, but `besides`."""
    found = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).split()
    return [wid for wid in found if wid != besides]


def window(name, seconds, failure, besides=None):
    """The visible window whose whole title is `name`, waited for; the
    journey fails with `failure` when none comes."""
    wid = until(seconds, lambda: (visible(name, besides) or [None])[-1])
    if not wid:
        fail(failure)
    return wid


def gone(name, seconds=10, besides=None):
    return until(seconds, lambda: not visible(name, besides))


def numbers(text):
    return [int(n) for n in re.findall(r"-?\d+", text)]


def work_area():
    x, y, width, height = numbers(run("xprop", "-root", "_NET_WORKAREA").split("=")[-1])[:4]
    return x, y, x + width, y + height


def frame(wid):
    """The window with the frame openbox put around it: left, top, right, bottom."""
    info = run("xwininfo", "-id", wid)
    x = numbers(re.search(r"Absolute upper-left X:\s*(-?\d+)", info).group(1))[0]
    y = numbers(re.search(r"Absolute upper-left Y:\s*(-?\d+)", info).group(1))[0]
    width = int(re.search(r"Width:\s*(\d+)", info).group(1))
    height = int(re.search(r"Height:\s*(\d+)", info).group(1))
    extents = numbers(run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").split("=")[-1])
    left, right, top, bottom = extents if len(extents) == 4 else (0, 0, 0, 0)
    return x - left, y - top, x + width + right, y + height + bottom


# What the program asks of the window manager (Motif hints, which window
# managers honour for the buttons they draw): functions and decorations.
MWM_FUNCTIONS, MWM_DECORATIONS = 1, 2
MWM_ALL, MWM_MINIMIZE, MWM_MAXIMIZE = 0x1, 0x8, 0x10
MWM_DECOR_ALL, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x1, 0x20, 0x40


def motif_hints(wid):
    text = run("xprop", "-id", wid, "_MOTIF_WM_HINTS").split("=")[-1]
    hints = [int(n, 16) for n in re.findall(r"0x[0-9a-f]+", text)]
    return hints if len(hints) >= 3 else [0, 0, 0]


def offers_minimise(wid):
    flags, functions, decorations = motif_hints(wid)[:3]
    if not flags & MWM_FUNCTIONS or functions & (MWM_ALL | MWM_MINIMIZE):
        return True
    return not flags & MWM_DECORATIONS or decorations & (MWM_DECOR_ALL | MWM_DECOR_MINIMIZE)


def offers_maximise(wid):
    flags, functions, decorations = motif_hints(wid)[:3]
    if not flags & MWM_FUNCTIONS or functions & (MWM_ALL | MWM_MAXIMIZE):
        return True
    return not flags & MWM_DECORATIONS or decorations & (MWM_DECOR_ALL | MWM_DECOR_MAXIMIZE)


def window_type(wid):
    return run("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE").split("=")[-1].split(",")[0].strip()


def click(wid, x, y):
    run("xdotool", "mousemove", "--window", wid, str(x * SCALE), str(y * SCALE), "click", "1")


def keys(wid, *names):
    run("xdotool", "windowactivate", "--sync", wid)
    run("xdotool", "key", "--clearmodifiers", "--delay", "60", *names)


def shoot(wid, name):
    if SHOTS:
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % crop(wid),
                        os.path.join(SHOTS, "%s-%dx.png" % (name, SCALE))], env=ENV, capture_output=True)


def crop(wid):
    left, top, right, bottom = frame(wid)
    left, top = max(left, 0), max(top, 0)
    right, bottom = min(right, SCREEN[0]), min(bottom, SCREEN[1])
    return right - left, bottom - top, left, top


def check_fits(wid, name):
    """Inside the available area, its title bar included."""
    area = work_area()
    box = frame(wid)
    if box[0] < area[0] or box[1] < area[1] or box[2] > area[2] or box[3] > area[3]:
        fail("%s %s lies outside the available area %s" % (name, box, area))
    return box


def check_dialog(wid, name, kind="_NET_WM_WINDOW_TYPE_DIALOG"):
    """Fits the area, of its kind, and asks for neither minimise nor maximise."""
    box = check_fits(wid, name)
    if window_type(wid) != kind:
        fail("%s is a window of type %s, not %s" % (name, window_type(wid), kind))
    if offers_minimise(wid) or offers_maximise(wid):
        fail("%s asks for minimise or maximise: %s" % (name, run("xprop", "-id", wid, "_MOTIF_WM_HINTS")))
    return box


def opened_by(what_opens, act, title, what, check=check_dialog, centred_on=None, shot=None, close="Escape",
              besides=None):
    """`act` opens the window `title` (not `besides`), which passes `check`,
    is centred on the box `centred_on` when one is given, and goes on the key
    `close`."""
    act()
    wid = window(title, 10, "%s did not open %s" % (what_opens, what), besides)
    check(wid, what)
    if centred_on:
        check_centred(wid, centred_on, what, "the main window")
    if shot:
        shoot(wid, shot)
    keys(wid, close)
    if not gone(title, besides=besides):
        fail("%s did not close %s" % (close, what))


def client(wid):
    info = run("xwininfo", "-id", wid)
    x, y, width, height = (int(re.search(r"%s:\s*(-?\d+)" % key, info).group(1))
                           for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    return x, y, x + width, y + height


def check_centred(wid, anchor, name, what):
    """Centred on `anchor` in each direction, unless held against an edge of
    the available area in that direction. The frame is what is centred; the
    first window a program shows, before it has seen any frame, can only
    centre what is inside."""
    area = work_area()
    for box in (frame(wid), client(wid)):
        off = False
        for axis in (0, 1):
            centre = (box[axis] + box[axis + 2]) / 2
            wanted = (anchor[axis] + anchor[axis + 2]) / 2
            held = frame(wid)[axis] == area[axis] or frame(wid)[axis + 2] == area[axis + 2]
            off = off or (abs(centre - wanted) > 2 * SCALE and not held)
        if not off:
            return
    fail("%s %s is not centred on %s %s" % (name, frame(wid), what, anchor))


HOST = os.environ.get("E2E_SMTP_HOST", "127.0.0.1")


class SilentServer:
    """SMTP's port on loopback that takes connections and never says a word."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = []  # [socket, closed by the program]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            connection, _ = self.listener.accept()
            entry = [connection, False]
            self.connections.append(entry)
            threading.Thread(target=self.watch, args=(entry,), daemon=True).start()

    @staticmethod
    def watch(entry):
        while entry[0].recv(4096):
            pass
        entry[1] = True

    def summary(self):
        return ["closed" if closed else "open" for _, closed in self.connections]


def gbk_lines(path, lines):
    with open(path, "wb") as f:
        for line in lines:
            f.write(line.encode("gbk") + b"\r\n")


def write_settings(app, host, port, taskco, lastpass):
    """Settings that exist (no first-start question), of a sender without a
    login, the tray's first notice already given."""
    gbk_lines(os.path.join(app, "Vorlantis.vlt"),
              ["[smtpconfig]", "frommail=me@example.test", "fromname=张三", "smtphost=" + host, "username=",
               "password=", "ifauth=0", "winrun=0", "taskco=%d" % taskco, "smtpport=%d" % port, "smtpsecurity=none",
               "traytold=1", "lastpass=" + lastpass])


def start_program(*arguments, at):
    env = dict(ENV, LD_PRELOAD=LIBFAKETIME, FAKETIME="@" + at)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    log = open(os.path.join(WORK, "program.log"), "ab")
    return start([os.path.join(WORK, "app", "Vorlantis"), *arguments], env=env, stdout=log, stderr=log)


def mail_beside_a_silent_server(app, pending):
    """A reminder due in the same minute as a mail to a server that never
    answers comes at its minute; 测试 against that server stops on 取消 (the
    dialog stays) and on Esc (the dialog goes), and no result box follows."""
    silent = SilentServer()
    write_settings(app, HOST, silent.port, 4, "2024-05-18 10:30:00")
    gbk_lines(pending, ["2024-05-18|星期**|10:31|一次|邮件|ON|3|weekly report",
                        "****-**-**|星期**|10:31|每天|提醒|ON|1|喝水"])
    gbk_lines(os.path.join(app, "Task3.ini"), ["boss@example.test", "", "", "all done"])
    program = start_program(at="2024-05-18 10:30:45")
    main_window = window("Vorlantis V1.0", 30, "the main window did not appear for the mail")
    reminder = window("提醒:喝水", 60, "the reminder did not appear")
    if "closed" in silent.summary():
        fail("the reminder came only after the mail of its minute had given up")
    if not until(10, lambda: silent.summary() == ["open"]):
        fail("the mail did not go to the server beside the reminder: %s" % silent.summary())
    check_dialog(reminder, "the reminder", "_NET_WM_WINDOW_TYPE_NORMAL")
    shoot(reminder, "reminder")
    keys(reminder, "Return")
    if not gone("提醒:喝水"):
        fail("the reminder did not close")

    click(main_window, 209, 25)  # "设置"
    settings = window("SMTP参数设置", 10, "设置 did not open the settings")
    for stop in ("cancel", "Escape"):
        count = len(silent.connections)
        keys(settings, "alt+t")  # "测试(&T)"
        if not until(10, lambda: len(silent.connections) > count):
            fail("测试 did not reach the server")
        if stop == "cancel":
            click(settings, 334, 277)  # "取消"
        else:
            keys(settings, "Escape")
        if not until(10, lambda: silent.summary()[count] == "closed"):
            fail("%s during 测试 did not stop it" % stop)
        if stop == "cancel":
            window("SMTP参数设置", 2, "取消 during 测试 closed the settings")
        if stop == "Escape" and not gone("SMTP参数设置"):
            fail("Esc during 测试 left the settings open")
    # Longer than the time-out the test would have run into.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if visible("连接测试"):
            fail("a result box followed a test that was stopped")
        pause(0.5)
    program.send_signal(signal.SIGTERM)
    if until(15, lambda: program.poll() is not None) is False:
        fail("the program did not end on SIGTERM")


def main():
    for tool in TOOLS:
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/deps.sh --test installs it)" % tool)
            sys.exit(SKIP)
    if not os.path.exists(LIBFAKETIME):
        print("SKIP: libfaketime is not installed (scripts/deps.sh installs faketime)")
        sys.exit(SKIP)

    for folder in ("app", "home", "config", "runtime"):
        os.makedirs(os.path.join(WORK, folder), mode=0o700)
    ENV.update(HOME=os.path.join(WORK, "home"), XDG_CONFIG_HOME=os.path.join(WORK, "config"),
               XDG_RUNTIME_DIR=os.path.join(WORK, "runtime"), QT_QPA_PLATFORM="xcb", LANG="C.UTF-8", TZ="UTC")
    for name in ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
                 "LD_PRELOAD", "FAKETIME"):
        ENV.pop(name, None)
    if SCALE != 1:
        ENV["QT_SCALE_FACTOR"] = str(SCALE)

    # The X server, its session bus, the window manager and a tray at the top.
    read_end, write_end = os.pipe()
    start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
          pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    if not select.select([read_end], [], [], 30)[0]:
        fail("Xvfb did not start")
    ENV["DISPLAY"] = ":" + os.read(read_end, 64).decode().strip()
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
    if not select.select([bus.stdout], [], [], 30)[0]:
        fail("the session bus did not start")
    ENV["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
    start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not until(20, lambda: "_NET_WORKAREA(CARDINAL)" in run("xprop", "-root", "_NET_WORKAREA")):
        fail("openbox did not start")
    start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
           "32", "--transparent", "false", "--SetDockType", "true", "--SetPartialStrut", "true"],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not until(20, lambda: work_area()[1] >= 32):
        fail("the tray's panel did not take the top of the screen: %s" % (work_area(),))

    # Settings that exist (no first-start question) from a program last
    # running the evening before, a one-off reminder of the early morning
    # long past its catch-up time, and a daily task.
    app = os.path.join(WORK, "app")
    shutil.copy(PROGRAM, os.path.join(app, "Vorlantis"))
    write_settings(app, "127.0.0.1", 25, 2, "2024-05-15 18:00:00")
    pending = os.path.join(app, "Vorlanttask.ini")
    gbk_lines(pending, ["2024-05-16|星期**|07:00|一次|提醒|ON|0|晨会",
                        "****-**-**|星期**|18:00|每天|提醒|ON|1|下班前整理桌面"])

    # 1. The main window shown: "错过的任务" opens centred on it.
    program = start_program(at="2024-05-16 10:29:50")
    main_window = window("Vorlantis V1.0", 30, "the main window did not appear")
    missed = window("错过的任务", 60, "the late one-off reminder did not open 错过的任务")
    until(5, lambda: frame(main_window)[1] >= work_area()[1])
    main_box = check_fits(main_window, "the main window")
    if not offers_minimise(main_window) or not offers_maximise(main_window):
        fail("the main window cannot be minimised and maximised: %s" %
             run("xprop", "-id", main_window, "_MOTIF_WM_HINTS"))
    missed_kind = "_NET_WM_WINDOW_TYPE_NORMAL"  # a window of its own, which stays while the main one is in the tray
    check_dialog(missed, "错过的任务", missed_kind)
    check_centred(missed, main_box, "错过的任务", "the main window")
    shoot(missed, "missed-runs")
    keys(missed, "alt+k")  # "全部跳过(&K)"
    if not gone("错过的任务"):
        fail("全部跳过 did not close 错过的任务")
    shoot(main_window, "main-window")

    # 2. The keyboard on the main window, and the toolbar's other windows.
    def press(*names):
        return lambda: keys(main_window, *names)

    def on_first_row(key):  # the first row of the pending list chosen
        return lambda: (click(main_window, 100, 110), keys(main_window, key))

    opened_by("Ctrl+N", press("ctrl+n"), "新增定时任务", "the task editor", centred_on=main_box, shot="task-editor")
    opened_by("Enter on the chosen row", on_first_row("Return"), "编辑定时任务", "the editor of a task")
    opened_by("F2 on the chosen row", on_first_row("F2"), "编辑定时任务", "the editor of a task")
    opened_by("Delete on the chosen row", on_first_row("Delete"), "确认", "the delete question", centred_on=main_box,
              shot="delete-question")
    opened_by("F1", press("F1"), "Vorlantis 使用说明", "the guide", check=check_fits, shot="guide", close="alt+F4")
    opened_by("设置", lambda: click(main_window, 209, 25), "SMTP参数设置", "the settings", centred_on=main_box,
              shot="settings")
    opened_by("关于", lambda: click(main_window, 373, 25), "Vorlantis V1.0", "the about box", centred_on=main_box,
              shot="about", besides=main_window)
    # The calendar tab.
    click(main_window, 240, 62)  # "每日行事历"
    pause(1)
    shoot(main_window, "calendar")

    keys(main_window, "ctrl+q")
    if until(15, lambda: program.poll() is not None) is False:
        fail("Ctrl+Q did not end the program")
    with open(pending, "rb") as f:
        tasks = f.read().decode("gbk")
    if "下班前整理桌面" not in tasks:
        fail("the task whose deletion was cancelled is gone: %s" % tasks)

    # 2. Started in the tray: "错过的任务" opens centred on the screen.
    gbk_lines(pending, ["2024-05-17|星期**|07:00|一次|提醒|ON|2|晨会",
                        "****-**-**|星期**|18:00|每天|提醒|ON|1|下班前整理桌面"])
    program = start_program("--tray", at="2024-05-17 10:29:50")
    missed = window("错过的任务", 60, "started in the tray, the late reminder did not open 错过的任务")
    if visible("Vorlantis V1.0"):
        fail("started in the tray, the main window was shown")
    check_dialog(missed, "错过的任务 (tray)", missed_kind)
    check_centred(missed, work_area(), "错过的任务 (tray)", "the available area")
    program.send_signal(signal.SIGTERM)
    if until(15, lambda: program.poll() is not None) is False:
        fail("the program did not end on SIGTERM")

    # 3. Mail to a server that never answers (once: the size changes nothing there).
    if SCALE == 1:
        mail_beside_a_silent_server(app, pending)

    stop_children()
    shutil.rmtree(WORK, ignore_errors=True)
    print("ok (%dx): 错过的任务 placed, shortcuts, every window inside the area without minimise/maximise%s"
          % (SCALE, "; a reminder beside a silent server, 测试 stopped" if SCALE == 1 else ""))


if __name__ == "__main__":
    try:
        main()
    except SystemExit:
        raise
    except BaseException as error:  # noqa: BLE001 - any fault of the journey is a failure with its text
        fail("%s: %s" % (type(error).__name__, error))

#!/usr/bin/env python3
"""The real program under libfaketime, its wall clock moved while it runs as a
suspend or a time correction moves it (the monotonic clock keeps real time),
sending through the npm test server on port 25 of a loopback address of its own.

Usage: clock_jump_test.py PATH/TO/Vorlantis PATH/TO/tests/smtp

Tasks (all daily, the minutes counted from the start minute S):
  R0 reminder at S       runs at the first pass
  M1 mail at S+3, M2 mail at S+5
  R3 reminder at S+6
Steps: the wall clock jumps forward to S+5:30 (M1 and M2 are late by less than
the catch-up window: both go out at once, once each); then it is stepped back
to S+4:40, runs again over M2's minute and on to R3. Exactly two mails arrive.
"""
import ctypes
import datetime
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
HOST = os.environ.get("E2E_SMTP_HOST", "127.0.13.25")


FOLDER = [None]


def fail(text):
    print("FAIL: " + text)
    # What the program had recorded by then.
    for name in ("Vorlantisrun.ini", "Vorlantisresult.ini", "Havingtask.ini", "Vorlantis.vlt"):
        path = os.path.join(FOLDER[0] or "", name)
        if FOLDER[0] and os.path.exists(path):
            with open(path, "rb") as f:
                print("%s:\n%s" % (name, f.read().decode("gbk", "replace")))
    sys.exit(1)


def preload_list(program):
    # A program built with AddressSanitizer (./test.sh --sanitize) gets its
    # runtime after libfaketime (test.sh lets that runtime start other than
    # first). The other way round, the runtime's own clock readings, taken
    # while it holds a lock of its allocator, went through libfaketime, whose
    # first reading allocates (parsing FAKETIME, reading the zone or the
    # timestamp file): the program hung at its start, waiting on itself. In
    # this order the runtime's readings go to the C library, and the
    # program's own go through libfaketime as they should.
    libraries = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    for line in libraries.splitlines():
        parts = line.split()
        if parts and parts[0].startswith("libasan.so") and len(parts) > 2 and parts[2].startswith("/"):
            return LIBFAKETIME + " " + parts[2]
    return LIBFAKETIME


def wait_for(what, condition, seconds):
    """Polls `condition` until it holds; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def die_with_this_test():
    # In the child before exec: the program and the server end when this test
    # ends, however it ends. Left running, a program would go on mailing to the
    # next run's server on the same address.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def stop_on_signal(signum, _frame):
    sys.exit(128 + signum)  # unwinds through the clean-up below


def main():
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop_on_signal)
    program, smtp_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.exists(LIBFAKETIME):
        print("libfaketime is not installed")
        return SKIP
    if not os.path.isdir(os.path.join(smtp_dir, "node_modules")):
        fail("tests/smtp/node_modules is missing: run `npm ci` in tests/smtp (./test.sh does)")
    probe = socket.socket()
    try:
        probe.bind((HOST, 25))
    except OSError as e:
        print("cannot listen on %s:25 (%s)" % (HOST, e))
        return SKIP
    finally:
        probe.close()

    work = tempfile.mkdtemp(prefix="vorlantis-e2e-")
    server = app = None
    try:
        env = dict(os.environ, SMTP_HOST=HOST, SMTP_PORT="25")
        server = subprocess.Popen(["node", os.path.join(smtp_dir, "server.js"), "", ""], cwd=smtp_dir, env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=die_with_this_test)
        messages = []
        state = {"pending": b"", "last": None}

        def read_server():
            # Raw reads: a buffered reader would keep lines that select no longer sees.
            fd = server.stdout.fileno()
            while select.select([fd], [], [], 0)[0]:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                state["pending"] += chunk
            *lines, state["pending"] = state["pending"].split(b"\n")
            for line in lines:
                if not line.strip():
                    continue
                event = json.loads(line)
                if event.get("event") == "message":
                    messages.append(event)
                elif event.get("event") == "error":
                    fail("server: " + event.get("message", ""))
                state["last"] = event.get("event")
                if event.get("event") == "listening":
                    state["listening"] = True

        wait_for("the SMTP server", lambda: (read_server(), state.get("listening", False))[1], 20)

        folder = os.path.join(work, "app")
        FOLDER[0] = folder
        home = os.path.join(work, "home")
        os.makedirs(folder)
        os.makedirs(home)
        shutil.copy(program, os.path.join(folder, "Vorlantis"))
        offset_file = os.path.join(work, "offset")

        def set_offset(seconds):
            # Replaced by rename, so the program never reads half a file.
            with open(offset_file + ".new", "w") as f:
                f.write("%+ds\n" % seconds)
            os.rename(offset_file + ".new", offset_file)

        set_offset(0)
        start = datetime.datetime.now().replace(second=0, microsecond=0)

        def minute(k):
            return (start + datetime.timedelta(minutes=k)).strftime("%H:%M")

        def task(k, action, number, subject):
            return "****-**-**|星期**|%s|每天|%s|ON|%d|%s" % (minute(k), action, number, subject)

        def write(name, lines):
            with open(os.path.join(folder, name), "wb") as f:
                for line in lines:
                    f.write(line.encode("gbk") + b"\r\n")

        write("Vorlanttask.ini", [task(0, "提醒", 0, "R0"), task(3, "邮件", 1, "M1"), task(5, "邮件", 2, "M2"),
                                  task(6, "提醒", 3, "R3")])
        write("Task1.ini", ["one@example.test", "", "", "first"])
        write("Task2.ini", ["two@example.test", "", "", "second"])
        write("Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "fromname=Me", "smtphost=" + HOST,
                                "ifauth=0", "winrun=0", "taskco=4"])

        app_env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       XDG_RUNTIME_DIR=home, LD_PRELOAD=preload_list(program), FAKETIME_TIMESTAMP_FILE=offset_file,
                       FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1")
        app = subprocess.Popen([os.path.join(folder, "Vorlantis")], cwd=folder, env=app_env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_this_test)
        ledger = os.path.join(folder, "Vorlantisrun.ini")

        def ran(number):
            if not os.path.exists(ledger):
                return False
            with open(ledger, "rb") as f:
                return any(line.split(b"|")[1:2] == [str(number).encode()] and not line.endswith(b"|running")
                           for line in f.read().split(b"\r\n") if line)

        wait_for("the first pass (R0)", lambda: ran(0), 90)

        # Forward to S+5:30, as after a suspend.
        target = start + datetime.timedelta(minutes=5, seconds=30)
        set_offset(int((target - datetime.datetime.now()).total_seconds()))
        wait_for("M1 and M2", lambda: (read_server(), len(messages) >= 2)[1], 150)
        # The server has the second mail before the program has its reply and
        # records the run, so the ledger may follow a moment later.
        wait_for("the ledger to record M1 and M2", lambda: ran(1) and ran(2), 30)

        # Back to S+4:40: the wall clock runs over M2's minute again, on to R3.
        target = start + datetime.timedelta(minutes=4, seconds=40)
        set_offset(int((target - datetime.datetime.now()).total_seconds()))
        wait_for("R3", lambda: ran(3), 180)
        read_server()
        recipients = sorted(m["rcptTo"][0] for m in messages)
        if recipients != ["one@example.test", "two@example.test"]:
            fail("expected one mail each for M1 and M2, got %s" % recipients)

        app.terminate()
        app.wait(30)
        with open(os.path.join(folder, "Havingtask.ini"), "rb") as f:
            done = [line.decode("gbk").rsplit("|", 1)[1] for line in f.read().split(b"\r\n") if line]
        # Each run once, in the order each ended: a reminder taken by the same
        # pass as the mails (when the jump is seen only after R3's minute) does
        # not wait for them, while the mails go out in their own order.
        if sorted(done) != ["M1", "M2", "R0", "R3"] or done[0] != "R0" or done.index("M1") > done.index("M2"):
            fail("completed list: %s" % done)
        print("ok: %d mails, runs %s" % (len(messages), done))
        return 0
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        if server:
            server.stdin.close()
            server.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

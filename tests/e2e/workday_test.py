#!/usr/bin/env python3
"""The real program under libfaketime across five days of an official calendar
that the test writes: Saturday 2027-03-06 is a make-up workday, Monday
2027-03-08 a day off. A workday mail task "日报 {日期}" at 09:00 must reach the
npm test server exactly on Fri 5, Sat 6 and Tue 9 March, each mail naming its
own day, and not on Sunday 7 or on the holiday; a plain daily reminder at the
same minute marks each day as looked at. The program looks at the clock once a
minute, so each day takes about a minute.

Usage: workday_test.py PATH/TO/Vorlantis PATH/TO/tests/smtp
"""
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clock_jump_test as base  # noqa: E402  (the shared helpers of the clock tests)

HOST = os.environ.get("E2E_WORKDAY_HOST", "127.0.24.25")
WEEK = [datetime.date(2027, 3, 5) + datetime.timedelta(days=k) for k in range(5)]
WORKDAYS = ["2027-03-05", "2027-03-06", "2027-03-09"]


def main():
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, base.stop_on_signal)
    program, smtp_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.exists(base.LIBFAKETIME):
        print("libfaketime is not installed")
        return base.SKIP
    if not os.path.isdir(os.path.join(smtp_dir, "node_modules")):
        base.fail("tests/smtp/node_modules is missing: run `npm ci` in tests/smtp (./test.sh does)")
    probe = socket.socket()
    # Connections of an earlier run that are still closing do not hold the
    # address; only a listener does.
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind((HOST, 25))
    except OSError as e:
        print("cannot listen on %s:25 (%s)" % (HOST, e))
        return base.SKIP
    finally:
        probe.close()

    work = tempfile.mkdtemp(prefix="vorlantis-workday-")
    server = app = None
    try:
        env = dict(os.environ, SMTP_HOST=HOST, SMTP_PORT="25")
        server = subprocess.Popen(["node", os.path.join(smtp_dir, "server.js"), "", ""], cwd=smtp_dir, env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=base.die_with_this_test)
        messages = []
        state = {"pending": b""}

        def read_server():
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
                    base.fail("server: " + event.get("message", ""))
                elif event.get("event") == "listening":
                    state["listening"] = True

        base.wait_for("the SMTP server", lambda: (read_server(), state.get("listening", False))[1], 20)

        folder = os.path.join(work, "app")
        base.FOLDER[0] = folder
        home = os.path.join(work, "home")
        os.makedirs(folder)
        os.makedirs(home)
        shutil.copy(program, os.path.join(folder, "Vorlantis"))
        offset_file = os.path.join(work, "offset")

        def set_clock(at):
            # The faked wall clock shows `at` from now on; replaced by rename.
            seconds = int((at - datetime.datetime.now()).total_seconds())
            with open(offset_file + ".new", "w") as f:
                f.write("%+ds\n" % seconds)
            os.rename(offset_file + ".new", offset_file)

        def write(name, lines):
            with open(os.path.join(folder, name), "wb") as f:
                for line in lines:
                    f.write(line.encode("gbk") + b"\r\n")

        write("Vorlantisholiday.ini", ["; 测试用的安排", "2027-03-06|班", "2027-03-08|休"])
        write("Vorlanttask.ini", ["****-**-**|星期**|09:00|工作日|邮件|ON|0|日报 {日期}",
                                  "****-**-**|星期**|09:00|每天|提醒|ON|1|marker"])
        write("Task0.ini", ["boss@example.test", "", "", "{昨天} 的工作"])
        write("Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "fromname=Me", "smtphost=" + HOST,
                                "ifauth=0", "winrun=0", "taskco=2"])

        # Ten seconds to the evaluation, thirty more to the first pass at 09:00.
        set_clock(datetime.datetime(2027, 3, 5, 8, 59, 20))
        app_env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       XDG_RUNTIME_DIR=home, LD_PRELOAD=base.preload_list(program),
                       FAKETIME_TIMESTAMP_FILE=offset_file, FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1")
        app = subprocess.Popen([os.path.join(folder, "Vorlantis")], cwd=folder, env=app_env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               preexec_fn=base.die_with_this_test)
        ledger = os.path.join(folder, "Vorlantisrun.ini")

        def marked(day):
            # The marker's run of `day` is recorded (that minute's pass is
            # over) and the mail's run of that day, if there is one, has ended:
            # the marker does not wait for the mail.
            if not os.path.exists(ledger):
                return False
            with open(ledger, "rb") as f:
                lines = f.read().split(b"\r\n")
            on_its_way = [("%s 09:00|0|%s" % (day.isoformat(), word)).encode() for word in ("started", "handed")]
            return ("%s 09:00|1|reminder" % day.isoformat()).encode() in lines and not any(
                line in lines for line in on_its_way)

        for k, day in enumerate(WEEK):
            if k:
                # Each next morning just after nine: the next wake-up of the
                # program finds the clock moved and runs a pass.
                set_clock(datetime.datetime.combine(day, datetime.time(9, 0, 5)))
            base.wait_for("the pass of %s" % day, lambda: marked(day), 90)
        read_server()

        subjects = sorted(m["subject"] for m in messages)
        if subjects != ["日报 " + d for d in WORKDAYS]:
            base.fail("expected one mail on each workday, got %s" % subjects)
        texts = sorted(m["text"].strip() for m in messages)
        expected = sorted((datetime.date.fromisoformat(d) - datetime.timedelta(days=1)).isoformat() + " 的工作"
                          for d in WORKDAYS)
        if texts != expected:
            base.fail("texts: %s" % texts)
        app.terminate()
        app.wait(30)
        print("ok: mails on %s" % ", ".join(s.split(" ")[1] for s in subjects))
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

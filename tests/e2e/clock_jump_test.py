#!/usr/bin/env python3
"""The real program under libfaketime, its wall clock moved while it runs as a
suspend or a time correction moves it (the monotonic clock keeps real time),
sending through the npm test server on a free port of a loopback address.

Usage: clock_jump_test.py PATH/TO/Vorlantis PATH/TO/tests/smtp

Tasks (all daily, the minutes counted from the start minute S):
  R0 reminder at S       runs at the first pass
  M1 mail at S+3, M2 mail at S+5
  R3 reminder at S+6
Steps: the wall clock jumps forward to S+5:30 (M1 and M2 are late by less than
the catch-up window: both go out at once, once each); then it is stepped back
to S+4:40, runs again over M2's minute and on to R3. Exactly two mails arrive.
"""
import datetime
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

HOST = os.environ.get("E2E_SMTP_HOST", "127.0.13.25")


def main():
    e2e.stop_on_signals()
    program, smtp_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not e2e.has_faketime():
        return e2e.SKIP
    e2e.need_npm_server(smtp_dir)

    work = tempfile.mkdtemp(prefix="vorlantis-e2e-")
    server = app = None
    try:
        server = e2e.NpmServer(smtp_dir, HOST, 0, errors_fail=True)
        folder = os.path.join(work, "app")
        e2e.FOLDER[0] = folder
        home = os.path.join(work, "home")
        e2e.install(program, folder, home)
        offset_file = os.path.join(work, "offset")
        e2e.set_offset(offset_file, 0)
        start = datetime.datetime.now().replace(second=0, microsecond=0)

        def minute(k):
            return (start + datetime.timedelta(minutes=k)).strftime("%H:%M")

        def task(k, action, number, subject):
            return "****-**-**|星期**|%s|每天|%s|ON|%d|%s" % (minute(k), action, number, subject)

        e2e.write_lines(folder, "Vorlanttask.ini", [task(0, "提醒", 0, "R0"), task(3, "邮件", 1, "M1"),
                                                    task(5, "邮件", 2, "M2"), task(6, "提醒", 3, "R3")])
        e2e.write_lines(folder, "Task1.ini", ["one@example.test", "", "", "first"])
        e2e.write_lines(folder, "Task2.ini", ["two@example.test", "", "", "second"])
        e2e.write_lines(folder, "Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "fromname=Me",
                                                  *server.settings(), "ifauth=0", "winrun=0", "taskco=4"])
        app = e2e.start_program(folder, e2e.faked_clock_env(program, home, offset_file))
        ledger = os.path.join(folder, "Vorlantisrun.ini")

        def ran(number):
            if not os.path.exists(ledger):
                return False
            with open(ledger, "rb") as f:
                return any(line.split(b"|")[1:2] == [str(number).encode()] and not line.endswith(b"|running")
                           for line in f.read().split(b"\r\n") if line)

        e2e.wait_for("the first pass (R0)", lambda: ran(0), 90)

        # Forward to S+5:30, as after a suspend.
        e2e.set_clock(offset_file, start + datetime.timedelta(minutes=5, seconds=30))
        e2e.wait_for("M1 and M2", lambda: len(server.messages()) >= 2, 150)
        # The server has the second mail before the program has its reply and
        # records the run, so the ledger may follow a moment later.
        e2e.wait_for("the ledger to record M1 and M2", lambda: ran(1) and ran(2), 30)

        # Back to S+4:40: the wall clock runs over M2's minute again, on to R3.
        e2e.set_clock(offset_file, start + datetime.timedelta(minutes=4, seconds=40))
        e2e.wait_for("R3", lambda: ran(3), 180)
        messages = server.messages()
        recipients = sorted(m["rcptTo"][0] for m in messages)
        if recipients != ["one@example.test", "two@example.test"]:
            e2e.fail("expected one mail each for M1 and M2, got %s" % recipients)

        app.terminate()
        app.wait(30)
        with open(os.path.join(folder, "Havingtask.ini"), "rb") as f:
            done = [line.decode("gbk").rsplit("|", 1)[1] for line in f.read().split(b"\r\n") if line]
        # Each run once, in the order each ended: a reminder taken by the same
        # pass as the mails (when the jump is seen only after R3's minute) does
        # not wait for them, while the mails go out in their own order.
        if sorted(done) != ["M1", "M2", "R0", "R3"] or done[0] != "R0" or done.index("M1") > done.index("M2"):
            e2e.fail("completed list: %s" % done)
        print("ok: %d mails, runs %s" % (len(messages), done))
        return 0
    finally:
        e2e.kill_program(app)
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

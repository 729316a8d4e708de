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
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

HOST = os.environ.get("E2E_WORKDAY_HOST", "127.0.24.25")
WEEK = [datetime.date(2027, 3, 5) + datetime.timedelta(days=k) for k in range(5)]
WORKDAYS = ["2027-03-05", "2027-03-06", "2027-03-09"]


def main():
    e2e.stop_on_signals()
    program, smtp_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not e2e.has_faketime():
        return e2e.SKIP
    e2e.need_npm_server(smtp_dir)

    work = tempfile.mkdtemp(prefix="vorlantis-workday-")
    server = app = None
    try:
        server = e2e.NpmServer(smtp_dir, HOST, 0, errors_fail=True)
        folder = os.path.join(work, "app")
        e2e.FOLDER[0] = folder
        home = os.path.join(work, "home")
        e2e.install(program, folder, home)
        offset_file = os.path.join(work, "offset")

        e2e.write_lines(folder, "Vorlantisholiday.ini", ["; 测试用的安排", "2027-03-06|班", "2027-03-08|休"])
        e2e.write_lines(folder, "Vorlanttask.ini", ["****-**-**|星期**|09:00|工作日|邮件|ON|0|日报 {日期}",
                                                    "****-**-**|星期**|09:00|每天|提醒|ON|1|marker"])
        e2e.write_lines(folder, "Task0.ini", ["boss@example.test", "", "", "{昨天} 的工作"])
        e2e.write_lines(folder, "Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "fromname=Me",
                                                  *server.settings(), "ifauth=0", "winrun=0", "taskco=2"])

        # Ten seconds to the evaluation, thirty more to the first pass at 09:00.
        e2e.set_clock(offset_file, datetime.datetime(2027, 3, 5, 8, 59, 20))
        app = e2e.start_program(folder, e2e.faked_clock_env(program, home, offset_file))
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
                e2e.set_clock(offset_file, datetime.datetime.combine(day, datetime.time(9, 0, 5)))
            e2e.wait_for("the pass of %s" % day, lambda: marked(day), 90)
        messages = server.messages()

        subjects = sorted(m["subject"] for m in messages)
        if subjects != ["日报 " + d for d in WORKDAYS]:
            e2e.fail("expected one mail on each workday, got %s" % subjects)
        texts = sorted(m["text"].strip() for m in messages)
        expected = sorted((datetime.date.fromisoformat(d) - datetime.timedelta(days=1)).isoformat() + " 的工作"
                          for d in WORKDAYS)
        if texts != expected:
            e2e.fail("texts: %s" % texts)
        app.terminate()
        app.wait(30)
        print("ok: mails on %s" % ", ".join(s.split(" ")[1] for s in subjects))
        return 0
    finally:
        e2e.kill_program(app)
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

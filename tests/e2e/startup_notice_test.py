#!/usr/bin/env python3
"""The real program under libfaketime, started with something to tell at once,
which nobody answers: a reminder due a minute after the start still runs, and
SIGTERM still ends the program within seconds.

Usage: startup_notice_test.py PATH/TO/Vorlantis

Cases, each in its own folder, all at once:
  moved folder: the SMTP password was saved under another key (a notice)
  first start:  no settings file yet (the autostart question is open)
"""
import base64
import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

TASK_AT = datetime.datetime(2030, 3, 5, 10, 0)
# A stop signal is answered at once; this only bounds the wait for a program
# that never ends.
STOP_LIMIT_SECS = 10


def run_case(program, work, name, settings, results):
    folder = os.path.join(work, name)
    home = os.path.join(folder, "home")
    app = None
    try:
        os.makedirs(os.path.join(home, ".config", "vorlantis"))
        # This user's own key: the stored password was sealed under another one.
        key = os.path.join(home, ".config", "vorlantis", "secret.key")
        fd = os.open(key, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
        os.write(fd, os.urandom(32))
        os.close(fd)
        shutil.copy(program, os.path.join(folder, "Vorlantis"))
        e2e.write_lines(folder, "Vorlanttask.ini",
                        ["****-**-**|星期**|%s|每天|提醒|ON|0|开会" % TASK_AT.strftime("%H:%M")])
        if settings:
            e2e.write_lines(folder, "Vorlantis.vlt", settings)
        offset = os.path.join(folder, "offset")
        e2e.set_clock(offset, TASK_AT - datetime.timedelta(seconds=30))
        app = e2e.start_program(folder, e2e.faked_clock_env(program, home, offset))
        ledger = os.path.join(folder, "Vorlantisrun.ini")
        wanted = TASK_AT.strftime("%Y-%m-%d %H:%M|0|reminder").encode()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if os.path.exists(ledger) and wanted in open(ledger, "rb").read():
                break
            if app.poll() is not None:
                raise AssertionError("the program ended by itself (%d)" % app.returncode)
            time.sleep(0.2)
        else:
            raise AssertionError("the reminder did not run while the start-up question or notice was open")
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(STOP_LIMIT_SECS)
        except subprocess.TimeoutExpired:
            raise AssertionError("SIGTERM did not end the program within %d s" % STOP_LIMIT_SECS)
        # The exit steps ran: the completed list holds the run.
        with open(os.path.join(folder, "Havingtask.ini"), "rb") as f:
            if "开会".encode("gbk") not in f.read():
                raise AssertionError("the completed list lacks the reminder")
        results[name] = None
    except Exception as e:
        results[name] = str(e)
    finally:
        e2e.kill_program(app)


def main():
    program = os.path.abspath(sys.argv[1])
    if not e2e.has_faketime():
        return e2e.SKIP
    foreign = "vlt1:" + base64.b64encode(os.urandom(64)).decode()
    cases = {
        "moved-folder": ["[smtpconfig]", "smtphost=127.0.0.1", "username=u", "ifauth=1", "password=" + foreign,
                         "winrun=0"],
        "first-start": None,
    }
    work = tempfile.mkdtemp(prefix="vorlantis-notice-")
    results = {}
    try:
        threads = [threading.Thread(target=run_case, args=(program, work, name, settings, results))
                   for name, settings in cases.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for name in cases:
        print("%-14s %s" % (name, results.get(name) or "ok"))
    return 1 if any(results.get(name) for name in cases) else 0


if __name__ == "__main__":
    sys.exit(main())

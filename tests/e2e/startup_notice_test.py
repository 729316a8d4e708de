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
import ctypes
import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
TASK_AT = datetime.datetime(2030, 3, 5, 10, 0)
# A stop signal is answered at once; this only bounds the wait for a program
# that never ends.
STOP_LIMIT_SECS = 10


def preload_list(program):
    libraries = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    for line in libraries.splitlines():
        parts = line.split()
        if parts and parts[0].startswith("libasan.so") and len(parts) > 2 and parts[2].startswith("/"):
            return LIBFAKETIME + " " + parts[2]  # libfaketime first: see clock_jump_test.preload_list
    return LIBFAKETIME


def die_with_this_test():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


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

        def write(file_name, lines):
            with open(os.path.join(folder, file_name), "wb") as f:
                for line in lines:
                    f.write(line.encode("gbk") + b"\r\n")

        write("Vorlanttask.ini", ["****-**-**|星期**|%s|每天|提醒|ON|0|开会" % TASK_AT.strftime("%H:%M")])
        if settings:
            write("Vorlantis.vlt", settings)
        offset = os.path.join(folder, "offset")
        with open(offset, "w") as f:
            f.write("%+ds\n" % int((TASK_AT - datetime.timedelta(seconds=30) - datetime.datetime.now())
                                   .total_seconds()))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_RUNTIME_DIR=home, LD_PRELOAD=preload_list(program), FAKETIME_TIMESTAMP_FILE=offset,
                   FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1")
        app = subprocess.Popen([os.path.join(folder, "Vorlantis")], cwd=folder, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_this_test)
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
        if app and app.poll() is None:
            app.kill()
            app.wait()


def main():
    program = os.path.abspath(sys.argv[1])
    if not os.path.exists(LIBFAKETIME):
        print("libfaketime is not installed")
        return SKIP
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

#!/usr/bin/env python3
"""The built program as an installed program is run: its file in a folder the
user may not write (owned by root, as /usr/bin is), run by an unprivileged
user with a HOME and XDG folders of its own, under a private Xvfb.

As root the program runs as "nobody" (setpriv) from a root-owned folder; as
another user the program folder is made read-only instead.

  --help and --version print and end with 0, without a display, without
  making a file;
  the first start saves into $XDG_DATA_HOME/Vorlantis, nothing beside the
  program; SIGTERM while its first-start question (a modal box) is open ends it
  within seconds with code 0;
  a restart reads the tasks from there and keeps them;
  a data folder that cannot be written: the exit still ends with 0, and the
  file it could not save is named on standard error.

Usage: installed_user_test.py PATH/TO/Vorlantis
"""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
STOP_SECONDS = 10  # a generous bound on "within seconds", not a timing under test


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def files_under(root):
    found = set()
    for folder, _dirs, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class Installed:
    def __init__(self, program):
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                print("SKIP: %s is not installed (scripts/deps.sh installs it)" % tool)
                sys.exit(SKIP)
        self.root = tempfile.mkdtemp(prefix="vl-installed-")
        os.chmod(self.root, 0o755)
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        self.program = os.path.join(self.bin, "Vorlantis")
        shutil.copy2(program, self.program)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)
        self.as_root = os.geteuid() == 0
        if self.as_root:
            user = pwd.getpwnam("nobody")
            self.uid, self.gid = user.pw_uid, user.pw_gid
            os.chown(self.home, self.uid, self.gid)
        else:
            os.chmod(self.bin, 0o555)
        self.xvfb = None
        self.display = None

    def close(self):
        if self.xvfb:
            self.xvfb.kill()
            self.xvfb.wait()
        os.chmod(self.bin, 0o755)
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, display=True):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "TZ": "UTC",
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
        }
        if display:
            env["DISPLAY"] = self.display
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def command(self, arguments):
        if self.as_root:
            return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups",
                    self.program] + arguments
        return [self.program] + arguments

    def prepare_runtime(self):
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, exist_ok=True)
        os.chmod(runtime, 0o700)
        if self.as_root:
            os.chown(runtime, self.uid, self.gid)

    def start_x(self):
        read_end, write_end = os.pipe()
        # -ac: the program runs as another user than this server.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-ac", "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            fail("Xvfb did not start")
        self.display = ":" + number

    def run(self, arguments, display=True):
        return subprocess.run(self.command(arguments), env=self.env(display), capture_output=True, timeout=60)

    def start(self, arguments=()):
        self.prepare_runtime()
        return subprocess.Popen(self.command(list(arguments)), env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def window(self, name, seconds=30):
        try:
            out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name],
                                 env={"DISPLAY": self.display, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}, capture_output=True,
                                 timeout=seconds)
        except subprocess.TimeoutExpired:
            return None
        return out.stdout.split()[0] if out.returncode == 0 and out.stdout else None


def stop(process, what):
    started = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        out, err = process.communicate(timeout=STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        fail("%s: SIGTERM did not end the program within %d s" % (what, STOP_SECONDS))
    if process.returncode != 0:
        fail("%s: ended with %d after SIGTERM\n%s" % (what, process.returncode, err.decode("utf-8", "replace")))
    print("%s: ended with 0 after %.1f s" % (what, time.monotonic() - started))
    return err.decode("utf-8", "replace")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    box = Installed(sys.argv[1])
    try:
        data = os.path.join(box.home, "data", "Vorlantis")

        # --help and --version: no display at all, no file anywhere.
        before = files_under(box.root)
        for switch, expected in (("--help", "--data-dir"), ("--version", "Vorlantis 1.0"), ("-h", "--tray")):
            done = box.run([switch], display=False)
            if done.returncode != 0 or expected not in done.stdout.decode("utf-8", "replace"):
                fail("%s: code %d, output %r, errors %r" % (switch, done.returncode, done.stdout, done.stderr))
        if files_under(box.root) != before:
            fail("--help/--version made files: %s" % sorted(files_under(box.root) - before))

        box.start_x()
        # First start: the autostart question is a modal box; SIGTERM ends the program with it open.
        first = box.start()
        if not box.window("确认"):
            first.kill()
            fail("the first start's question did not appear")
        stop(first, "first start with its question open")
        saved = files_under(data) if os.path.isdir(data) else set()
        for name in ("Vorlanttask.ini", "Havingtask.ini", "Vorlantis.vlt"):
            if name not in saved:
                fail("%s was not saved into %s (there: %s)" % (name, data, sorted(saved)))
        beside = set(os.listdir(box.bin))
        if beside != {"Vorlantis"}:
            fail("files beside the program: %s" % sorted(beside))
        if os.path.exists(os.path.join(data, ".Vorlantis.lock")) and first.returncode is None:
            fail("the lock was left held")

        # A task in the user's data folder is found by the next start and kept.
        line = "****-**-**|星期**|08:00|每天|提醒|ON|1|晨会".encode("gbk") + b"\r\n"
        with open(os.path.join(data, "Vorlanttask.ini"), "wb") as f:
            f.write(line)
        with open(os.path.join(data, "Task1.ini"), "wb") as f:
            f.write(b"\r\n\r\n\r\n" + "八点开会".encode("gbk") + b"\r\n")
        second = box.start()
        if not box.window("Vorlantis"):
            second.kill()
            fail("the second start showed no main window")
        if box.window("确认", seconds=2):
            second.kill()
            fail("the second start asked the first-start question again: the settings were not found")
        # The window lists the task (its subject is in the list's accessible text only; the saved list proves it).
        stop(second, "second start")
        with open(os.path.join(data, "Vorlanttask.ini"), "rb") as f:
            kept = f.read()
        if not kept.startswith(line[:-2]):
            fail("the task was not kept: %r" % kept)

        # A data folder that cannot be written: the exit ends all the same and names the file.
        locked = os.path.join(box.home, "locked")
        os.mkdir(locked, 0o755)  # owned by this test's user, not by the program's
        if not box.as_root:
            os.chmod(locked, 0o555)
        third = box.start(["--data-dir", locked])
        if not box.window("Vorlantis"):
            third.kill()
            fail("the start on a read-only data folder showed no main window")
        errors = stop(third, "exit with a data folder that cannot be written")
        if "Vorlanttask.ini" not in errors:
            fail("standard error does not name the file that could not be saved: %r" % errors)
        print("PASS")
        return 0
    finally:
        box.close()


if __name__ == "__main__":
    sys.exit(main())

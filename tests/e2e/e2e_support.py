"""What the end-to-end scripts share: the built program started in a data
folder of its own (offscreen, its home and XDG folders inside the test's
temporary folder, under libfaketime where the clock is faked), the npm test
server or a scripted one on loopback, and the waits and failures."""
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
import threading
import time

SKIP = 77
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"

# The data folder of the test's program, once there is one: fail() shows what
# the program had recorded by then.
FOLDER = [None]


def fail(text):
    print("FAIL: " + text)
    for name in ("Vorlantisrun.ini", "Vorlantisresult.ini", "Havingtask.ini", "Vorlantis.vlt"):
        path = os.path.join(FOLDER[0] or "", name)
        if FOLDER[0] and os.path.exists(path):
            with open(path, "rb") as f:
                print("%s:\n%s" % (name, f.read().decode("gbk", "replace")))
    sys.exit(1)


def expect(condition, text):
    if not condition:
        fail(text)


def stop_on_signal(signum, _frame):
    sys.exit(128 + signum)  # unwinds through the callers' clean-up


def stop_on_signals():
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop_on_signal)


def has_faketime():
    """Whether libfaketime is installed (else says so, for a skip)."""
    if os.path.exists(LIBFAKETIME):
        return True
    print("libfaketime is not installed")
    return False


def need_npm_server(smtp_dir):
    if not os.path.isdir(os.path.join(smtp_dir, "node_modules")):
        fail("tests/smtp/node_modules is missing: run `npm ci` in tests/smtp (./test.sh does)")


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


def die_with_this_test():
    # In the child before exec: the program and the server end when this test
    # ends, however it ends. Left running, a program would go on mailing to the
    # next run's server on the same address.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(what, condition, seconds, process=None, describe=None):
    """Polls `condition` until it holds; fails after `seconds`, or at once when
    `process` has ended. `describe` adds what the failure shows."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        if process is not None and process.poll() is not None:
            fail("the program ended while waiting for " + what)
        time.sleep(0.2)
    fail("timed out waiting for " + what + (describe() if describe else ""))


def write_lines(folder, name, lines):
    """A data file as the program keeps it: GBK, CR LF."""
    with open(os.path.join(folder, name), "wb") as f:
        for line in lines:
            f.write(line.encode("gbk") + b"\r\n")


def read_file(folder, name):
    """The bytes of a data file, empty while there is none."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def set_offset(path, seconds):
    """The faked wall clock runs `seconds` off the real one; the offset file is
    replaced by rename, so the program never reads half a file."""
    with open(path + ".new", "w") as f:
        f.write("%+ds\n" % seconds)
    os.rename(path + ".new", path)


def set_clock(path, at):
    """The faked wall clock shows the local time `at` from now on (see set_offset)."""
    set_offset(path, int((at - datetime.datetime.now()).total_seconds()))


def install(program, folder, home):
    """A copy of the program in its data folder, and a home of its own."""
    os.makedirs(folder, exist_ok=True)
    os.makedirs(home)
    shutil.copy(program, os.path.join(folder, "Vorlantis"))


def program_env(home, **extra):
    """The program's environment: offscreen, its home and XDG folders in `home`."""
    return dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                XDG_RUNTIME_DIR=home, **extra)


def faked_clock_env(program, home, offset_file, **extra):
    """program_env with the wall clock faked by `offset_file` (see set_offset);
    the monotonic clock, and with it the program's timers, keeps real time."""
    return program_env(home, LD_PRELOAD=preload_list(program), FAKETIME_TIMESTAMP_FILE=offset_file,
                       FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1", **extra)


def start_program(folder, env):
    """The program installed in `folder`, started there; it ends with this test."""
    return subprocess.Popen([os.path.join(folder, "Vorlantis")], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=die_with_this_test)


def stop_program(process, seconds=30):
    """SIGTERM, and SIGKILL when the program has not ended after `seconds`."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def kill_program(process):
    if process and process.poll() is None:
        process.kill()
        process.wait()


class NpmServer:
    """The npm test server (tests/smtp/server.js) on `host`:`port` (0: a free
    port, then `port` says which); its events are read as they come. An
    "error" event fails the test when `errors_fail`."""

    def __init__(self, smtp_dir, host, port, user="", password="", options=None, errors_fail=False):
        args = ["node", os.path.join(smtp_dir, "server.js"), user, password]
        if options is not None:
            args.append(json.dumps(options))
        self.errors_fail = errors_fail
        self.host = host
        self.proc = subprocess.Popen(args, cwd=smtp_dir, env=dict(os.environ, SMTP_HOST=host, SMTP_PORT=str(port)),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=die_with_this_test)
        self.pending = b""
        self.events = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not self.listening():
            self.read(0.2)
        listening = [e for e in self.events if e.get("event") == "listening"]
        if not listening:
            fail("the SMTP server did not start: %s" % options)
        self.port = listening[0].get("port", port)

    def settings(self):
        """The program's settings lines that send to this server."""
        return ["smtphost=" + self.host, "smtpport=%d" % self.port]

    def listening(self):
        return any(e.get("event") == "listening" for e in self.events)

    def read(self, wait=0.0):
        # Raw reads: a buffered reader would keep lines that select no longer sees.
        fd = self.proc.stdout.fileno()
        while select.select([fd], [], [], wait)[0]:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            self.pending += chunk
            wait = 0.0
        *lines, self.pending = self.pending.split(b"\n")
        for line in lines:
            if not line.strip():
                continue
            event = json.loads(line)
            self.events.append(event)
            if self.errors_fail and event.get("event") == "error":
                fail("server: " + event.get("message", ""))

    def messages(self):
        self.read()
        return [e for e in self.events if e.get("event") == "message"]

    def commands(self):
        self.read()
        return [e["command"] for e in self.events if e.get("event") == "command"]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class ScriptedServer(threading.Thread):
    """An SMTP server written out in the test, on `host` at a free port (`port`
    says which): one session at a time, each given to `session(conn, first)`
    (`first`: the first session since the start), until `stopping`."""

    def __init__(self, host):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind((host, 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.sessions = 0
        self.stopping = False

    def run(self):
        while not self.stopping:
            if not select.select([self.listener], [], [], 0.2)[0]:
                continue
            conn, _ = self.listener.accept()
            self.sessions += 1
            try:
                self.session(conn, self.sessions == 1)
            except OSError:
                pass
            finally:
                conn.close()

    def session(self, conn, first):
        raise NotImplementedError

#!/usr/bin/env python3
"""The real program under libfaketime with two mails and a reminder due in one
minute, in that list order: mail A, reminder B, mail C. A scripted SMTP server
on loopback takes A's whole message and then says nothing.

Usage: silent_server_test.py PATH/TO/Vorlantis

While the server is silent, the reminder has run at its minute (the ledger
and the result file say so), A's run is on disk as handed over and C waits
its turn (nothing of it reaches the server). When the server answers at
last, A is sent and C goes out after it on the same session (the mails of one
pass share it); each run is recorded once.

The server listens on E2E_SMTP_HOST when set (a loopback address), else on
127.0.0.1, at a free port.
"""
import ctypes
import datetime
import os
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
HOST = os.environ.get("E2E_SMTP_HOST", "127.0.0.1")
# The tasks' minute: the program starts 30 s before it (its first pass comes
# just after the minute begins).
TASK_AT = datetime.datetime(2030, 3, 5, 10, 0)


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def preload_list(program):
    # An AddressSanitizer build gets its runtime preloaded after libfaketime.
    libraries = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    for line in libraries.splitlines():
        parts = line.split()
        if parts and parts[0].startswith("libasan.so") and len(parts) > 2 and parts[2].startswith("/"):
            return LIBFAKETIME + " " + parts[2]  # libfaketime first: see clock_jump_test.preload_list
    return LIBFAKETIME


def die_with_this_test():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Server(threading.Thread):
    """SMTP on HOST at a free port. The first session's final "." is answered
    only once `speak` is set; every other reply comes at once. `recipients`
    lists each session's RCPT addresses, `dots` counts the messages that
    arrived whole."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.speak = threading.Event()
        self.stopping = False
        self.recipients = []
        self.dots = 0

    def run(self):
        while not self.stopping:
            if not select.select([self.listener], [], [], 0.2)[0]:
                continue
            conn, _ = self.listener.accept()
            self.recipients.append([])
            try:
                self.session(conn, len(self.recipients) == 1)
            except OSError:
                pass
            finally:
                conn.close()

    def session(self, conn, first):
        conn.sendall(b"220 test ready\r\n")
        buffered = b""
        in_data = False
        while not self.stopping:
            if not select.select([conn], [], [], 0.2)[0]:
                continue
            chunk = conn.recv(65536)
            if not chunk:
                return
            buffered += chunk
            while True:
                if in_data:
                    end = buffered.find(b"\r\n.\r\n")
                    if end < 0:
                        buffered = buffered[-4:]
                        break
                    buffered = buffered[end + 5:]
                    in_data = False
                    self.dots += 1
                    if first:
                        while not self.speak.wait(0.2):
                            if self.stopping:
                                return
                    conn.sendall(b"250 queued\r\n")
                    continue
                if b"\r\n" not in buffered:
                    break
                line, buffered = buffered.split(b"\r\n", 1)
                verb = line[:4].upper()
                if verb == b"RCPT":
                    self.recipients[-1].append(line.split(b":", 1)[1].strip(b" <>").decode())
                    conn.sendall(b"250 ok\r\n")
                elif verb in (b"HELO", b"EHLO", b"MAIL", b"RSET", b"NOOP"):
                    conn.sendall(b"250 ok\r\n")
                elif verb == b"DATA":
                    conn.sendall(b"354 go\r\n")
                    in_data = True
                elif verb == b"QUIT":
                    conn.sendall(b"221 bye\r\n")
                    return
                else:
                    conn.sendall(b"500 what\r\n")


class Program:
    def __init__(self, program, work, port):
        self.folder = os.path.join(work, "data")
        self.home = os.path.join(work, "home")
        os.makedirs(self.folder)
        os.makedirs(self.home)
        shutil.copy(program, os.path.join(self.folder, "Vorlantis"))
        minute = TASK_AT.strftime("%H:%M")
        self.write("Vorlanttask.ini", ["****-**-**|星期**|%s|每天|邮件|ON|0|A" % minute,
                                       "****-**-**|星期**|%s|每天|提醒|ON|1|B" % minute,
                                       "****-**-**|星期**|%s|每天|邮件|ON|2|C" % minute])
        self.write("Task0.ini", ["a@example.test", "", "", "mail A"])
        self.write("Task1.ini", ["", "", "", "reminder B"])
        self.write("Task2.ini", ["c@example.test", "", "", "mail C"])
        self.write("Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "smtphost=" + HOST,
                                     "smtpport=%d" % port, "smtpsecurity=none", "ifauth=0", "winrun=0", "taskco=3"])
        offset = int((TASK_AT - datetime.timedelta(seconds=30) - datetime.datetime.now()).total_seconds())
        with open(os.path.join(self.folder, "offset"), "w") as f:
            f.write("%+ds\n" % offset)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_RUNTIME_DIR=self.home,
                   LD_PRELOAD=preload_list(program), FAKETIME_TIMESTAMP_FILE=os.path.join(self.folder, "offset"),
                   FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1")
        self.proc = subprocess.Popen([os.path.join(self.folder, "Vorlantis")], cwd=self.folder, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=die_with_this_test)

    def write(self, name, lines):
        with open(os.path.join(self.folder, name), "wb") as f:
            for line in lines:
                f.write(line.encode("gbk") + b"\r\n")

    def file(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def ledger(self):
        """Task number -> the ledger's word for its run at TASK_AT."""
        words = {}
        prefix = TASK_AT.strftime("%Y-%m-%d %H:%M|").encode()
        for line in self.file("Vorlantisrun.ini").split(b"\r\n"):
            if line.startswith(prefix):
                fields = line.split(b"|")
                words[int(fields[1])] = fields[2].decode()
        return words

    def results(self):
        """Task number -> (executed at, result) of each record in the result file."""
        found = []
        for line in self.file("Vorlantisresult.ini").split(b"\r\n"):
            fields = line.split(b"|")
            if len(fields) >= 12:
                found.append((int(fields[11]), fields[0].decode(), fields[1].decode()))
        return found

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_for(what, condition, seconds, program):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        if program.proc.poll() is not None:
            fail("the program ended while waiting for " + what)
        time.sleep(0.2)
    fail("timed out waiting for %s\n  ledger: %r\n  results: %r" % (
        what, program.file("Vorlantisrun.ini"), program.file("Vorlantisresult.ini")))


def expect(condition, text):
    if not condition:
        fail(text)


def main():
    program_file = os.path.abspath(sys.argv[1])
    if not os.path.exists(LIBFAKETIME):
        print("libfaketime is not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="vorlantis-silent-")
    server = Server()
    server.start()
    program = None
    try:
        program = Program(program_file, work, server.port)
        wait_for("A's message at the server", lambda: server.dots == 1, 120, program)
        wait_for("the reminder's run", lambda: program.ledger().get(1) == "reminder", 60, program)

        # The server has said nothing to A's "." yet.
        words = program.ledger()
        expect(words.get(0) == "handed", "A's run should be handed over and waiting: %r" % words)
        expect(words.get(2) == "started", "C should wait its turn: %r" % words)
        expect(server.recipients == [["a@example.test"]], "C must not go out before A's outcome: %r" % server.recipients)
        results = program.results()
        expect([r[0] for r in results] == [1], "only the reminder has ended: %r" % results)
        executed = datetime.datetime.strptime(results[0][1], "%Y-%m-%d %H:%M:%S")
        expect(TASK_AT <= executed < TASK_AT + datetime.timedelta(minutes=1),
               "the reminder ran at %s, not in its minute" % executed)
        completed = [l for l in program.file("Havingtask.ini").split(b"\r\n") if l]
        expect(completed == ["****-**-**|星期**|10:00|每天|提醒|ON|1|B".encode("gbk")],
               "completed list: %r" % completed)

        # The server answers at last: A is sent, then C on the same session.
        server.speak.set()
        wait_for("both mails' outcomes", lambda: program.ledger().get(0) == "sent" and program.ledger().get(2) == "sent",
                 60, program)
        expect(server.recipients == [["a@example.test", "c@example.test"]],
               "sessions and their recipients: %r" % server.recipients)
        expect(server.dots == 2, "%d messages arrived" % server.dots)
        results = program.results()
        expect(sorted((r[0], r[2]) for r in results) == [(0, "sent"), (1, "reminder"), (2, "sent")],
               "result file: %r" % results)
        completed = [l for l in program.file("Havingtask.ini").split(b"\r\n") if l]
        expect(len(completed) == 3, "completed list: %r" % completed)
        print("ok")
        return 0
    finally:
        server.stopping = True
        if program:
            program.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

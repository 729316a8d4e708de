#!/usr/bin/env python3
"""The real program under libfaketime, killed (SIGKILL: a crash, a power cut)
while a task's mail is on its way, then started again; a scripted SMTP server
on loopback counts the mails it has accepted.

Usage: crash_restart_test.py PATH/TO/Vorlantis

Each case runs in its own folder with its own server, all at once:
  killed when the server has the MAIL FROM, in the middle of the message, once
  the final "." has arrived (before the reply) and at QUIT; each started again
  in the same minute and two minutes later. Not handed over (MAIL, DATA): the
  mail arrives exactly once. Handed over (".", QUIT): it arrives once and is
  never sent again; the run is recorded as "interrupted".
  A server that closes after every final "." without a reply gets one copy.
"""
import datetime
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

# The task's minute: the program starts 30 s before it (its first pass comes
# 40 s after the start).
TASK_AT = datetime.datetime(2030, 3, 5, 10, 0)


class Server(e2e.ScriptedServer):
    """SMTP on 127.0.0.1, a free port. `pause` names the moment of the first
    session at which `on_pause` is called (the test kills the program there):
    "mail" (MAIL FROM arrived), "data" (the first part of the message
    arrived), "dot" (the final "." arrived), "quit" (QUIT arrived), or None.
    With `silent_after_dot` every session is closed when its "." arrives,
    without a reply. `accepted` counts the messages that arrived whole."""

    def __init__(self, pause, on_pause, silent_after_dot=False):
        super().__init__("127.0.0.1")
        self.pause, self.on_pause, self.silent_after_dot = pause, on_pause, silent_after_dot
        self.accepted = 0

    def paused(self, conn, first, moment):
        if first and self.pause == moment:
            self.on_pause()
            return True
        return False

    def session(self, conn, first):
        conn.sendall(b"220 test ready\r\n")
        buffered = b""
        in_data = False
        while True:
            ready = select.select([conn], [], [], 120)[0]
            if not ready:
                return
            chunk = conn.recv(65536)
            if not chunk:
                return
            buffered += chunk
            if in_data:
                if self.paused(conn, first, "data"):
                    return
                end = buffered.find(b"\r\n.\r\n")
                if end < 0:
                    buffered = buffered[-4:]
                    continue
                buffered = buffered[end + 5:]
                in_data = False
                self.accepted += 1
                if self.silent_after_dot or self.paused(conn, first, "dot"):
                    return
                conn.sendall(b"250 queued\r\n")
            while b"\r\n" in buffered and not in_data:
                line, buffered = buffered.split(b"\r\n", 1)
                verb = line[:4].upper()
                if verb in (b"HELO", b"EHLO", b"RCPT"):
                    conn.sendall(b"250 ok\r\n")
                elif verb == b"MAIL":
                    if self.paused(conn, first, "mail"):
                        return
                    conn.sendall(b"250 ok\r\n")
                elif verb == b"DATA":
                    conn.sendall(b"354 go\r\n")
                    in_data = True
                    # What follows in this chunk is the message.
                    if buffered:
                        if self.paused(conn, first, "data"):
                            return
                        end = buffered.find(b"\r\n.\r\n")
                        if end >= 0:
                            buffered = buffered[end + 5:]
                            in_data = False
                            self.accepted += 1
                            if self.silent_after_dot or self.paused(conn, first, "dot"):
                                return
                            conn.sendall(b"250 queued\r\n")
                elif verb == b"QUIT":
                    if self.paused(conn, first, "quit"):
                        return
                    conn.sendall(b"221 bye\r\n")
                    return
                else:
                    conn.sendall(b"500 what\r\n")


class Case:
    def __init__(self, program, work, name, pause, later, silent_after_dot=False):
        self.program, self.name, self.pause, self.later = program, name, pause, later
        self.silent_after_dot = silent_after_dot
        self.folder = os.path.join(work, name)
        self.home = os.path.join(self.folder, "home")
        self.app = None
        self.error = None
        self.killed = threading.Event()
        self.server = Server(pause, self.kill, silent_after_dot)

    def kill(self):
        e2e.kill_program(self.app)
        self.killed.set()

    def write(self, name, lines):
        e2e.write_lines(self.folder, name, lines)

    def set_clock(self, at):
        self.set_offset(int((at - datetime.datetime.now()).total_seconds()))

    def set_offset(self, offset):
        self.offset = offset
        e2e.set_offset(os.path.join(self.folder, "offset"), offset)

    def start_program(self):
        offset = os.path.join(self.folder, "offset")
        self.app = e2e.start_program(self.folder, e2e.faked_clock_env(self.program, self.home, offset))

    def file(self, name):
        return e2e.read_file(self.folder, name)

    def word(self):
        """The ledger's word for the task's run."""
        for line in self.file("Vorlantisrun.ini").split(b"\r\n"):
            if line.startswith(TASK_AT.strftime("%Y-%m-%d %H:%M|0|").encode()):
                return line.split(b"|")[2].decode()
        return None

    def wait_for(self, what, condition, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.2)
        raise AssertionError("timed out waiting for " + what)

    def run(self):
        try:
            self.check()
        except Exception as e:  # reported with the case's name and files
            self.error = "%s: %s\n  ledger: %r\n  results: %r" % (
                self.name, e, self.file("Vorlantisrun.ini"), self.file("Vorlantisresult.ini"))
        finally:
            e2e.kill_program(self.app)
            self.server.stopping = True

    def check(self):
        e2e.install(self.program, self.folder, self.home)
        self.server.start()
        self.write("Vorlanttask.ini", ["****-**-**|星期**|%s|每天|邮件|ON|0|报告" % TASK_AT.strftime("%H:%M")])
        # A message long enough that it cannot all be on its way before the
        # server has read its first part.
        self.write("Task0.ini", ["one@example.test", "", ""] + ["line %06d " % i + "x" * 90 for i in range(40000)])
        self.write("Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "smtphost=127.0.0.1",
                                     "smtpport=%d" % self.server.port, "smtpsecurity=none", "ifauth=0", "winrun=0",
                                     "taskco=1"])
        self.set_clock(TASK_AT - datetime.timedelta(seconds=30))
        self.start_program()
        if self.silent_after_dot:
            self.wait_for("the run's outcome", lambda: self.word() == "interrupted", 120)
            # Past every time a retry would have come.
            self.set_clock(TASK_AT + datetime.timedelta(minutes=25))
            # The clock watch sees the jump within seconds and runs a pass,
            # which would take up any retry.
            time.sleep(15)
            if self.server.sessions != 1:
                raise AssertionError("%d sessions" % self.server.sessions)
            self.app.terminate()
            self.app.wait(30)
        else:
            self.wait_for("the kill", self.killed.is_set, 120)
            # The ledger holds how far the run got. At QUIT the server's reply
            # to the "." has come: the run was settled as sent before the
            # session ended (it is held a moment for a next mail).
            handed = self.pause == "dot"
            want = "handed" if handed else "sent" if self.pause == "quit" else "started"
            if self.word() != want:
                raise AssertionError("after the kill the ledger says %r" % self.word())
            if self.later:
                self.set_offset(self.offset + 120)
            self.start_program()
            final = "interrupted" if handed else "sent"
            self.wait_for("the run's outcome " + final, lambda: self.word() == final, 120)
            # What is counted below is on disk already; how the program ends
            # is the start-up notice test's to prove.
            self.app.terminate()
            try:
                self.app.wait(60)
            except subprocess.TimeoutExpired:
                print("%s: the program was still running 60 s after SIGTERM" % self.name)
            if handed and b"|interrupted|" not in self.file("Vorlantisresult.ini"):
                raise AssertionError("the result file does not say interrupted")
            completed = [l for l in self.file("Havingtask.ini").split(b"\r\n") if l]
            if len(completed) != 1:
                raise AssertionError("completed list: %r" % completed)
        if self.server.accepted != 1:
            raise AssertionError("the server accepted %d copies" % self.server.accepted)


def main():
    program = os.path.abspath(sys.argv[1])
    if not e2e.has_faketime():
        return e2e.SKIP
    work = tempfile.mkdtemp(prefix="vorlantis-crash-")
    try:
        cases = [Case(program, work, "%s-%s" % (pause, "later" if later else "same"), pause, later)
                 for pause in ("mail", "data", "dot", "quit") for later in (False, True)]
        cases.append(Case(program, work, "silent-after-dot", None, False, silent_after_dot=True))
        threads = [threading.Thread(target=case.run) for case in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        failed = [case.error for case in cases if case.error]
        for case in cases:
            print("%-18s %s" % (case.name, "FAIL" if case.error else "ok"))
        if failed:
            print("\n".join(failed))
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

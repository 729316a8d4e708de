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
import datetime
import os
import select
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

HOST = os.environ.get("E2E_SMTP_HOST", "127.0.0.1")
# The tasks' minute: the program starts 30 s before it (its first pass comes
# just after the minute begins).
TASK_AT = datetime.datetime(2030, 3, 5, 10, 0)


class Server(e2e.ScriptedServer):
    """SMTP on HOST at a free port. The first session's final "." is answered
    only once `speak` is set; every other reply comes at once. `recipients`
    lists each session's RCPT addresses, `dots` counts the messages that
    arrived whole."""

    def __init__(self):
        super().__init__(HOST)
        self.speak = threading.Event()
        self.recipients = []
        self.dots = 0

    def session(self, conn, first):
        self.recipients.append([])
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
        e2e.install(program, self.folder, self.home)
        minute = TASK_AT.strftime("%H:%M")
        self.write("Vorlanttask.ini", ["****-**-**|星期**|%s|每天|邮件|ON|0|A" % minute,
                                       "****-**-**|星期**|%s|每天|提醒|ON|1|B" % minute,
                                       "****-**-**|星期**|%s|每天|邮件|ON|2|C" % minute])
        self.write("Task0.ini", ["a@example.test", "", "", "mail A"])
        self.write("Task1.ini", ["", "", "", "reminder B"])
        self.write("Task2.ini", ["c@example.test", "", "", "mail C"])
        self.write("Vorlantis.vlt", ["[smtpconfig]", "frommail=me@example.test", "smtphost=" + HOST,
                                     "smtpport=%d" % port, "smtpsecurity=none", "ifauth=0", "winrun=0", "taskco=3"])
        offset = os.path.join(self.folder, "offset")
        e2e.set_clock(offset, TASK_AT - datetime.timedelta(seconds=30))
        self.proc = e2e.start_program(self.folder, e2e.faked_clock_env(program, self.home, offset))

    def write(self, name, lines):
        e2e.write_lines(self.folder, name, lines)

    def file(self, name):
        return e2e.read_file(self.folder, name)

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
        e2e.stop_program(self.proc)


def wait_for(what, condition, seconds, program):
    e2e.wait_for(what, condition, seconds, program.proc, lambda: "\n  ledger: %r\n  results: %r" % (
        program.file("Vorlantisrun.ini"), program.file("Vorlantisresult.ini")))


def main():
    program_file = os.path.abspath(sys.argv[1])
    if not e2e.has_faketime():
        return e2e.SKIP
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
        e2e.expect(words.get(0) == "handed", "A's run should be handed over and waiting: %r" % words)
        e2e.expect(words.get(2) == "started", "C should wait its turn: %r" % words)
        e2e.expect(server.recipients == [["a@example.test"]], "C must not go out before A's outcome: %r" % server.recipients)
        results = program.results()
        e2e.expect([r[0] for r in results] == [1], "only the reminder has ended: %r" % results)
        executed = datetime.datetime.strptime(results[0][1], "%Y-%m-%d %H:%M:%S")
        e2e.expect(TASK_AT <= executed < TASK_AT + datetime.timedelta(minutes=1),
               "the reminder ran at %s, not in its minute" % executed)
        completed = [l for l in program.file("Havingtask.ini").split(b"\r\n") if l]
        e2e.expect(completed == ["****-**-**|星期**|10:00|每天|提醒|ON|1|B".encode("gbk")],
               "completed list: %r" % completed)

        # The server answers at last: A is sent, then C on the same session.
        server.speak.set()
        wait_for("both mails' outcomes", lambda: program.ledger().get(0) == "sent" and program.ledger().get(2) == "sent",
                 60, program)
        e2e.expect(server.recipients == [["a@example.test", "c@example.test"]],
               "sessions and their recipients: %r" % server.recipients)
        e2e.expect(server.dots == 2, "%d messages arrived" % server.dots)
        results = program.results()
        e2e.expect(sorted((r[0], r[2]) for r in results) == [(0, "sent"), (1, "reminder"), (2, "sent")],
               "result file: %r" % results)
        completed = [l for l in program.file("Havingtask.ini").split(b"\r\n") if l]
        e2e.expect(len(completed) == 3, "completed list: %r" % completed)
        print("ok")
        return 0
    finally:
        server.stopping = True
        if program:
            program.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

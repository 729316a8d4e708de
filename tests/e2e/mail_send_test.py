#!/usr/bin/env python3
"""The built program sends its task mails, each program with its own data
folder and its own npm test server on 127.0.0.1; what arrives is read back with
Python's email parser, and how each run ended is read back from
Vorlantisresult.ini (GBK).

Usage: mail_send_test.py PATH/TO/Vorlantis PATH/TO/tests/smtp

Every task is due at the minute the programs start, so all of a program's
mails go out in its first pass. The programs run side by side:
  tls      STARTTLS with a certificate of a CA made here: Chinese texts and
           attachment names read back, recipients refused with 550 and 450
           (the 450 ones get the mail alone a minute later), a device, a named
           pipe and a folder as attachment refused before connecting
  size     a server that announces SIZE 4000: a larger mail fails before DATA
  implicit "自动" against a server that speaks TLS from the first byte: silent
           in plain text, it gets the mail over TLS on a second connection
  badname  a certificate for another name: its text is GBK in the result file
  shrink   a large attachment cut short while the server holds the message
           back: the run fails for now (451) and the server never gets the
           message whole
"""
import base64
import email
import email.policy
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

USER, PASSWORD = "sender@example.test", "pw"


def start_server(smtp_dir, options):
    return e2e.NpmServer(smtp_dir, "127.0.0.1", 0, USER, PASSWORD, options)


class Program:
    def __init__(self, work, name, program, settings, tasks):
        """tasks: (number, subject, recipients, cc, attachment, lines)"""
        self.folder = os.path.join(work, name)
        home = os.path.join(work, name + "-home")
        e2e.install(program, self.folder, home)
        minute = time.strftime("%H:%M")
        entries = []
        for number, subject, recipients, cc, attachment, lines in tasks:
            entries.append("****-**-**|星期**|%s|每天|邮件|ON|%d|%s" % (minute, number, subject))
            self.write("Task%d.ini" % number, [recipients, cc, attachment] + lines)
        self.write("Vorlanttask.ini", entries)
        self.write("Vorlantis.vlt", ["[smtpconfig]", "frommail=" + USER, "fromname=发信人", "ifauth=0", "winrun=0",
                                     "catchup=10", "taskco=%d" % (max(t[0] for t in tasks) + 1)] + settings)
        self.proc = e2e.start_program(self.folder, e2e.program_env(home, LANG="C.UTF-8"))

    def write(self, name, lines):
        e2e.write_lines(self.folder, name, lines)

    def results(self):
        """Task number -> (result, attempts, code, reason bytes) of its latest record."""
        found = {}
        for line in e2e.read_file(self.folder, "Vorlantisresult.ini").split(b"\r\n"):
            fields = line.split(b"|")
            if len(fields) >= 12:
                found[int(fields[11])] = (fields[1].decode(), int(fields[2]), int(fields[3]), fields[4])
        return found

    def stop(self):
        e2e.stop_program(self.proc)


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, capture_output=True)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
        "-subj", "/CN=Vorlantis Test CA")
    for name, san in (("server", "DNS:localhost,IP:127.0.0.1"), ("other", "DNS:other.example.test")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
            "/CN=" + name)
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("subjectAltName=" + san + "\n")
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            name + ".pem", "-days", "30", "-extfile", name + ".ext")


def main():
    e2e.stop_on_signals()
    program, smtp_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    e2e.need_npm_server(smtp_dir)
    if shutil.which("openssl") is None:
        print("openssl is missing")
        return e2e.SKIP

    work = tempfile.mkdtemp(prefix="vorlantis-mail-e2e-")
    servers, programs = [], []
    try:
        certs = os.path.join(work, "certs")
        os.makedirs(certs)
        make_certificates(certs)
        files = os.path.join(work, "files")
        chinese_folder = os.path.join(files, "资料 2024")
        os.makedirs(chinese_folder)
        content = bytes(range(256)) * 40
        first = os.path.join(chinese_folder, "报告 (第1版) [终稿].txt")
        second = os.path.join(files, "季度报告 2024（终版）.txt")
        for path in (first, second):
            with open(path, "wb") as f:
                f.write(content)
        fifo = os.path.join(files, "管道")
        os.mkfifo(fifo)

        # Every task is due at the programs' start minute: not too close to its end.
        if time.localtime().tm_sec >= 45:
            time.sleep(61 - time.localtime().tm_sec)
        tls_server = start_server(smtp_dir, {"tls": "starttls", "key": os.path.join(certs, "server.key"),
                                             "cert": os.path.join(certs, "server.pem")})
        size_server = start_server(smtp_dir, {"size": 4000})
        implicit_server = start_server(smtp_dir, {"tls": "implicit", "key": os.path.join(certs, "server.key"),
                                                  "cert": os.path.join(certs, "server.pem")})
        badname_server = start_server(smtp_dir, {"tls": "starttls", "key": os.path.join(certs, "other.key"),
                                                 "cert": os.path.join(certs, "other.pem")})
        shrink_server = start_server(smtp_dir, {"holdData": True})
        servers = [tls_server, size_server, implicit_server, badname_server, shrink_server]

        def settings(server, host, security):
            return ["smtphost=" + host, "smtpport=%d" % server.port, "smtpsecurity=" + security,
                    "smtpcafile=" + os.path.join(certs, "ca.pem")]

        body = ["您好：", "附件是本周的报告。", ".以点开头的一行"]
        tls = Program(work, "tls", program, settings(tls_server, "localhost", "starttls"), [
            (1, "周报：第1版", "张三 <zhang@example.test>", "copy@example.test", first, body),
            (2, "季度报告", "li@example.test", "", second, ["见附件"]),
            (3, "550 for one of three", "u1@example.test; nobody-refused@example.test, u2@example.test", "", "",
             ["x"]),
            (4, "550 for the copy", "u3@example.test", "cc-refused@example.test", "", ["x"]),
            (5, "450 for one of three", "u4@example.test, later1@example.test, u5@example.test", "", "", ["x"]),
            (6, "450 for the copy", "u6@example.test", "later2@example.test", "", ["x"]),
            (7, "device", "d@example.test", "", "/dev/zero", ["x"]),
            (8, "fifo", "f@example.test", "", fifo, ["x"]),
            (9, "folder", "g@example.test", "", chinese_folder, ["x"]),
        ])
        big = os.path.join(files, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(6000))
        size = Program(work, "size", program, settings(size_server, "127.0.0.1", "none"), [
            (1, "too big", "s1@example.test", "", big, ["x"]),
            (2, "small", "s2@example.test", "", "", ["small"]),
        ])
        implicit = Program(work, "implicit", program, settings(implicit_server, "localhost", "auto"), [
            (1, "auto", "i@example.test", "", "", ["x"]),
        ])
        badname = Program(work, "badname", program, settings(badname_server, "127.0.0.1", "starttls"), [
            (1, "bad name", "b@example.test", "", "", ["x"]),
        ])
        shrinking = os.path.join(files, "shrinking.bin")
        with open(shrinking, "wb") as f:
            f.write(os.urandom(40 * 1000 * 1000))
        shrink = Program(work, "shrink", program, settings(shrink_server, "127.0.0.1", "none"), [
            (1, "cut short", "c@example.test", "", shrinking, ["x"]),
        ])
        programs = [tls, size, implicit, badname, shrink]
        cut = False
        shrink_seen = None

        def settled(prog, expected):
            results = prog.results()
            return all(n in results and results[n][:2] == want for n, want in expected.items())

        want_tls = {1: ("sent", 1), 2: ("sent", 1), 3: ("partial", 1), 4: ("partial", 1), 5: ("sent", 2),
                    6: ("sent", 2), 7: ("failed", 1), 8: ("failed", 1), 9: ("failed", 1)}
        want_size = {1: ("failed", 1), 2: ("sent", 1)}
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            # shrink: once the message is under way and held back, the file is
            # cut short and the server takes the rest.
            if not cut and any(e.get("event") == "data" for e in shrink_server.events):
                os.truncate(shrinking, 1000)
                shrink_server.proc.stdin.write(b"resume\n")
                shrink_server.proc.stdin.flush()
                cut = True
            if shrink_seen is None and settled(shrink, {1: ("retrying", 1)}):
                # Seen before its retry a minute later, which sends the file
                # as it is now; the program is stopped before that.
                shrink.stop()
                time.sleep(1)
                shrink_server.read()
                shrink_seen = (shrink.results()[1], list(shrink_server.events))
            if (settled(tls, want_tls) and settled(size, want_size) and settled(implicit, {1: ("sent", 1)})
                    and settled(badname, {1: ("failed", 1)}) and shrink_seen is not None):
                break
            for s in servers:
                s.read()
            time.sleep(0.2 if not cut else 1)
        else:
            e2e.fail("not every run settled: tls %s, size %s, implicit %s, badname %s, shrink %s (cut: %s)" %
                 (tls.results(), size.results(), implicit.results(), badname.results(), shrink.results(), cut))

        # --- tls: what arrived, read back with Python's email parser.
        messages = tls_server.messages()
        by_subject = {}
        for m in messages:
            parsed = email.message_from_bytes(base64.b64decode(m["raw"]), policy=email.policy.default)
            by_subject.setdefault(str(parsed["subject"]), []).append((m, parsed))
            e2e.expect(m["secure"], "a mail went out without TLS")
        m, parsed = by_subject["周报：第1版"][0]
        e2e.expect(parsed["from"].addresses[0].display_name == "发信人", "From: %s" % parsed["from"])
        e2e.expect(parsed["to"].addresses[0].display_name == "张三", "To: %s" % parsed["to"])
        e2e.expect(m["rcptTo"] == ["zhang@example.test", "copy@example.test"], "envelope %s" % m["rcptTo"])
        text = parsed.get_body(("plain",)).get_content()
        e2e.expect(text.replace("\r\n", "\n") == "\n".join(body) + "\n", "text %r" % text)
        for subject, path in (("周报：第1版", first), ("季度报告", second)):
            attachments = list(by_subject[subject][0][1].iter_attachments())
            e2e.expect(len(attachments) == 1, "%s: %d attachments" % (subject, len(attachments)))
            e2e.expect(attachments[0].get_filename() == os.path.basename(path),
                   "%s: file name %r" % (subject, attachments[0].get_filename()))
            e2e.expect(attachments[0].get_payload(decode=True) == content, "%s: attachment content differs" % subject)
        results = tls.results()
        for number, subject, refused, got in ((3, "550 for one of three", "nobody-refused@example.test",
                                              ["u1@example.test", "u2@example.test"]),
                                             (4, "550 for the copy", "cc-refused@example.test", ["u3@example.test"])):
            reason = results[number][3].decode("gbk")
            e2e.expect(refused in reason and "550" in reason, "run %d: reason %r" % (number, reason))
            envelopes = [x[0]["rcptTo"] for x in by_subject[subject]]
            e2e.expect(envelopes == [got], "run %d: envelopes %s" % (number, envelopes))
        for subject, first_envelope, retried in (
                ("450 for one of three", ["u4@example.test", "u5@example.test"], "later1@example.test"),
                ("450 for the copy", ["u6@example.test"], "later2@example.test")):
            envelopes = [x[0]["rcptTo"] for x in by_subject[subject]]
            e2e.expect(envelopes == [first_envelope, [retried]], "%s: envelopes %s" % (subject, envelopes))
            # The retry carries the same header: the message as the others had it.
            e2e.expect(str(by_subject[subject][1][1]["to"]) == str(by_subject[subject][0][1]["to"]), subject)
        for number, name in ((7, "/dev/zero"), (8, fifo), (9, chinese_folder)):
            reason = results[number][3].decode("gbk")
            e2e.expect(name in reason and "不是普通文件" in reason, "run %d: reason %r" % (number, reason))
        for address in ("d@example.test", "f@example.test", "g@example.test"):
            e2e.expect(not any(address in m["rcptTo"] for m in messages), "%s got a mail" % address)

        # --- size: the larger mail never reached DATA; the smaller carried SIZE=.
        result = size.results()[1]
        reason = result[3].decode("gbk")
        e2e.expect(result[2] == 552 and "4000" in reason and "上限" in reason, "size: %s %r" % (result[:3], reason))
        sized = size_server.messages()
        e2e.expect(len(sized) == 1 and sized[0]["rcptTo"] == ["s2@example.test"], "size: %s" %
               [x["rcptTo"] for x in sized])
        announced = int(sized[0]["mailFromArgs"].get("SIZE", "0"))
        e2e.expect(sized[0]["size"] * 0.9 <= announced <= sized[0]["size"] * 1.1,
               "SIZE=%d for %d bytes" % (announced, sized[0]["size"]))
        e2e.expect(size_server.commands().count("DATA") == 1, "size: DATA for the mail over the limit")

        # --- implicit: sent over TLS once the plain connection stayed silent.
        delivered = implicit_server.messages()
        e2e.expect(len(delivered) == 1 and delivered[0]["secure"] and delivered[0]["rcptTo"] == ["i@example.test"],
               "implicit: %s" % [(x["rcptTo"], x["secure"]) for x in delivered])

        # --- badname: the TLS failure's text is GBK, never UTF-8 put into GBK.
        raw = badname.results()[1][3]
        reason = raw.decode("gbk")  # strict: fails on bytes that are no GBK
        e2e.expect("证书不属于" in reason, "badname: reason %r" % reason)
        if any(b >= 0x80 for b in raw):
            try:
                raw.decode("utf-8")
                e2e.fail("badname: the reason is UTF-8: %r" % reason)
            except UnicodeDecodeError:
                pass
        # --- shrink: the cut send failed for now, and nothing whole arrived.
        result, events = shrink_seen
        e2e.expect(cut, "shrink: the message was never held back")
        e2e.expect(result[2] == 451, "shrink: %s %r" % (result[:3], result[3].decode("gbk")))
        e2e.expect(not any(e.get("event") == "message" for e in events), "shrink: the server got a message whole")
        e2e.expect(any(e.get("event") == "incomplete" for e in events), "shrink: the server saw no message cut off")
        print("ok: %d + %d mails" % (len(messages), len(sized)))
        return 0
    finally:
        for p in programs:
            p.stop()
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The real program while the system's time zone changes under it, as
`timedatectl set-timezone` changes it: /etc/localtime is replaced by a new
symbolic link. The test runs in a mount namespace of its own (unshare -m) with
an overlay over /etc whose writes go to a temporary folder, so the machine's
zone is never touched. The program runs under libfaketime, twenty times faster
than real time, with TZ unset: it reads the zone from /etc/localtime as a
desktop program does.

Usage: zone_change_test.py PATH/TO/Vorlantis

Daily reminders at 23:50, 23:55, 00:00, 00:05, 00:10, 00:15 and 00:20. The
program starts at 23:48 on 2024-05-16 in Asia/Kolkata (UTC+5:30).
  - Once 23:50 has run, the zone becomes Asia/Kathmandu (UTC+5:45): the clock
    shows 00:05 of the next day. 23:55, 00:00 and 00:05, which the change
    skipped, are late by less than the catch-up window and run at once;
    00:10 runs on time.
  - Once 00:10 has run, the zone is Asia/Kolkata again: the clock shows 23:55
    of the first day. 23:55 to 00:10 come round again and must not run a
    second time; 00:15 and 00:20, never reached before, run on time.
Each reminder runs exactly once: one ledger line, one outcome, one completed
line each, none before its local time in the zone of the moment (the test
follows the faked clock to tell the zones' 00:15 apart).
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zoneinfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

INSIDE = "VL_ZONE_TEST_INSIDE"
ZONES = "/usr/share/zoneinfo"
LOCALTIME = "/etc/localtime"
TIMES = ["23:50", "23:55", "00:00", "00:05", "00:10", "00:15", "00:20"]
FIRST_DAY = datetime.date(2024, 5, 16)
RATE = 20


def due_of(time_text):
    """The local date and minute a reminder at `time_text` runs for."""
    day = FIRST_DAY if time_text >= "12:00" else FIRST_DAY + datetime.timedelta(days=1)
    return "%s %s" % (day.isoformat(), time_text)


def set_zone(name):
    # As the system's tools do it: a new link, renamed over the old one.
    path = os.path.join(ZONES, name)
    if not os.path.exists(path):
        e2e.fail("zone data missing: " + path)
    os.symlink(path, LOCALTIME + ".vl-new")
    os.rename(LOCALTIME + ".vl-new", LOCALTIME)


def enter_namespace(program):
    """Runs this test again inside a mount namespace of its own."""
    if not shutil.which("unshare"):
        print("unshare is not installed")
        return e2e.SKIP
    # As root a plain mount namespace; otherwise a user namespace maps us to root in it.
    flags = ["-m"] if os.geteuid() == 0 else ["-r", "-m"]
    probe = subprocess.run(["unshare", *flags, "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        print("no mount namespace here: %s" % probe.stderr.decode(errors="replace").strip())
        return e2e.SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(["unshare", *flags, "--propagation", "private", sys.executable, os.path.abspath(__file__),
                           program], env=env).returncode


def private_etc(work):
    """An overlay over /etc: what the test writes there lands in `work`."""
    scratch = os.path.join(work, "etc-overlay")
    os.makedirs(scratch)
    # The overlay's upper folder must be on a file system that supports it.
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", scratch], check=True)
    os.makedirs(os.path.join(scratch, "upper"))
    os.makedirs(os.path.join(scratch, "work"))
    result = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                             "lowerdir=/etc,upperdir=%s/upper,workdir=%s/work" % (scratch, scratch), "/etc"],
                            capture_output=True)
    if result.returncode != 0:
        print("cannot put an overlay over /etc: %s" % result.stderr.decode(errors="replace").strip())
        return False
    return True


def read_lines(path, encoding="ascii"):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [line.decode(encoding) for line in f.read().split(b"\r\n") if line]


def main():
    e2e.stop_on_signals()
    program = os.path.abspath(sys.argv[1])
    if not e2e.has_faketime():
        return e2e.SKIP
    if not os.environ.get(INSIDE):
        return enter_namespace(program)

    work = tempfile.mkdtemp(prefix="vorlantis-zone-")
    app = None
    try:
        if not private_etc(work):
            return e2e.SKIP
        set_zone("Asia/Kolkata")
        folder = os.path.join(work, "app")
        e2e.FOLDER[0] = folder
        home = os.path.join(work, "home")
        e2e.install(program, folder, home)
        e2e.write_lines(folder, "Vorlanttask.ini", ["****-**-**|星期**|%s|每天|提醒|ON|%d|%s" %
                                                    (t, k, t.replace(":", "")) for k, t in enumerate(TIMES)])
        e2e.write_lines(folder, "Vorlantis.vlt",
                        ["[smtpconfig]", "frommail=me@example.test", "winrun=0", "taskco=%d" % len(TIMES)])

        start = datetime.datetime(2024, 5, 16, 23, 48, tzinfo=zoneinfo.ZoneInfo("Asia/Kolkata"))
        app_env = e2e.program_env(home, LD_PRELOAD=e2e.preload_list(program), FAKETIME_FMT="%s",
                                  FAKETIME="@%d x%d" % (start.timestamp(), RATE))
        app_env.pop("TZ", None)
        app_env.pop(INSIDE, None)
        spawned = time.monotonic()
        app = e2e.start_program(folder, app_env)
        ledger = os.path.join(folder, "Vorlantisrun.ini")
        zone = ["Asia/Kolkata"]
        seen = {}  # time text -> (the faked instant the test saw its run, the zone then)

        def look(time_text):
            # The program's faked clock, near enough: it started with the program.
            instant = start + datetime.timedelta(seconds=(time.monotonic() - spawned) * RATE)
            lines = read_lines(ledger)
            for k, t in enumerate(TIMES):
                if t not in seen and any(line.startswith("%s|%d|" % (due_of(t), k)) for line in lines):
                    seen[t] = (instant, zone[0])
            return time_text in seen

        changed_at = []  # the faked instants of the changes, as the test follows the clock

        def change_zone(name):
            set_zone(name)
            zone[0] = name
            changed_at.append(start + datetime.timedelta(seconds=(time.monotonic() - spawned) * RATE))

        e2e.wait_for("23:50 in Asia/Kolkata", lambda: look("23:50"), 120)
        change_zone("Asia/Kathmandu")
        e2e.wait_for("00:10 in Asia/Kathmandu", lambda: look("00:10"), 120)
        change_zone("Asia/Kolkata")
        e2e.wait_for("00:20 in Asia/Kolkata", lambda: look("00:20"), 180)
        app.terminate()
        app.wait(30)
        for t in TIMES:
            instant, name = seen[t]
            due = datetime.datetime.fromisoformat(due_of(t)).replace(tzinfo=zoneinfo.ZoneInfo(name))
            # Never before its local time in the zone of the moment; a program
            # that missed the change would run 00:15 and 00:20 a quarter of an
            # hour early. The slack covers the estimate of the faked clock.
            if instant < due - datetime.timedelta(seconds=30):
                e2e.fail("%s ran at %s, before its local time in %s" % (t, instant.astimezone(due.tzinfo), name))

        runs = [line for line in read_lines(ledger) if "|reminder" in line]
        expected = ["%s|%d|reminder" % (due_of(t), k) for k, t in enumerate(TIMES)]
        if sorted(runs) != sorted(expected):
            e2e.fail("ledger: %s" % runs)
        outcomes = read_lines(os.path.join(folder, "Vorlantisresult.ini"), "gbk")
        ran_at = {}
        for line in outcomes:
            fields = line.split("|")
            subject = fields[-1]
            if subject in ran_at:
                e2e.fail("%s ran twice: %s" % (subject, outcomes))
            ran_at[subject] = fields[0]
        for t in TIMES:
            subject = t.replace(":", "")
            if subject not in ran_at:
                e2e.fail("%s never ran: %s" % (t, outcomes))
            # Never before its local time (the outcome's time is local too).
            if ran_at[subject] < due_of(t):
                e2e.fail("%s ran early, at %s" % (t, ran_at[subject]))
        # The minutes the first change skipped ran as soon as it was told: in
        # the minute it came (a few faked seconds after 00:05), not only when
        # the program woke for the next minute.
        told = changed_at[0].astimezone(zoneinfo.ZoneInfo("Asia/Kathmandu")).strftime("%Y-%m-%d %H:%M")
        for t in ("23:55", "00:00", "00:05"):
            if ran_at[t.replace(":", "")][:16] != told:
                e2e.fail("%s ran at %s, not in the minute of the change (%s)" % (t, ran_at[t.replace(":", "")], told))
        done = [line.rsplit("|", 1)[1] for line in read_lines(os.path.join(folder, "Havingtask.ini"), "gbk")]
        # The skipped minutes ran at once after the change, before 00:10.
        if done != [t.replace(":", "") for t in TIMES]:
            e2e.fail("completed list: %s" % done)
        print("ok: each reminder once, at %s" % ", ".join("%s@%s" % (s, ran_at[s][11:16]) for s in done))
        return 0
    finally:
        e2e.kill_program(app)
        subprocess.run(["umount", "-l", "/etc"], capture_output=True)
        subprocess.run(["umount", "-l", os.path.join(work, "etc-overlay")], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

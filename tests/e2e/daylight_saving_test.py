#!/usr/bin/env python3
"""The real program under libfaketime across the days daylight saving starts
and ends, in Europe/Berlin and America/New_York. Daily reminders at 01:59,
02:00, 02:30, 02:59, 03:00 and 03:01; what ran, and when, is read from the
outcomes the program records (Vorlantisresult.ini).

Usage: daylight_saving_test.py PATH/TO/Vorlantis

Each day twice, each case with its own folder and program, all at once:
  running: the clock runs from 01:30, sixty times faster than real time
           (libfaketime speeds up the program's timers with it); the lead
           leaves room for a slow start, since each second the program takes
           to start is a minute of this clock (several for the sanitizer
           build, or with the eight programs starting at once);
  walked:  the wall clock is set one minute on at a time, as a waking laptop
           or a time sync sets it, while the program's timers keep real time.
           It stands at second 59 of each minute, so the program, which wakes
           just after each minute, sees every step within about a second.
A time the change skips runs once, in the first minute after the gap; a time
the clock shows twice runs once, at its first showing; nothing runs before its
local time. Walked, each run's minute is exactly the expected one; running,
each run comes at or after it and well before the hour could come round again.
"""
import datetime
import os
import shutil
import sys
import tempfile
import threading
import time
import zoneinfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

TIMES = ["01:59", "02:00", "02:30", "02:59", "03:00", "03:01"]
RATE = 60
# Expected: "task@local time (UTC offset in hours)", in the order they run.
ROWS = [
    ("Europe/Berlin", datetime.date(2024, 3, 31),
     ["0159@01:59+1", "0200@03:00+2", "0230@03:00+2", "0259@03:00+2", "0300@03:00+2", "0301@03:01+2"]),
    ("Europe/Berlin", datetime.date(2024, 10, 27),
     ["0159@01:59+2", "0200@02:00+2", "0230@02:30+2", "0259@02:59+2", "0300@03:00+1", "0301@03:01+1"]),
    ("America/New_York", datetime.date(2024, 3, 10),
     ["0159@01:59-5", "0200@03:00-4", "0230@03:00-4", "0259@03:00-4", "0300@03:00-4", "0301@03:01-4"]),
    ("America/New_York", datetime.date(2024, 11, 3),
     ["0159@01:59-4", "0200@02:00-5", "0230@02:30-5", "0259@02:59-5", "0300@03:00-5", "0301@03:01-5"]),
]
UTC = datetime.timezone.utc


def instant_of(day, text):
    """The instant of "hh:mm+h" on `day`."""
    clock, sign, hours = text[:5], text[5], int(text[6:])
    offset = datetime.timedelta(hours=hours if sign == "+" else -hours)
    local = datetime.datetime.combine(day, datetime.time.fromisoformat(clock))
    return (local - offset).replace(tzinfo=UTC)


def shown(instant, zone):
    local = instant.astimezone(zone)
    hours = int(local.utcoffset().total_seconds() // 3600)
    return "%s%s%d" % (local.strftime("%H:%M"), "+" if hours >= 0 else "-", abs(hours))


def readings(zone, text):
    """Every instant the local time "yyyy-mm-dd hh:mm:ss" stands for in `zone` (two where the hour repeats)."""
    naive = datetime.datetime.fromisoformat(text)
    found = []
    for fold in (0, 1):
        at = naive.replace(tzinfo=zone, fold=fold).astimezone(UTC)
        if at.astimezone(zone).replace(tzinfo=None) == naive and at not in found:
            found.append(at)
    return found


class Case:
    def __init__(self, program, work, zone_name, day, expected, walked):
        self.zone_name, self.day, self.expected, self.walked = zone_name, day, expected, walked
        self.zone = zoneinfo.ZoneInfo(zone_name)
        self.name = "%s %s %s" % (zone_name, day.isoformat(), "walked" if walked else "running")
        self.folder = os.path.join(work, self.name.replace("/", "_").replace(" ", "_"))
        self.program = program
        self.runs = {}  # subject -> the instants it ran at
        self.order = []
        self.error = None

    def file(self, name):
        return e2e.read_file(self.folder, name)

    def look(self, guess):
        """Takes the outcomes recorded since the last look; `guess` picks the
        instant a local time that occurs twice stands for."""
        lines = [line.decode("gbk") for line in self.file("Vorlantisresult.ini").split(b"\r\n") if line]
        for line in lines[len(self.order):]:
            fields = line.split("|")
            choices = readings(self.zone, fields[0])
            at = min(choices, key=lambda c: abs((c - guess).total_seconds()))
            self.order.append(fields[-1])
            self.runs.setdefault(fields[-1], []).append(at)

    def run(self):
        try:
            self.drive()
        except Exception as e:  # reported with the case's name
            self.error = "%s: %r" % (self.name, e)

    def drive(self):
        home = os.path.join(self.folder, "home")
        e2e.install(self.program, self.folder, home)
        e2e.write_lines(self.folder, "Vorlanttask.ini", ["****-**-**|星期**|%s|每天|提醒|ON|%d|%s" %
                                                         (t, k, t.replace(":", "")) for k, t in enumerate(TIMES)])
        e2e.write_lines(self.folder, "Vorlantis.vlt",
                        ["[smtpconfig]", "frommail=me@example.test", "winrun=0", "taskco=%d" % len(TIMES)])
        start = datetime.datetime.combine(self.day, datetime.time(1, 58) if self.walked else datetime.time(1, 30),
                                          tzinfo=self.zone).astimezone(UTC)
        # 03:02 after the change: the first minutes the day shows only once more.
        end = instant_of(self.day, self.expected[-1].split("@")[1]) + datetime.timedelta(minutes=1)
        env = e2e.program_env(home, LD_PRELOAD=e2e.preload_list(self.program), TZ=self.zone_name, FAKETIME_FMT="%s")
        clock_file = os.path.join(self.folder, "clock")

        def stand_at(instant):
            # The wall clock stands at second 59 of the minute; replaced by rename.
            with open(clock_file + ".new", "w") as f:
                f.write("%d\n" % (instant.timestamp() + 59))
            os.rename(clock_file + ".new", clock_file)

        if self.walked:
            stand_at(start)
            env.update(FAKETIME_TIMESTAMP_FILE=clock_file, FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1")
        else:
            env.update(FAKETIME="@%d x%d" % (start.timestamp(), RATE))
        spawned = time.monotonic()
        app = e2e.start_program(self.folder, env)
        try:
            if self.walked:
                minute = start
                while minute <= end:
                    minute += datetime.timedelta(minutes=1)
                    stand_at(minute)
                    # A step that shows one of the tasks' times for the first
                    # time waits until that task has run: it comes last in its
                    # pass, after the tasks of a gap it closes (the first step
                    # also waits for the program's first pass). The others
                    # give the program the second it takes to see the step.
                    local = minute.astimezone(self.zone)
                    subject = local.strftime("%H%M")
                    first_showing = local.strftime("%H:%M") in TIMES and local.fold == 0
                    limit = time.monotonic() + (60 if first_showing else 1.3)
                    while time.monotonic() < limit:
                        self.look(minute)
                        if first_showing and subject in self.runs:
                            break
                        time.sleep(0.1)
                    self.look(minute)
            else:
                while True:
                    guess = start + datetime.timedelta(seconds=(time.monotonic() - spawned) * RATE)
                    self.look(guess)
                    if guess > end + datetime.timedelta(minutes=2) and len(self.order) >= len(TIMES):
                        break
                    if time.monotonic() - spawned > 400:
                        break
                    time.sleep(0.1)
        finally:
            e2e.stop_program(app)

    def check(self):
        if self.error:
            return [self.error]
        problems = []
        for subject, instants in self.runs.items():
            if len(instants) != 1:
                problems.append("%s: %s ran %d times" % (self.name, subject, len(instants)))
        if self.walked:
            got = ["%s@%s" % (s, shown(self.runs[s][0], self.zone)) for s in self.order]
            if got != self.expected:
                problems.append("%s: ran %s, expected %s" % (self.name, got, self.expected))
            return problems
        for item in self.expected:
            subject, when = item.split("@")
            due = instant_of(self.day, when)
            if subject not in self.runs:
                problems.append("%s: %s never ran" % (self.name, subject))
                continue
            at = self.runs[subject][0]
            # Never early; and at its first showing, long before the hour
            # could come round again.
            if not due <= at < due + datetime.timedelta(minutes=10):
                problems.append("%s: %s ran at %s, due %s" % (self.name, subject, shown(at, self.zone), when))
        return problems


def main():
    e2e.stop_on_signals()
    program = os.path.abspath(sys.argv[1])
    if not e2e.has_faketime():
        return e2e.SKIP
    work = tempfile.mkdtemp(prefix="vorlantis-dst-")
    try:
        cases = [Case(program, work, zone, day, expected, walked)
                 for zone, day, expected in ROWS for walked in (False, True)]
        for case in cases:
            os.makedirs(case.folder)
        threads = [threading.Thread(target=case.run) for case in cases]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        problems = [p for case in cases for p in case.check()]
        for case in cases:
            print("%s: %s" % (case.name, " ".join("%s@%s" % (s, shown(case.runs[s][0], case.zone))
                                                  for s in case.order)))
        if problems:
            e2e.fail("\n".join(problems))
        print("ok: %d cases" % len(cases))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

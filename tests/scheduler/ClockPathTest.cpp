#include "SchedFixture.h"
#include "ZoneScope.h"

#include "platform/LineFile.h"
#include "store/RunOutcomes.h"

#include <QTest>
#include <memory>

namespace {

// What happens to the clock and the program, one step at a time.
enum class Kind
{
    Tick,     // time goes by to `at` and Timer3 fires
    Jump,     // the wall clock alone is set to `at` (a suspend, a correction); the clock watch fires
    Restart,  // the program saves and ends; it starts again at `at` (its first pass comes with the next Tick)
    Hold,     // sends from now on wait until Finish
    Finish,   // the mail on its way is done
    SlowSend, // every send from now on keeps the pass for ten minutes (a box left open in it)
    Edit,     // the user saves task 0 unchanged in the editor
};

struct Step
{
    Kind kind;
    const char* at = nullptr; // "yyyy-MM-dd hh:mm:ss"
};

struct Path
{
    const char* name;
    QList<Step> steps;
    QStringList runs;   // the completed list's subjects, in order
    QStringList missed; // the tasks in the missed-runs window
};

QDateTime timeOf(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Thursday 2024-05-16: A daily 08:00 (a mail), B daily 08:02, C once 08:05,
// D daily 23:59, E daily 00:01; the program starts at 07:58.
class ClockPathTest : public SchedulerTest
{
protected:
    void begin()
    {
        writeBytes(pendingFile(), gbk(u"****-**-**|星期**|08:00|每天|邮件|ON|0|A\r\n"
                                      u"****-**-**|星期**|08:02|每天|提醒|ON|1|B\r\n"
                                      u"2024-05-16|星期**|08:05|一次|提醒|ON|2|C\r\n"
                                      u"****-**-**|星期**|23:59|每天|提醒|ON|3|D\r\n"
                                      u"****-**-**|星期**|00:01|每天|提醒|ON|4|E\r\n"));
        tasks.WriteTaskBody(0, TaskBody{"a@example.com", "", "", {"text"}});
        startAt(QDateTime(thursday(), QTime(7, 58)));
    }
    void startAt(const QDateTime& at)
    {
        settings.LoadSettings();
        tasks.LoadTaskLists();
        ledger.load();
        run = std::make_unique<Scheduler>(tasks, ledger, settings.settings(), clock, prompts, powerOff, host);
        listen(*run, notices, host);
        if (outcomes) {
            outcomes->load();
            run->setOutcomes(outcomes.get());
        }
        clock.current = at;
        run->start();
        clock.pass(10);
        run->EvaluateToday();
    }
    void apply(const Step& step)
    {
        switch (step.kind) {
        case Kind::Tick:
            clock.pass(clock.current.secsTo(timeOf(step.at)));
            run->CheckDueTasks();
            break;
        case Kind::Jump:
            // Moved without the system's notice: the minute wake finds it.
            clock.current = timeOf(step.at);
            run->CheckDueTasks();
            break;
        case Kind::Restart:
            tasks.SaveAll(); // the exit steps
            run.reset();
            startAt(timeOf(step.at));
            break;
        case Kind::Hold:
            host.holdSends = true;
            break;
        case Kind::Finish:
            host.finishSend();
            break;
        case Kind::SlowSend:
            host.onSend = [this](const CurrentTask&) { clock.pass(600); };
            break;
        case Kind::Edit:
            run->whenIdle([this] {
                const qsizetype i = pending().indexOfNumber(0);
                tasks.ReplaceTask(0, ParseTaskEntry(pending().line(i)), tasks.ReadTaskBody(0));
            });
            break;
        }
    }

    std::unique_ptr<Scheduler> run;
    std::unique_ptr<RunOutcomes> outcomes; // set by the tests that keep outcomes
};

TEST_F(ClockPathTest, EveryOccurrenceRunsOnceInTimeOrder)
{
    // Ticks come every 30 s in a real run; the paths name only those that matter.
    const Path paths[] = {
        {"asleep across one task",
         {{Kind::Tick, "2024-05-16 07:59:30"}, {Kind::Jump, "2024-05-16 08:01:10"}},
         {"A"},
         {}},
        {"asleep across several tasks",
         {{Kind::Tick, "2024-05-16 07:59:30"}, {Kind::Jump, "2024-05-16 08:06:00"}},
         {"A", "B", "C"},
         {}},
        {"asleep for longer than the catch-up window",
         {{Kind::Tick, "2024-05-16 07:59:30"}, {Kind::Jump, "2024-05-16 09:30:00"}},
         {},
         {"A", "B", "C"}},
        {"asleep across midnight",
         {{Kind::Tick, "2024-05-16 23:58:30"}, {Kind::Jump, "2024-05-17 00:01:30"}},
         {"D", "E"},
         {"A", "B", "C"}}, // the day's runs before 23:58 came far too late
        {"stepped back 5 minutes",
         {{Kind::Tick, "2024-05-16 08:00:10"},
          {Kind::Tick, "2024-05-16 08:02:10"},
          {Kind::Jump, "2024-05-16 07:57:10"},
          {Kind::Tick, "2024-05-16 08:00:10"},
          {Kind::Tick, "2024-05-16 08:02:10"},
          {Kind::Tick, "2024-05-16 08:02:40"},
          {Kind::Tick, "2024-05-16 08:05:10"}},
         {"A", "B", "C"},
         {}},
        {"stepped back across midnight",
         {{Kind::Tick, "2024-05-16 08:05:10"},
          {Kind::Tick, "2024-05-16 23:59:10"},
          {Kind::Tick, "2024-05-17 00:01:10"},
          {Kind::Jump, "2024-05-16 23:57:00"},
          {Kind::Tick, "2024-05-16 23:59:10"},
          {Kind::Tick, "2024-05-17 00:01:10"},
          {Kind::Tick, "2024-05-17 00:02:10"}},
         {"A", "B", "C", "D", "E"},
         {}},
        {"a send that lasts 3 minutes",
         {{Kind::Hold},
          {Kind::Tick, "2024-05-16 08:00:10"},
          {Kind::Tick, "2024-05-16 08:02:10"}, // B runs while A's mail is still out
          {Kind::Tick, "2024-05-16 08:03:10"},
          {Kind::Finish},
          {Kind::Tick, "2024-05-16 08:03:40"}},
         {"B", "A"}, // in the order they ended
         {}},
        {"a box left open for 10 minutes in a pass",
         {{Kind::SlowSend}, {Kind::Tick, "2024-05-16 08:00:10"}, {Kind::Tick, "2024-05-16 08:10:40"}},
         {"A", "B", "C"},
         {}},
        {"an edit in the run minute",
         {{Kind::Tick, "2024-05-16 08:00:10"},
          {Kind::Edit},
          {Kind::Tick, "2024-05-16 08:00:40"},
          {Kind::Tick, "2024-05-16 08:01:10"}},
         {"A"},
         {}},
        {"a restart in the run minute",
         {{Kind::Tick, "2024-05-16 08:00:10"},
          {Kind::Restart, "2024-05-16 08:00:20"},
          {Kind::Tick, "2024-05-16 08:00:50"}},
         {"A"},
         {}},
        {"the program off for a day",
         {{Kind::Tick, "2024-05-16 08:00:10"},
          {Kind::Restart, "2024-05-17 08:01:00"},
          {Kind::Tick, "2024-05-17 08:01:40"},
          {Kind::Tick, "2024-05-17 08:02:10"}},
         // Friday's 08:00 is a minute late at the start, as late as after a
         // short sleep: it runs at once; Friday's 08:02 comes after the start.
         {"A", "A", "B"},
         {"B", "C", "D", "E"}},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // Each path starts from a fresh folder's files.
        for (const QString& name : filesInFolder())
            QFile::remove(this->path(name));
        host = SchedRecordingHost();
        prompts.errors.clear();
        begin();
        for (const Step& step : path.steps)
            apply(step);

        QStringList runs;
        for (qsizetype i = 0; i < completed().size(); ++i)
            runs.append(fromGbk(completed().row(i).caption));
        EXPECT_EQ(runs, path.runs);
        QStringList missed;
        for (const MissedRun& m : run->missedRuns())
            missed.append(fromGbk(m.subject));
        EXPECT_EQ(missed, path.missed);
        EXPECT_EQ(host.missed.size(), run->missedRuns().size()); // the window shows them all
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(run->busy());
        // The ledger on disk knows every run: a later start cannot repeat one.
        const QByteArray onDisk = readBytes(this->path(QStringLiteral("Vorlantisrun.ini")));
        EXPECT_EQ(onDisk.count("|reminder\r\n") + onDisk.count("|sent\r\n"), path.runs.size()) << onDisk.constData();
        run.reset();
    }
}

TEST_F(ClockPathTest, TheUserRunsOrSkipsWhatWasMissedAndTheWindowFollowsTheSetting)
{
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ncatchup=5\r\n");
    begin();
    EXPECT_EQ(settings.settings().catchup, 5);
    clock.pass(60);
    run->CheckDueTasks();
    // Six minutes and more late is past a window of five: nothing is sent by itself.
    clock.current = QDateTime(thursday(), QTime(8, 11));
    run->CheckDueTasks(); // the minute wake
    EXPECT_TRUE(completed().isEmpty());
    ASSERT_EQ(host.missed.size(), 3);
    EXPECT_TRUE(host.sent.isEmpty());

    // Run now: the mail goes out once; skip: the one-off task leaves the list.
    run->runMissed(0);
    EXPECT_EQ(host.sent.size(), 1);
    run->skipMissed(2);
    EXPECT_EQ(host.missed.size(), 1);
    EXPECT_EQ(fromGbk(host.missed[0].subject), QStringLiteral("B"));
    EXPECT_EQ(pending().indexOfNumber(2), -1);
    EXPECT_EQ(readBytes(pendingFile()), joinLines(pending().lines()));
    EXPECT_EQ(completed().size(), 1); // a skip is no run
    const QByteArray onDisk = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
    EXPECT_EQ(onDisk, "2024-05-16 08:00|0|sent\r\n2024-05-16 08:05|2|skipped\r\n");

    // What is settled never comes back, neither by a pass nor after a restart;
    // what is still undecided is listed again at the next start.
    run->runMissed(0);
    EXPECT_EQ(host.sent.size(), 1);
    clock.pass(30);
    run->CheckDueTasks();
    tasks.SaveAll();
    EXPECT_EQ(settings.settings().lastpass, QDateTime(thursday(), QTime(8, 1)));
    run.reset();
    host = SchedRecordingHost();
    startAt(QDateTime(thursday(), QTime(8, 12)));
    clock.pass(30);
    run->CheckDueTasks();
    ASSERT_EQ(host.missed.size(), 1);
    EXPECT_EQ(fromGbk(host.missed[0].subject), QStringLiteral("B"));
    EXPECT_EQ(completed().size(), 1);
}

TEST_F(ClockPathTest, AOneOffTaskPassedBeforeTheStartRunsInsideTheWindowAndIsListedAfterIt)
{
    // A one-off reminder at 08:00; the program starts some minutes later, with
    // the default window of 60 minutes. Late is late, whether the program was
    // off, asleep or starting: no minute falls between "at once" and "listed".
    const struct
    {
        int startsAfter; // minutes after 08:00
        bool runs;
    } rows[] = {{1, true}, {2, true}, {4, true}, {59, true}, {61, false}};
    for (const bool ranBefore : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(QStringLiteral("%1 minutes late, %2")
                             .arg(row.startsAfter)
                             .arg(ranBefore ? "ran at 07:00" : "first start")
                             .toStdString());
            for (const QString& name : filesInFolder())
                QFile::remove(path(name));
            host = SchedRecordingHost();
            writeBytes(pendingFile(), gbk(u"2024-05-16|星期**|08:00|一次|提醒|ON|0|C\r\n"));
            if (ranBefore)
                writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\nlastpass=2024-05-16 07:00:00\r\n");
            startAt(QDateTime(thursday(), QTime(8, 0)).addSecs(60 * row.startsAfter));
            clock.pass(30);
            run->CheckDueTasks();
            EXPECT_EQ(completed().size(), row.runs ? 1 : 0);
            EXPECT_EQ(run->missedRuns().size(), row.runs ? 0 : 1);
            run.reset();
        }
    }
}

TEST_F(ClockPathTest, DaylightSavingRunsEachTaskOnceAndNeverBeforeItsLocalTime)
{
    // Daily reminders at 01:59, 02:00, 02:30, 02:59, 03:00 and 03:01; the
    // clock goes from 00:30 to 04:00 on the day of a change, running (a pass
    // every 30 s) or walked (set a minute on at a time, as after a wake-up or
    // a time sync). Each task runs once: a time the change skips in the first
    // minute after the gap, a time it shows twice at its first showing.
    // Expected: "task@local time (UTC offset in hours)".
    const struct
    {
        const char* zone;
        QDate day;
        QStringList runs;
    } rows[] = {
        {"Europe/Berlin",
         QDate(2024, 3, 31),
         {"0159@01:59+1", "0200@03:00+2", "0230@03:00+2", "0259@03:00+2", "0300@03:00+2", "0301@03:01+2"}},
        {"Europe/Berlin",
         QDate(2024, 10, 27),
         {"0159@01:59+2", "0200@02:00+2", "0230@02:30+2", "0259@02:59+2", "0300@03:00+1", "0301@03:01+1"}},
        {"America/New_York",
         QDate(2024, 3, 10),
         {"0159@01:59-5", "0200@03:00-4", "0230@03:00-4", "0259@03:00-4", "0300@03:00-4", "0301@03:01-4"}},
        {"America/New_York",
         QDate(2024, 11, 3),
         {"0159@01:59-4", "0200@02:00-5", "0230@02:30-5", "0259@02:59-5", "0300@03:00-5", "0301@03:01-5"}},
    };
    for (const auto& row : rows) {
        const ZoneScope zone(row.zone);
        for (const bool walked : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                             .arg(QLatin1String(row.zone), row.day.toString(Qt::ISODate),
                                  walked ? QStringLiteral("walked") : QStringLiteral("running"))
                             .toStdString());
            for (const QString& name : filesInFolder())
                QFile::remove(path(name));
            QByteArray lines;
            for (const char* time : {"01:59", "02:00", "02:30", "02:59", "03:00", "03:01"}) {
                lines += gbk(u"****-**-**|星期**|") + time + gbk(u"|每天|提醒|ON|") +
                         QByteArray::number(lines.count('\n')) + "|" + QByteArray(time).replace(":", "") + "\r\n";
            }
            writeBytes(pendingFile(), lines);
            startAt(QDateTime(row.day, QTime(0, 30)));
            QStringList runs;
            const QDateTime end(row.day, QTime(4, 0));
            while (clock.current < end) {
                if (walked) {
                    clock.current = clock.current.addSecs(60); // the monotonic clock stands
                    run->CheckDueTasks();
                } else {
                    clock.pass(30);
                    run->CheckDueTasks();
                }
                for (qsizetype i = runs.size(); i < completed().size(); ++i) {
                    const QDateTime at = clock.current;
                    runs.append(QStringLiteral("%1@%2%3%4")
                                    .arg(fromGbk(completed().row(i).caption), at.toString(QStringLiteral("hh:mm")),
                                         at.offsetFromUtc() < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                                    .arg(std::abs(at.offsetFromUtc()) / 3600));
                }
            }
            EXPECT_EQ(runs.join(u' ').toStdString(), row.runs.join(u' ').toStdString());
            EXPECT_TRUE(run->missedRuns().isEmpty());
            run.reset();
        }
    }
}

// New York shows 01:00-01:59 twice on 3 November 2024 (at -4, then at -5).
// A pass that comes after the clock went back looks at every minute since
// the last one on the time line: the runs due in the first showing are found
// however late it comes (the first pass after a start, after the program was
// off, after a sleep) and weighed by the catch-up window like any late run.
// None runs again at the second showing.
TEST_F(ClockPathTest, APassAfterTheClockWentBackFindsTheRunsOfTheHourBefore)
{
    // Daily reminders at 01:10, 01:30 and 01:59, a catch-up window of 45
    // minutes; the program starts at 00:50 (-4). The steps' times are
    // instants (a tick comes every 30 s up to a Tick's time); then the clock
    // runs on to 02:10 (-5). Expected: "task@local time (UTC offset in hours)".
    const struct
    {
        const char* name;
        QList<Step> steps;
        QStringList runs;
        QStringList missed;
    } rows[] = {
        {"started just before the change, first pass after it",
         {{Kind::Tick, "2024-11-03T01:58:30-04:00"}, {Kind::Restart, "2024-11-03T01:59:50-04:00"}},
         {"0110@01:10-4", "0130@01:30-4", "0159@01:00-5"},
         {}},
        {"restarted within the hour shown twice",
         {{Kind::Tick, "2024-11-03T01:40:30-04:00"}, {Kind::Restart, "2024-11-03T01:20:00-05:00"}},
         {"0110@01:10-4", "0130@01:30-4", "0159@01:20-5"},
         {}},
        {"off across the change, one run past the window",
         {{Kind::Tick, "2024-11-03T01:20:30-04:00"}, {Kind::Restart, "2024-11-03T01:40:00-05:00"}},
         {"0110@01:10-4", "0159@01:40-5"},
         {"0130"}},
        {"asleep across the change",
         {{Kind::Tick, "2024-11-03T01:50:30-04:00"}, {Kind::Jump, "2024-11-03T01:05:00-05:00"}},
         {"0110@01:10-4", "0130@01:30-4", "0159@01:05-5"},
         {}},
    };
    const ZoneScope zone("America/New_York");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        QByteArray lines;
        for (const char* time : {"01:10", "01:30", "01:59"}) {
            lines += gbk(u"****-**-**|星期**|") + time + gbk(u"|每天|提醒|ON|") +
                     QByteArray::number(lines.count('\n')) + "|" + QByteArray(time).replace(":", "") + "\r\n";
        }
        writeBytes(pendingFile(), lines);
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ncatchup=45\r\n");
        startAt(QDateTime::fromString(QStringLiteral("2024-11-03T00:50:00-04:00"), Qt::ISODate).toLocalTime());
        QStringList runs;
        auto note = [&] {
            for (qsizetype i = runs.size(); i < completed().size(); ++i) {
                const QDateTime at = clock.current;
                runs.append(QStringLiteral("%1@%2%3%4")
                                .arg(fromGbk(completed().row(i).caption), at.toString(QStringLiteral("hh:mm")),
                                     at.offsetFromUtc() < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                                .arg(std::abs(at.offsetFromUtc()) / 3600));
            }
        };
        auto tickTo = [&](const QDateTime& to) {
            while (clock.current.secsTo(to) > 30) {
                clock.pass(30);
                run->CheckDueTasks();
                note();
            }
        };
        for (const Step& step : row.steps) {
            const QDateTime at = QDateTime::fromString(QLatin1String(step.at), Qt::ISODate).toLocalTime();
            if (step.kind == Kind::Tick) {
                tickTo(at.addSecs(30));
            } else if (step.kind == Kind::Restart) {
                tasks.SaveAll();
                run.reset();
                startAt(at);
            } else {
                clock.current = at;
                run->CheckDueTasks();
            }
            note();
        }
        tickTo(QDateTime::fromString(QStringLiteral("2024-11-03T02:10:00-05:00"), Qt::ISODate).toLocalTime());
        EXPECT_EQ(runs.join(u' ').toStdString(), row.runs.join(u' ').toStdString());
        QStringList missed;
        for (const MissedRun& m : run->missedRuns())
            missed.append(fromGbk(m.subject));
        EXPECT_EQ(missed, row.missed);
        const QByteArray onDisk = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
        EXPECT_EQ(onDisk.count("|reminder\r\n"), row.runs.size()) << onDisk.constData();
        run.reset();
    }
}

TEST_F(ClockPathTest, AZoneChangeWhileRunningRunsEachLocalMinuteOnce)
{
    // Daily reminders; the program runs in `from` (a pass every 30 s) and the
    // system's zone becomes `to` at `changeAt` (local time in `from`); the
    // clock runs on to `end` (local time in `to`). A minute the change skips
    // is late like any other; a minute that comes round again has run.
    // Expected: "task@local time"; `doneAfter`: the rows shown as run today
    // right after the change.
    const struct
    {
        const char* name;
        const char* from;
        const char* to;
        QList<const char*> times;
        const char* startAt;
        const char* changeAt;
        const char* end;
        QStringList runs;
        QStringList doneAfter;
    } rows[] = {
        {"15 minutes on",
         "Asia/Kolkata",
         "Asia/Kathmandu",
         {"10:00", "10:05", "10:10", "10:15", "10:20", "10:25"},
         "2024-05-16 09:58:00",
         "2024-05-16 10:03:10",
         "2024-05-16 10:26:00",
         {"1000@10:00", "1005@10:18", "1010@10:18", "1015@10:18", "1020@10:20", "1025@10:25"},
         {"1000", "1005", "1010", "1015"}},
        {"15 minutes back",
         "Asia/Kathmandu",
         "Asia/Kolkata",
         {"10:00", "10:05", "10:10", "10:15", "10:20", "10:25"},
         "2024-05-16 09:58:00",
         "2024-05-16 10:12:10",
         "2024-05-16 10:26:00",
         {"1000@10:00", "1005@10:05", "1010@10:10", "1015@10:15", "1020@10:20", "1025@10:25"},
         {"1000", "1005", "1010"}},
        {"an hour on across midnight",
         "Europe/London",
         "Europe/Berlin",
         {"23:45", "00:15", "00:40"},
         "2024-05-16 23:28:00",
         "2024-05-16 23:30:10",
         "2024-05-17 00:45:00",
         {"2345@00:30", "0015@00:30", "0040@00:40"},
         {"0015"}},
        {"an hour back across midnight",
         "Europe/Berlin",
         "Europe/London",
         {"23:45", "00:15", "00:40"},
         "2024-05-16 23:28:00",
         "2024-05-17 00:30:10",
         "2024-05-17 00:45:00",
         {"2345@23:45", "0015@00:15", "0040@00:40"},
         {"2345"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ZoneScope zone(row.from);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        QByteArray lines;
        for (const char* time : row.times) {
            lines += gbk(u"****-**-**|星期**|") + time + gbk(u"|每天|提醒|ON|") +
                     QByteArray::number(lines.count('\n')) + "|" + QByteArray(time).replace(":", "") + "\r\n";
        }
        writeBytes(pendingFile(), lines);
        startAt(timeOf(row.startAt));
        QStringList runs;
        auto note = [&] {
            for (qsizetype i = runs.size(); i < completed().size(); ++i)
                runs.append(fromGbk(completed().row(i).caption) + u'@' +
                            clock.current.toString(QStringLiteral("hh:mm")));
        };
        const QDateTime changeAt = timeOf(row.changeAt);
        while (clock.current.secsTo(changeAt) > 30) {
            clock.pass(30);
            run->CheckDueTasks();
            note();
        }
        clock.pass(clock.current.secsTo(changeAt));
        run->CheckDueTasks();
        note();
        // The instant goes on; its local reading is the new zone's.
        const qint64 instant = clock.current.toMSecsSinceEpoch();
        ZoneScope::change(row.to);
        clock.current = QDateTime::fromMSecsSinceEpoch(instant);
        run->clockChanged();
        note();
        EXPECT_EQ(run->todayDateText(), clock.current.date().toString(Qt::ISODate).toLatin1());
        QStringList done;
        for (qsizetype i = 0; i < pending().size(); ++i) {
            if (pending().row(i).status == Words::statusDone())
                done.append(fromGbk(pending().row(i).caption));
        }
        EXPECT_EQ(done.join(u' ').toStdString(), row.doneAfter.join(u' ').toStdString());
        const QDateTime end = timeOf(row.end);
        while (clock.current < end) {
            clock.pass(30);
            run->CheckDueTasks();
            note();
        }
        EXPECT_EQ(runs.join(u' ').toStdString(), row.runs.join(u' ').toStdString());
        EXPECT_TRUE(run->missedRuns().isEmpty());
        run.reset();
    }
}

TEST_F(ClockPathTest, ARunCutOffByACrashIsOwedOrSettledByHowFarItGot)
{
    // The program dies while A's 08:00 mail is on its way (nothing more is
    // saved) and starts again at `restartAt`.
    const struct
    {
        const char* name;
        bool handedOver; // the final "." had gone out
        const char* restartAt;
        int sends;            // mails handed to the server in all
        QStringList runs;     // the completed list
        QByteArray result;    // the run's outcome word
        QStringList missed;   // the missed-runs window
        int interruptNotices; // "可能已发送（程序中断）" windows
    } rows[] = {
        {"cut before the \".\", back in the same minute", false, "2024-05-16 08:00:40", 2, {"A"}, "sent", {}, 0},
        {"cut before the \".\", back two minutes later", false, "2024-05-16 08:02:20", 2, {"A", "B"}, "sent", {}, 0},
        {"cut before the \".\", back after the window", false, "2024-05-16 09:30:00", 1, {}, "", {"A", "B", "C"}, 0},
        {"cut after the \".\", back in the same minute", true, "2024-05-16 08:00:40", 1, {"A"}, "interrupted", {}, 1},
        {"cut after the \".\", back two minutes later",
         true,
         "2024-05-16 08:02:20",
         1,
         {"A", "B"},
         "interrupted",
         {},
         1},
        {"cut after the \".\", back after the window",
         true,
         "2024-05-16 09:30:00",
         1,
         {"A"},
         "interrupted",
         {"B", "C"},
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        host = SchedRecordingHost();
        notices = FakeNotices();
        outcomes = std::make_unique<RunOutcomes>(folder.path(), files);
        begin();
        host.holdSends = true;
        apply({Kind::Tick, "2024-05-16 08:00:10"});
        ASSERT_EQ(host.sent.size(), 1);
        EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantisrun.ini"))).contains("08:00|0|started"));
        if (row.handedOver) {
            host.handOvers.last()();
            EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantisrun.ini"))).contains("08:00|0|handed"));
        }
        run.reset(); // killed: no exit steps
        host.holdSends = false;
        startAt(timeOf(row.restartAt));
        clock.pass(30);
        run->CheckDueTasks();

        EXPECT_EQ(host.sent.size(), row.sends);
        QStringList runs;
        for (qsizetype i = 0; i < completed().size(); ++i)
            runs.append(fromGbk(completed().row(i).caption));
        EXPECT_EQ(runs, row.runs);
        const QByteArray onDisk = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
        if (!row.result.isEmpty()) {
            EXPECT_TRUE(onDisk.contains("2024-05-16 08:00|0|" + row.result + "\r\n")) << onDisk.constData();
        }
        QStringList missed;
        for (const MissedRun& m : run->missedRuns())
            missed.append(fromGbk(m.subject));
        EXPECT_EQ(missed, row.missed);
        run->ShowReminder();
        EXPECT_EQ(notices.failures.filter(QStringLiteral("可能已发送（程序中断）")).size(), row.interruptNotices);
        if (row.handedOver) {
            // Shown as such in the completed list; "立即发送" sends it again.
            const auto shown = outcomes->forCompleted(completed());
            ASSERT_TRUE(shown.value(0).has_value());
            EXPECT_EQ(RunOutcomes::shownResult(*shown[0]), QStringLiteral("可能已发送（程序中断）"));
            EXPECT_TRUE(run->resendFailed(*shown[0]));
            EXPECT_EQ(host.sent.size(), 2);
        }
        // Never taken up a second time.
        tasks.SaveAll();
        run.reset();
        const int sendsBefore = int(host.sent.size());
        startAt(clock.current.addSecs(20));
        clock.pass(30);
        run->CheckDueTasks();
        EXPECT_EQ(host.sent.size(), sendsBefore);
        run.reset();
    }
}

TEST_F(ClockPathTest, ARunCutOffAfterTheDotSettlesItsRowAsAFinishedRunWould)
{
    // The run counts: a counted task loses a run, and leaves the list with its
    // last one, whatever its kind.
    const struct
    {
        const char* name;
        const char16_t* line;
        const char16_t* pendingAfter; // empty: the task has left the list
    } rows[] = {
        {"workdays, two runs left", u"****-**-**|星期**|08:00;余2次|工作日|邮件|ON|0|A",
         u"****-**-**|星期**|08:00;余1次|工作日|邮件|ON|0|A"},
        {"workdays, the last run", u"****-**-**|星期**|08:00;余1次|工作日|邮件|ON|0|A", u""},
        {"daily, the last run", u"****-**-**|星期**|08:00;余1次|每天|邮件|ON|0|A", u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        host = SchedRecordingHost();
        writeBytes(pendingFile(), gbk(row.line) + "\r\n");
        tasks.WriteTaskBody(0, TaskBody{"a@example.com", "", "", {"text"}});
        startAt(QDateTime(thursday(), QTime(7, 58)));
        host.holdSends = true;
        apply({Kind::Tick, "2024-05-16 08:00:10"});
        ASSERT_EQ(host.sent.size(), 1);
        host.handOvers.last()();
        run.reset(); // killed after the "."
        host.holdSends = false;
        startAt(timeOf("2024-05-16 08:02:20"));
        EXPECT_EQ(host.sent.size(), 1);
        const QByteArray expected = row.pendingAfter[0] ? gbk(row.pendingAfter) : QByteArray();
        EXPECT_EQ(pending().size() ? pending().line(0) : QByteArray(), expected);
        run.reset();
    }
}

} // namespace

namespace {

MailOutcome failedWith(int code)
{
    MailOutcome o;
    o.kind = MailOutcome::Kind::Failed;
    o.code = code;
    o.transient = isTransientFailure(code);
    o.reason = QByteArray::number(code) + " server says no";
    return o;
}

// The server took the mail for a@example.com and refused b@example.com with `code`.
MailOutcome partlyRefused(int code)
{
    MailOutcome o;
    o.kind = MailOutcome::Kind::Partial;
    o.code = code;
    o.refused = {"b@example.com: " + QByteArray::number(code) + " mailbox says no"};
    if (code < 500)
        o.retryTo = {"b@example.com"};
    o.reason = o.refused.first();
    return o;
}

TEST_F(ClockPathTest, PassingFailuresAreTriedAgainAfterOneFiveAndFifteenMinutes)
{
    const struct
    {
        const char* name;
        QList<int> replies; // per attempt: 0 sent, a failure's code, or minus the code one recipient was refused with
        QList<int> sendMinutes; // minutes after 08:00 at which an attempt was made
        QByteArray ledger;      // the ledger's word for the run
        int failureWindows;
        int mailWindows;
        QList<QList<QByteArray>> onlyTo = {}; // per attempt after the first: the envelope it was limited to
    } rows[] = {
        {"sent at once", {0}, {0}, "sent", 0, 1},
        {"refused for good (5xx)", {550}, {0}, "failed", 1, 0},
        {"no connection, then sent", {10061, 0}, {0, 1}, "sent:2", 0, 1, {{}}},
        {"4xx four times", {421, 421, 10060, 451}, {0, 1, 6, 21}, "failed:4", 1, 0, {{}, {}, {}}},
        {"one recipient refused for good (550)", {-550}, {0}, "partial", 1, 0},
        {"one recipient refused for now (450), then taken alone",
         {-450, 0},
         {0, 1},
         "sent:2",
         0,
         1,
         {{"b@example.com"}}},
        {"refused for now, then for good", {-450, 550}, {0, 1}, "partial:2", 1, 0, {{"b@example.com"}}},
        {"refused for now, then no connection, then taken",
         {-450, 10061, 0},
         {0, 1, 6},
         "sent:3",
         0,
         1,
         {{"b@example.com"}, {"b@example.com"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        host = SchedRecordingHost();
        notices = FakeNotices();
        QList<int> replies = row.replies;
        QList<int> sendMinutes;
        host.onSend = [&](const CurrentTask&) {
            sendMinutes.append(int(QDateTime(thursday(), QTime(8, 0)).secsTo(clock.current) / 60));
            const int code = replies.takeFirst();
            host.outcome = code == 0  ? SchedRecordingHost::sentOutcome()
                           : code < 0 ? partlyRefused(-code)
                                      : failedWith(code);
        };
        begin();
        // A tick every 30 s from 08:00:10 to 08:40.
        for (QDateTime at(thursday(), QTime(8, 0, 10)); at < QDateTime(thursday(), QTime(8, 40)); at = at.addSecs(30)) {
            clock.pass(clock.current.secsTo(at));
            run->CheckDueTasks();
            run->ShowReminder();
        }
        EXPECT_EQ(sendMinutes, row.sendMinutes);
        EXPECT_TRUE(run->retriesWaiting().isEmpty());
        EXPECT_EQ(ledger.result(Occurrence{0, QDateTime(thursday(), QTime(8, 0))}).word(), row.ledger);
        EXPECT_EQ(notices.failures.size(), row.failureWindows) << notices.failures.join(u'|').toStdString();
        EXPECT_EQ(host.onlyTo.mid(1), row.onlyTo) << "the first attempt goes to everyone";
        EXPECT_TRUE(host.onlyTo.value(0).isEmpty());
        if (row.failureWindows == 1 && row.ledger.startsWith("partial")) {
            // Never a success: every refused address is named with its reply.
            EXPECT_TRUE(notices.failures[0].contains(QStringLiteral("以下收件人被服务器拒收")));
            EXPECT_TRUE(notices.failures[0].contains(QStringLiteral("b@example.com: ") +
                                                     QString::number(std::abs(row.replies.last()))))
                << notices.failures[0].toStdString();
        } else if (row.failureWindows == 1) {
            EXPECT_TRUE(notices.failures[0].contains(QStringLiteral("原因：") + QString::number(row.replies.last())));
            EXPECT_EQ(notices.failures[0].contains(QStringLiteral("已尝试 4 次")), row.replies.size() == 4);
        }
        EXPECT_EQ(notices.reminders.count(QStringLiteral("邮件:A / text\r\n")), row.mailWindows);
        // One run, one line in the completed list, however many attempts.
        EXPECT_EQ(completed().size(), 3); // A, B and C
        run.reset();
    }
}

// A mail still waiting for another attempt when the program ends is taken up
// by the next start while that attempt falls within the catch-up window; an
// older one is recorded as failed and never sent late on its own.
TEST_F(ClockPathTest, AWaitingRetryOutlivesARestartWithinTheCatchUpWindow)
{
    const struct
    {
        const char* name;
        QTime restart;
        QList<int> sendMinutes; // minutes after 08:00 at which an attempt was made
        QByteArray result;      // the run's outcome in the outcome file
    } rows[] = {
        {"restart before the attempt is due", QTime(8, 0, 40), {0, 1}, "sent"},
        {"restart after it was due, within the window", QTime(8, 30), {0, 30}, "sent"},
        {"restart past the window", QTime(10, 0), {0}, "failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        host = SchedRecordingHost();
        notices = FakeNotices();
        outcomes = std::make_unique<RunOutcomes>(folder.path(), files);
        QList<int> replies = {10061, 0};
        QList<int> sendMinutes;
        host.onSend = [&](const CurrentTask&) {
            sendMinutes.append(int(QDateTime(thursday(), QTime(8, 0)).secsTo(clock.current) / 60));
            const int code = replies.takeFirst();
            host.outcome = code == 0  ? SchedRecordingHost::sentOutcome()
                           : code < 0 ? partlyRefused(-code)
                                      : failedWith(code);
        };
        begin();
        for (const QTime& at : {QTime(8, 0, 10), QTime(8, 0, 30)}) {
            clock.pass(clock.current.secsTo(QDateTime(thursday(), at)));
            run->CheckDueTasks();
        }
        ASSERT_EQ(run->retriesWaiting(), QList<int>{0});
        run.reset(); // the program ends

        startAt(QDateTime(thursday(), row.restart));
        const QDateTime end = clock.current.addSecs(180);
        for (QDateTime at = clock.current.addSecs(20); at < end; at = at.addSecs(30)) {
            clock.pass(clock.current.secsTo(at));
            run->CheckDueTasks();
            run->ShowReminder();
        }
        EXPECT_EQ(sendMinutes, row.sendMinutes);
        EXPECT_TRUE(run->retriesWaiting().isEmpty());
        QList<QByteArray> results;
        for (const RunOutcomes::Entry& entry : outcomes->entries()) {
            if (entry.line.endsWith("|0|A"))
                results.append(resultWord(entry.result));
        }
        EXPECT_EQ(results, QList<QByteArray>{row.result});
        run.reset();
    }
    outcomes.reset();
}

// A retry is due its minutes after the failed attempt as time goes by: the
// system's zone changing meanwhile moves neither it nor the instant it is
// tried, and the completed list tells its time in the new zone.
TEST_F(ClockPathTest, AWaitingRetryKeepsItsInstantAcrossAZoneChange)
{
    const struct
    {
        const char* name;
        const char* from;
        const char* to;
        const char* shown; // the result column right after the change
    } rows[] = {
        {"an hour back", "Europe/Berlin", "Europe/London", "等待重试（07:01）"},
        {"an hour on", "Europe/London", "Europe/Berlin", "等待重试（09:01）"},
        {"15 minutes on", "Asia/Kolkata", "Asia/Kathmandu", "等待重试（08:16）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ZoneScope zone(row.from);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        host = SchedRecordingHost();
        notices = FakeNotices();
        outcomes = std::make_unique<RunOutcomes>(folder.path(), files);
        QList<int> replies = {421, 0};
        QList<qint64> sentAt; // the instants of the attempts, in seconds
        host.onSend = [&](const CurrentTask&) {
            sentAt.append(clock.current.toSecsSinceEpoch());
            host.outcome = replies.takeFirst() == 0 ? SchedRecordingHost::sentOutcome() : failedWith(421);
        };
        begin();
        clock.pass(clock.current.secsTo(timeOf("2024-05-16 08:00:10")));
        run->CheckDueTasks();
        ASSERT_EQ(sentAt.size(), 1);
        clock.pass(10);
        run->CheckDueTasks();

        const qint64 instant = clock.current.toMSecsSinceEpoch();
        ZoneScope::change(row.to);
        clock.current = QDateTime::fromMSecsSinceEpoch(instant);
        run->clockChanged();
        QStringList shown;
        for (const RunOutcomes::Entry& entry : outcomes->entries()) {
            if (entry.result == RunResult::Retrying)
                shown.append(RunOutcomes::shownResult(entry));
        }
        EXPECT_EQ(shown.join(u'|').toStdString(), std::string(row.shown) + " 421 server says no");

        // Two hours on in 10 s steps: the attempt comes one minute after the first.
        for (int step = 0; step < 720 && sentAt.size() < 2; ++step) {
            clock.pass(10);
            run->CheckDueTasks();
        }
        ASSERT_EQ(sentAt.size(), 2);
        EXPECT_EQ(sentAt[1] - sentAt[0], 60);
        EXPECT_EQ(ledger.result(Occurrence{0, QDateTime(thursday(), QTime(8, 0))}).word(), "sent:2");
        run.reset();
    }
    outcomes.reset();
}

// A mail waiting for its next attempt when the program ends is tried again
// its minute after the failed attempt, on the time line, whatever the zone
// has done while the program was off: the outcomes file keeps the attempt's
// time as the clock showed it then, and the next start reads it as it was.
TEST_F(ClockPathTest, AWaitingRetryTakenUpAfterARestartKeepsItsInstantAcrossAZoneChange)
{
    // A daily mail at `minute` (none: sent with 立即发送) fails with 421 at
    // `attempt`; the program ends
    // at `end` and starts again at `restart` in the zone `to` (instants, with
    // their offsets). The catch-up window is 30 minutes.
    const struct
    {
        const char* name;
        const char* from;
        const char* to;
        const char* minute;
        const char* attempt;
        const char* end;
        const char* restart;
        qint64 gap;   // seconds from the first attempt to the one after the restart
        int failures; // attempts that fail before the end
    } rows[] = {
        {"the zone an hour on while off", "Europe/London", "Europe/Berlin", "08:00", "2024-05-16T08:00:10+01:00",
         "2024-05-16T08:00:30+01:00", "2024-05-16T09:00:40+02:00", 60, 1},
        {"the zone an hour back while off", "Europe/Berlin", "Europe/London", "08:00", "2024-05-16T08:00:10+02:00",
         "2024-05-16T08:00:30+02:00", "2024-05-16T07:00:40+01:00", 60, 1},
        {"sent by hand and restarted in the second showing of the hour", "America/New_York", "America/New_York",
         nullptr, "2024-11-03T01:10:10-05:00", "2024-11-03T01:10:30-05:00", "2024-11-03T01:10:40-05:00", 60, 1},
        {"failed twice before the clock went back, ended after it", "America/New_York", "America/New_York", "01:57",
         "2024-11-03T01:57:00-04:00", "2024-11-03T01:00:30-05:00", "2024-11-03T01:00:50-05:00", 360, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ZoneScope zone(row.from);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        host = SchedRecordingHost();
        notices = FakeNotices();
        outcomes = std::make_unique<RunOutcomes>(folder.path(), files);
        QList<qint64> sentAt; // the instants of the attempts, in seconds
        host.onSend = [&](const CurrentTask&) {
            sentAt.append(clock.current.toSecsSinceEpoch());
            host.outcome = sentAt.size() > row.failures ? SchedRecordingHost::sentOutcome() : failedWith(421);
        };
        writeBytes(pendingFile(),
                   gbk(u"****-**-**|星期**|") + (row.minute ? row.minute : "12:00") + gbk(u"|每天|邮件|ON|0|A\r\n"));
        tasks.WriteTaskBody(0, TaskBody{"a@example.com", "", "", {"text"}});
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ncatchup=30\r\n");
        auto instant = [](const char* text) {
            return QDateTime::fromString(QLatin1String(text), Qt::ISODate).toLocalTime();
        };
        auto tickTo = [&](const QDateTime& to) {
            while (clock.current < to) {
                clock.pass(std::min<qint64>(10, clock.current.secsTo(to)));
                run->CheckDueTasks();
            }
        };
        startAt(instant(row.attempt).addSecs(-40));
        tickTo(instant(row.attempt));
        if (!row.minute)
            run->runNow(0);
        tickTo(instant(row.end));
        ASSERT_EQ(sentAt.size(), row.failures);
        ASSERT_EQ(run->retriesWaiting(), QList<int>{0});
        tasks.SaveAll(); // the exit steps
        run.reset();

        ZoneScope::change(row.to);
        startAt(instant(row.restart));
        for (int step = 0; step < 720 && sentAt.size() == row.failures; ++step) {
            clock.pass(10);
            run->CheckDueTasks();
        }
        ASSERT_EQ(sentAt.size(), row.failures + 1);
        EXPECT_EQ(sentAt.last() - sentAt.first(), row.gap);
        run.reset();
    }
    outcomes.reset();
}

} // namespace

TEST_F(ClockPathTest, ManyRunsDueAtOnceGoOverTurnsOfTheLoopEachOnceInTimeOrder)
{
    // More reminders due at 08:00 and 08:01 than a pass starts in one turn,
    // listed by turns 08:01 and 08:00: they run in time order, the rows of
    // one minute in list order. Killed after its first runs, the program
    // has shown none of them and saved none: each runs once at the restart.
    const int count = 2 * Scheduler::RunsPerTurn + 4;
    QString lines;
    QStringList early;
    QStringList late;
    for (int i = 0; i < count; ++i) {
        const QString subject = QStringLiteral("T%1").arg(i);
        lines += QStringLiteral("****-**-**|星期**|%1|每天|提醒|ON|%2|%3\r\n")
                     .arg(i % 2 ? QStringLiteral("08:00") : QStringLiteral("08:01"))
                     .arg(i)
                     .arg(subject);
        (i % 2 ? early : late).append(subject);
    }
    const QStringList inTimeOrder = early + late;
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed after its first runs" : "to its end");
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        notices = FakeNotices();
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ncatchup=5\r\n");
        writeBytes(pendingFile(), toGbk(lines));
        startAt(QDateTime(thursday(), QTime(7, 58)));
        apply({Kind::Tick, "2024-05-16 08:01:20"});

        // The pass has found them; the window gets its turn before the
        // first run and after each few.
        EXPECT_TRUE(run->busy());
        EXPECT_EQ(completed().size(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !completed().isEmpty(); }, 10000));
        EXPECT_TRUE(run->busy());
        EXPECT_EQ(completed().size(), Scheduler::RunsPerTurn);
        bool changed = false;
        run->whenIdle([&] { changed = true; });
        EXPECT_FALSE(changed); // the user's change waits for the pass
        run->ShowReminder();
        EXPECT_TRUE(notices.reminders.isEmpty()); // shown once saved, at the end
        if (killed) {
            run.reset();
            EXPECT_FALSE(readBytes(path(QStringLiteral("Vorlantisrun.ini"))).contains("|reminder"));
            startAt(QDateTime(thursday(), QTime(8, 2)));
            clock.pass(10);
            run->CheckDueTasks();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !run->busy(); }, 10000));
        EXPECT_EQ(changed, !killed);

        QStringList runs;
        for (qsizetype i = 0; i < completed().size(); ++i)
            runs.append(fromGbk(completed().row(i).caption));
        EXPECT_EQ(runs, inTimeOrder);
        const QByteArray ledgerOnDisk = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
        EXPECT_EQ(ledgerOnDisk.count("|reminder"), count);
        run->ShowReminder();
        QStringList shown;
        for (const QString& reminder : std::as_const(notices.reminders))
            shown.append(reminder.section(QLatin1Char(' '), 0, 0).mid(3)); // "提醒:T1 / ..."
        EXPECT_EQ(shown, inTimeOrder);
        // A later pass in the same minute finds nothing left to run.
        clock.pass(20);
        run->CheckDueTasks();
        EXPECT_FALSE(run->busy());
        EXPECT_EQ(completed().size(), count);
        run.reset();
    }
}

#pragma once

#include "FakeClock.h"
#include "FakeNotices.h"
#include "FakePowerOff.h"
#include "StoreFixture.h"

#include "platform/TextCodec.h"
#include "scheduler/Scheduler.h"
#include "store/Words.h"

#include <functional>

// Stands in for the program and its main window: sends nothing, and records
// what the scheduler asks and tells (see listen()).
class SchedRecordingHost : public SchedulerHost
{
public:
    void navigateDailyPage()
    {
        ++navigations;
        if (navigationFails)
            throw std::runtime_error("the page cannot be shown");
    }
    // Answers at once with `outcome`, unless `holdSends` keeps the answer for
    // the test to give later through finishSend().
    void sendTaskMail(const CurrentTask& task, const QList<QByteArray>& to,
                      std::function<void(const MailOutcome&)> done, std::function<void()> handedOver) override
    {
        sent.append(task);
        onlyTo.append(to);
        handOvers.append(std::move(handedOver));
        if (onSend)
            onSend(task); // runs while the "mail" is on its way
        if (holdSends)
            held.append(std::move(done));
        else
            done(outcome);
    }
    void finishSend(const MailOutcome& result = sentOutcome())
    {
        auto done = held.takeFirst();
        done(result);
    }
    void showMissedRuns(const QList<MissedRun>& list)
    {
        missed = list;
        ++missedShown;
    }
    static MailOutcome sentOutcome()
    {
        MailOutcome o;
        o.kind = MailOutcome::Kind::Sent;
        return o;
    }

    QStringList sentSubjects() const
    {
        QStringList subjects;
        for (const CurrentTask& task : sent)
            subjects.append(fromGbk(task.entry.subject));
        return subjects;
    }

    int shows = 0;
    int navigations = 0;
    bool navigationFails = false;
    QList<CurrentTask> sent;
    QList<std::function<void()>> handOvers; // of each send, for the test to call
    QList<QList<QByteArray>> onlyTo;        // of each send: the envelope it was limited to
    std::function<void(const CurrentTask&)> onSend;
    MailOutcome outcome = sentOutcome();
    bool holdSends = false;
    QList<std::function<void(const MailOutcome&)>> held;
    QList<MissedRun> missed;
    int missedShown = 0;
};

// What the scheduler tells goes to `notices` and `host`, as the main window
// takes it; the window counts as shown until the test hides it
// (Scheduler::setWindowShown), and a run that ends while it is hidden
// brings it back.
inline void listen(Scheduler& scheduler, FakeNotices& notices, SchedRecordingHost& host)
{
    QObject::connect(&scheduler, &Scheduler::reminderDue, &scheduler,
                     [&notices](const QString& caption, const QString& subject, const QString& text, bool trayToo) {
                         notices.reminder(caption, subject, text, trayToo);
                     });
    QObject::connect(&scheduler, &Scheduler::failureDue, &scheduler,
                     [&notices](const QString& caption, const QString& text, bool trayToo) {
                         notices.failure(caption, text, trayToo);
                     });
    QObject::connect(&scheduler, &Scheduler::mailDue, &scheduler,
                     [&notices](const MailNotice& notice, bool trayToo) { notices.mail(notice, trayToo); });
    QObject::connect(&scheduler, &Scheduler::ranWhileHidden, &scheduler, [&scheduler, &host] {
        ++host.shows;
        scheduler.setWindowShown(true);
    });
    QObject::connect(&scheduler, &Scheduler::dailyPageDue, &scheduler, [&host] { host.navigateDailyPage(); });
    QObject::connect(&scheduler, &Scheduler::missedRunsChanged, &scheduler,
                     [&host](const QList<MissedRun>& missed) { host.showMissedRuns(missed); });
    scheduler.setWindowShown(true);
}

// A program folder in a temporary directory with real stores over it, a clock
// the test sets and a scheduler whose handlers the test calls directly.
class SchedulerTest : public StoreTest
{
protected:
    static QDate thursday() { return QDate(2024, 5, 16); }

    QString pendingFile() const { return path(QStringLiteral("Vorlanttask.ini")); }

    // Writes the pending list file, loads the stores and runs the start steps
    // at `time` on `date`.
    void startWith(const QList<QByteArray>& lines, const QDate& date = thursday(), const QTime& time = QTime(7, 0))
    {
        QByteArray bytes;
        for (const QByteArray& line : lines)
            bytes += line + "\r\n";
        writeBytes(pendingFile(), bytes);
        settings.LoadSettings();
        tasks.LoadTaskLists();
        ledger.load();
        clock.set(date, time);
        scheduler.start();
    }
    // start, then the first tick of Timer1 ten seconds later.
    void evaluateWith(const QList<QByteArray>& lines, const QDate& date = thursday(), const QTime& time = QTime(7, 0))
    {
        startWith(lines, date, time);
        clock.set(date, time.addSecs(10));
        scheduler.EvaluateToday();
    }
    void passAt(const QTime& time, const QDate& date = QDate())
    {
        clock.set(date.isValid() ? date : clock.current.date(), time);
        scheduler.CheckDueTasks();
    }

    TaskList& pending() { return tasks.pending(); }
    TaskList& completed() { return tasks.completed(); }
    int writesOf(const QString& name) const { return int(files.written.count(name)); }

    FakeClock clock;
    FakePowerOff powerOff;
    SchedRecordingHost host;
    RunLedger ledger{folder.path(), files};
    FakeNotices notices;
    Scheduler scheduler{tasks, ledger, settings.settings(), clock, prompts, powerOff, host};

    SchedulerTest() { listen(scheduler, notices, host); }
};

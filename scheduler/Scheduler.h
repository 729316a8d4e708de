#pragma once

#include "store/ListGuard.h"
#include "store/TaskEntry.h"

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

class Clock;
class PowerOff;
class Prompts;
class TaskStore;

// What the scheduler asks of the main window.
class SchedulerHost
{
public:
    virtual ~SchedulerHost() = default;
    virtual bool isMainWindowVisible() = 0;
    // Brings the window back from the tray, as the tray's "显示主界面" does.
    virtual void showMainWindow() = 0;
    // Points the browser strip at the daily page. Failures are the host's to
    // swallow; an exception that escapes anyway is ignored.
    virtual void navigateDailyPage() = 0;
    // Sends the task's mail and returns when it has gone out or failed (after
    // the user has closed the failure box). May run nested event loops.
    virtual void sendTaskMail(const CurrentTask& task) = 0;
};

// The daily evaluation and the due-task check over the pending list.
//
// Timer1 (10 s) runs EvaluateToday once after start(); it starts Timer3
// (30 s), whose ticks run CheckDueTasks; every task that runs starts Timer4
// (100 ms), whose tick shows the reminder box. Each handler switches its own
// timer off, so they behave as one-shot timers that the handlers rearm.
//
// While a pass of CheckDueTasks runs (busy()), changes to the pending list
// that come through whenIdle() wait and run right after the pass, in order.
class Scheduler : public QObject, public ListGuard
{
    Q_OBJECT

public:
    Scheduler(TaskStore& tasks, Clock& clock, Prompts& prompts, PowerOff& powerOff, SchedulerHost& host,
              QObject* parent = nullptr);
    ~Scheduler() override;

    // The last start steps: takes today's texts from the clock and starts Timer1.
    void start();

    // Timer1: judges every pending row against today (rows that do not fit
    // become "本日无效"), navigates the browser strip and starts Timer3. From
    // then on rows that AddTask or ReplaceTask make are judged the same way.
    void EvaluateToday();
    // Timer3: runs the waiting tasks of the current minute, in list order.
    // The first pass of a new day takes today's texts anew and judges every
    // pending row again. An error in one task is shown and the pass goes on;
    // Timer3 is always switched on again at the end.
    void CheckDueTasks();
    // Timer4: the reminder box for the current task.
    void ShowReminder();

    QTimer& timer1() { return m_timer1; }
    QTimer& timer3() { return m_timer3; }
    QTimer& timer4() { return m_timer4; }

    const CurrentTask& currentTask() const { return m_current; }
    // "yyyy-mm-dd" and the WeekdayWord of today; empty before start().
    QByteArray todayDateText() const { return m_todayDateText; }
    QByteArray todayWeekdayText() const { return m_todayWeekdayText; }

    // ListGuard. busy(): a CheckDueTasks pass is under way. whenIdle(): runs
    // `change` at once when idle (its exceptions reach the caller); during a
    // pass it is queued and run after the pass, once Timer3 is on again; an
    // error from a queued change is shown in an error box and the next still runs.
    bool busy() const override { return m_busy; }
    void whenIdle(std::function<void()> change) override;

private:
    enum class Judge
    {
        OnlyNotToday, // the first evaluation: only "本日无效" is written
        Renew,        // a new day: every row gets the status the rules give
    };

    void takeToday(const QDate& today);
    void judgeRows(Judge judge);
    // Runs the waiting row at `i` if it is due; returns the index to go on from.
    qsizetype runRow(qsizetype i, const QByteArray& minute);
    void RollForward(qsizetype i);
    void runQueuedChanges();
    void showError(const QString& text);

    TaskStore& m_tasks;
    Clock& m_clock;
    Prompts& m_prompts;
    PowerOff& m_powerOff;
    SchedulerHost& m_host;

    QTimer m_timer1;
    QTimer m_timer3;
    QTimer m_timer4;

    CurrentTask m_current;
    QDate m_today;
    QByteArray m_todayDateText;
    QByteArray m_todayWeekdayText;
    bool m_evaluated = false;
    bool m_busy = false;
    std::deque<std::function<void()>> m_waitingChanges;
};

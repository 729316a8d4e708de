#include "Scheduler.h"

#include "DayRules.h"

#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/PowerOff.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"
#include "store/TaskStore.h"
#include "store/Words.h"

namespace {

bool isRepeating(const QByteArray& frequency)
{
    return frequency == Words::daily() || frequency == Words::weekly() || frequency == Words::monthly() ||
           frequency == Words::yearly();
}

} // namespace

Scheduler::Scheduler(TaskStore& tasks, Clock& clock, Prompts& prompts, PowerOff& powerOff, SchedulerHost& host,
                     QObject* parent)
    : QObject(parent), m_tasks(tasks), m_clock(clock), m_prompts(prompts), m_powerOff(powerOff), m_host(host)
{
    m_timer1.setInterval(10000);
    m_timer3.setInterval(30000);
    m_timer4.setInterval(100);
    connect(&m_timer1, &QTimer::timeout, this, &Scheduler::EvaluateToday);
    connect(&m_timer3, &QTimer::timeout, this, &Scheduler::CheckDueTasks);
    connect(&m_timer4, &QTimer::timeout, this, &Scheduler::ShowReminder);
}

Scheduler::~Scheduler()
{
    // The rule reads this object's today; the store may outlive it.
    if (m_evaluated)
        m_tasks.setNewRowStatus({});
}

void Scheduler::start()
{
    takeToday(m_clock.now().date());
    m_timer1.start();
}

void Scheduler::takeToday(const QDate& today)
{
    m_today = today;
    m_todayDateText = DateTextOf(today);
    m_todayWeekdayText = WeekdayWord(today);
}

void Scheduler::judgeRows(Judge judge)
{
    TaskList& pending = m_tasks.pending();
    const DayTexts today(m_today);
    const qsizetype count = pending.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray status = dayStatus(pending.row(i), today);
        if (judge == Judge::Renew || status == Words::statusNotToday())
            pending.setStatus(i, status);
    }
}

void Scheduler::EvaluateToday()
{
    m_timer1.stop();
    try {
        m_host.navigateDailyPage();
    } catch (...) {
        // The daily page is a courtesy; the evaluation must run whatever it does.
    }
    // All day texts come from one date. When the day has changed since
    // start(), the texts taken then would mix two days.
    const QDate today = m_clock.now().date();
    if (today != m_today)
        takeToday(today);
    judgeRows(Judge::OnlyNotToday);

    // Rows added or changed from now on are held to their date pattern at
    // once; otherwise they would run at their next minute on any day.
    m_evaluated = true;
    m_tasks.setNewRowStatus([this](const TaskRow& row) { return dayStatus(row, m_today); });
    m_timer3.start();
}

void Scheduler::CheckDueTasks()
{
    if (m_busy)
        return;
    m_timer3.stop();
    m_busy = true;

    const QDateTime now = m_clock.now();
    // The statuses belong to one day: on a new day every row is judged again,
    // so that a repeating task runs again and a one-off task only on its date.
    if (m_evaluated && now.date() != m_today) {
        takeToday(now.date());
        judgeRows(Judge::Renew);
    }
    const QByteArray minute = MinuteTextOf(now.time());

    // The count is read afresh at every step: one-off tasks leave the list.
    // An error in one task is shown and the walk goes on with the next, so
    // one bad line or a full disk does not stop the tasks after it.
    for (qsizetype i = 0; i < m_tasks.pending().size(); ++i) {
        try {
            i = runRow(i, minute);
        } catch (const AppError& e) {
            showError(e.text());
        } catch (const std::exception& e) {
            showError(QString::fromLocal8Bit(e.what()));
        }
    }

    m_timer3.start();
    m_busy = false;
    runQueuedChanges();
}

qsizetype Scheduler::runRow(qsizetype i, const QByteArray& minute)
{
    TaskList& pending = m_tasks.pending();
    if (pending.row(i).status != Words::statusWaiting())
        return i;
    // Only the minute is compared: the day rules have decided which rows wait.
    if (timeTextOf(pending.row(i).nextTimeText) != minute)
        return i;

    const QByteArray line = pending.line(i);
    const TaskEntry entry = ParseTaskEntry(line);
    if (!entry.numberValid) {
        // Without a number the task has no body file and no identity; it
        // never runs. Marked so that the next pass of this minute is quiet.
        pending.setStatus(i, Words::statusNotToday());
        throw AppError(
            QStringLiteral("The task line \"%1\" has no valid task number; the task does not run.").arg(fromGbk(line)));
    }

    m_current.entry = entry;
    m_current.body = m_tasks.ReadTaskBody(entry.taskNumber);
    if (entry.action == Words::actionMail()) {
        m_host.sendTaskMail(m_current);
        // The send runs the event loop. User changes wait for the pass, but
        // the task is found by its number should its row have moved anyway.
        if (i >= pending.size() || pending.line(i) != line) {
            const qsizetype moved = pending.indexOfNumber(entry.taskNumber);
            if (moved < 0) {
                // Gone while it was sent: the run is still recorded.
                m_tasks.MoveExecutedToCompleted(line);
                return std::min(i, pending.size()) - 1;
            }
            i = moved;
        }
    }
    if (!m_host.isMainWindowVisible())
        m_host.showMainWindow();
    // Switching on a running timer must not restart its interval.
    if (!m_timer4.isActive())
        m_timer4.start();
    pending.setStatus(i, Words::statusDone());

    // The row is settled (removed or rolled forward) before the run is
    // recorded, so that the one save that records it also writes the settled
    // pending list: a crash after it cannot bring back a task that has run, or
    // lose a dated task's next date. A failed save leaves the run recorded in
    // memory (the next save tries again); the task cannot run twice, and the
    // error is shown once the row is settled.
    if (entry.frequency == Words::once()) {
        pending.removeAt(i);
        --i;
    } else if (isRepeating(entry.frequency)) {
        RollForward(i);
    }
    QString saveError;
    try {
        m_tasks.MoveExecutedToCompleted(line);
    } catch (const AppError& e) {
        saveError = e.text();
    }

    if (entry.powersOff()) {
        try {
            m_tasks.SaveAll();
            saveError.clear(); // everything is on disk now
            m_powerOff.powerOff();
        } catch (const AppError& e) {
            // A forced power-off now would lose what could not be saved.
            saveError = e.text();
        }
    }
    if (!saveError.isEmpty())
        showError(saveError);
    return i;
}

void Scheduler::RollForward(qsizetype i)
{
    TaskList& pending = m_tasks.pending();
    TaskEntry entry = m_current.entry;
    entry.dateText = RollForwardDate(entry.frequency, entry.dateText);
    TaskRow row = pending.row(i); // keeps "已经执行"
    row.nextTimeText = entry.nextTimeText();
    pending.replace(i, FormatTaskEntry(entry), row);
}

void Scheduler::ShowReminder()
{
    m_timer4.stop();
    // The task that is current now, not when the timer was switched on.
    const TaskEntry& entry = m_current.entry;
    const QString caption =
        (entry.action == Words::actionReminder() ? QStringLiteral("提醒:") : QStringLiteral("邮件:")) +
        fromGbk(entry.subject);
    QByteArray text;
    for (const QByteArray& line : m_current.body.messageLines)
        text += line + "\r\n";
    m_prompts.warning(caption, fromGbk(text));
}

void Scheduler::whenIdle(std::function<void()> change)
{
    // Earlier changes that still wait go first.
    if (!m_busy && m_waitingChanges.empty()) {
        change();
        return;
    }
    m_waitingChanges.push_back(std::move(change));
}

void Scheduler::runQueuedChanges()
{
    // A change may open a box whose event loop lets another pass start; the
    // rest then waits for that pass to end.
    while (!m_busy && !m_waitingChanges.empty()) {
        std::function<void()> change = std::move(m_waitingChanges.front());
        m_waitingChanges.pop_front();
        try {
            change();
        } catch (const AppError& e) {
            showError(e.text());
        } catch (const std::exception& e) {
            showError(QString::fromLocal8Bit(e.what()));
        }
    }
}

void Scheduler::showError(const QString& text)
{
    m_prompts.error(text);
}

#include "Scheduler.h"

#include "DayRules.h"
#include "LocalMinutes.h"
#include "Notices.h"
#include "TaskRule.h"

#include "mail/FailureTexts.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/DataFiles.h"
#include "platform/PowerOff.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"
#include "store/SettingsStore.h"
#include "store/TaskPlaceholders.h"
#include "store/TaskStore.h"
#include "store/Words.h"

#include <QPointer>
#include <algorithm>
#include <optional>

static_assert(RunLedger::HorizonSecs > Scheduler::LookBackDays * 24 * 3600, "the ledger must outlast the look-back");

namespace {

bool isRepeating(const QByteArray& frequency)
{
    return frequency == Words::daily() || frequency == Words::weekly() || frequency == Words::monthly() ||
           frequency == Words::yearly();
}

// The minute of a row's TimeText; invalid unless it is exactly "hh:mm",
// or "hh:mm" and a rule's tail.
QTime minuteOfRow(const TaskRow& row)
{
    return ruleMinute(timeTextOf(row.nextTimeText));
}

RunResult resultOf(const TaskEntry& entry, const MailOutcome& outcome)
{
    if (entry.action != Words::actionMail())
        return RunResult::Reminder;
    if (outcome.maybeDelivered)
        return RunResult::Interrupted;
    switch (outcome.kind) {
    case MailOutcome::Kind::Sent:
        return RunResult::Sent;
    case MailOutcome::Kind::Partial:
        return RunResult::Partial;
    case MailOutcome::Kind::Failed:
        return RunResult::Failed;
    case MailOutcome::Kind::Nothing:
        break;
    }
    return RunResult::Nothing;
}

// A window shows a readable part of a long list: thousands of recipients
// would make a window no screen holds.
constexpr qsizetype ShownRecipientChars = 500;
constexpr qsizetype ShownRefusedLines = 20;
constexpr qsizetype ShownReasonBytes = 2000;

QString shownRecipients(const QByteArray& recipients)
{
    const QString text = fromGbk(recipients);
    return text.size() <= ShownRecipientChars ? text : text.left(ShownRecipientChars) + QStringLiteral("…");
}

QString shownRefused(const QList<QByteArray>& refused)
{
    QString text;
    for (qsizetype i = 0; i < refused.size() && i < ShownRefusedLines; ++i)
        text += QLatin1Char('\n') + fromGbk(refused[i].left(ShownReasonBytes));
    if (refused.size() > ShownRefusedLines)
        text += QStringLiteral("\n……共 %1 个地址被拒收").arg(refused.size());
    return text;
}

} // namespace

Scheduler::Scheduler(TaskStore& tasks, RunLedger& ledger, CurrentSettings& settings, Clock& clock, Prompts& prompts,
                     PowerOff& powerOff, SchedulerHost& host, QObject* parent)
    : QObject(parent), m_tasks(tasks), m_ledger(ledger), m_settings(settings), m_clock(clock), m_prompts(prompts),
      m_powerOff(powerOff), m_host(host)
{
    m_timer1.setInterval(10000);
    m_timer4.setInterval(100);
    // Timer3 is armed anew after every pass for the next piece of work.
    m_timer3.setSingleShot(true);
    m_timer3.setTimerType(Qt::PreciseTimer);
    connect(&m_timer1, &QTimer::timeout, this, &Scheduler::EvaluateToday);
    connect(&m_timer3, &QTimer::timeout, this, &Scheduler::CheckDueTasks);
    connect(&m_timer4, &QTimer::timeout, this, &Scheduler::ShowReminder);
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, &Scheduler::runQueue);
}

Scheduler::~Scheduler()
{
    // The rule reads this object's today; the store may outlive it.
    if (m_evaluated)
        m_tasks.setNewRowStatus({});
}

void Scheduler::start()
{
    const QDateTime now = m_clock.now();
    takeToday(now.date());
    m_startMinute = minuteOf(now);
    // Where the last run of the program stopped looking; the minutes between
    // then and now fell while it was off.
    // Without that mark (a first start, a lost settings file), the minutes of
    // the catch-up window before the start are looked at: a run is owed the
    // same window whatever made it late.
    if (m_settings.lastpass.isValid() && m_settings.lastpass < m_startMinute)
        m_scannedTo = minuteOf(m_settings.lastpass);
    else if (m_settings.lastpass.isValid())
        m_scannedTo = m_startMinute.addSecs(-60);
    else
        m_scannedTo = m_startMinute.addSecs(-60 - catchUpSecs());
    resumeRetries(now);
    takeUpCutRuns();
    // Indexed now, with the lists just read, and not in the first pass: the
    // first pass looks from here on (or later, never earlier).
    m_staleFrom = std::max(std::min(m_scannedTo.addSecs(60), m_startMinute), m_startMinute.addDays(-LookBackDays));
    indexPending(m_staleFrom);
    // Long past one-off tasks, found while the window is not up yet, with
    // those on record already left out (nothing records their minutes before
    // the first pass lists them).
    m_staleAtStart.clear();
    for (const DueIndex::Due& due : m_due.oneOffsIn(QDateTime(), m_staleFrom)) {
        if (!m_ledger.contains(Occurrence{due.row.taskNumber, due.at}))
            m_staleAtStart.append(due);
    }
    m_staleChanges = m_due.changes();
    m_timer1.start();
}

void Scheduler::indexPending(const QDateTime& floor)
{
    m_due.watch(m_tasks.pending(), floor, m_holidays);
}

void Scheduler::setHolidays(const HolidayCalendar* holidays)
{
    m_holidays = holidays;
    if (m_due.watching())
        m_due.rebuild(m_holidays);
}

qint64 Scheduler::catchUpSecs() const
{
    return std::max(qint64(std::max(0, m_settings.catchup)) * 60, OnTimeSecs);
}

QList<int> Scheduler::retriesWaiting() const
{
    QList<int> numbers;
    for (const Retry& retry : m_retries)
        numbers.append(retry.run.entry.taskNumber);
    return numbers;
}

// A mail still waiting for another attempt when the program ended is tried
// again when that attempt falls within the catch-up window of now (at its own
// time, or at the first pass when that is past). An older one is not sent
// late behind the user's back: it is recorded as failed, so it shows in the
// completed list, where "立即发送" sends it.
Scheduler::Retry Scheduler::nextAttempt(const RunOutcomes::Entry& outcome, const TaskEntry& entry, const QDateTime& due)
{
    Retry retry;
    retry.run.occurrence = Occurrence{entry.taskNumber, minuteOf(outcome.executedAt)};
    retry.run.line = outcome.line;
    retry.run.entry = entry;
    retry.run.task = CurrentTask{entry, m_tasks.ReadTaskBody(entry.taskNumber)};
    fillPlaceholders(retry.run.task, retry.run.occurrence.at);
    retry.run.attempt = outcome.attempts + 1;
    retry.run.executedAt = outcome.executedAt;
    retry.due = due.toUTC();
    return retry;
}

void Scheduler::resumeRetries(const QDateTime& now)
{
    if (!m_outcomes)
        return;
    const qint64 window = catchUpSecs();
    bool changed = false;
    const QList<RunOutcomes::Entry> entries = m_outcomes->entries(); // a copy: record() changes the list
    for (const RunOutcomes::Entry& outcome : entries) {
        if (outcome.result != RunResult::Retrying || !outcome.executedAt.isValid())
            continue;
        const TaskEntry entry = ParseTaskEntry(outcome.line);
        if (!entry.numberValid || entry.action != Words::actionMail())
            continue;
        // Written as the clock showed it then: the zone may have changed
        // since, or the clock may show that time twice.
        QDateTime due = writtenMoment(outcome.executedAt, m_settings.utcoffset, now);
        for (int attempt = 1; attempt <= outcome.attempts && attempt <= int(std::size(RetryMinutes)); ++attempt)
            due = due.addSecs(60 * RetryMinutes[attempt - 1]);
        if (outcome.attempts < MaxAttempts && due.secsTo(now) <= window) {
            m_retries.append(nextAttempt(outcome, entry, due));
            RunOutcomes::Entry waiting = outcome;
            waiting.retryAt = std::max(due, now);
            m_outcomes->record(waiting);
            continue;
        }
        RunOutcomes::Entry failed = outcome;
        failed.result = RunResult::Failed;
        m_outcomes->record(failed);
        changed = true;
    }
    if (!changed)
        return;
    try {
        m_outcomes->save();
    } catch (const AppError& e) {
        showError(e.text());
    }
}

void Scheduler::takeUpCutRuns()
{
    // Cut off before its final ".": the server has not kept the mail, the run
    // is still owed. The first pass weighs it like any late run.
    const QList<Occurrence> started = m_ledger.withResult(RunResult::Started);
    for (const Occurrence& occurrence : started)
        m_ledger.forget(occurrence);
    const QList<Occurrence> handed = m_ledger.withResult(RunResult::Handed);
    for (const Occurrence& occurrence : handed)
        guarded([&] { settleInterrupted(occurrence); });
    // The pass that was cut off had not got past its cut run: what came after
    // it in that pass is owed too, so the first pass looks again from there.
    for (const QList<Occurrence>& cut : {started, handed}) {
        if (!cut.isEmpty())
            m_scannedTo = std::min(m_scannedTo, minuteOf(cut.first().at).addSecs(-60));
    }
    if (!m_waitingNotices.isEmpty() && !m_timer4.isActive())
        m_timer4.start();
}

// Cut off after its final ".": the mail may be with its recipients. The run
// is settled as if it had ended, with the outcome "interrupted" and a notice.
void Scheduler::settleInterrupted(const Occurrence& occurrence)
{
    m_ledger.record(occurrence, RunResult::Interrupted);
    TaskList& pending = m_tasks.pending();
    const qsizetype i = pending.indexOfNumber(occurrence.taskNumber);
    if (i < 0) {
        saveLedger();
        return;
    }
    Run run{occurrence, pending.line(i), ParseTaskEntry(pending.line(i))};
    run.pass = m_passCount;
    run.task.entry = run.entry;
    run.task.body = m_tasks.ReadTaskBody(run.entry.taskNumber);
    run.outcome.kind = MailOutcome::Kind::Failed;
    run.outcome.maybeDelivered = true;
    queueNotice(run, !m_windowShown);
    settleRow(i, run);
    QString saveError;
    try {
        m_tasks.MoveExecutedToCompleted(run.line);
    } catch (const AppError& e) {
        saveError = e.text();
    }
    // When it really went out is unknown; its minute stands for it.
    run.executedAt = occurrence.at;
    if (const QString error = recordOutcome(run, RunResult::Interrupted); saveError.isEmpty())
        saveError = error;
    try {
        saveLedger();
    } catch (const AppError& e) {
        if (saveError.isEmpty())
            saveError = e.text();
    }
    if (!saveError.isEmpty())
        showError(saveError);
}

void Scheduler::onHandOver(quint64 send)
{
    if (!m_mailOut || send != m_sendCount)
        return; // a send that has ended
    const Run& run = m_mails.front();
    // On disk before the "." goes out: a crash from here on must not send
    // the mail a second time by itself.
    try {
        if (run.attempt == 1) {
            m_ledger.record(run.occurrence, RunResult::Handed);
            saveLedger();
        } else if (const QString error = recordOutcome(run, RunResult::Interrupted); !error.isEmpty()) {
            showError(error);
        }
    } catch (const AppError& e) {
        showError(e.text());
    }
}

void Scheduler::takeToday(const QDate& today)
{
    m_today = today;
    m_todayDateText = dateTextOf(today);
    m_todayWeekdayText = WeekdayWord(today);
}

void Scheduler::judgeRows(Judge judge)
{
    TaskList& pending = m_tasks.pending();
    const DayTexts today(m_today, m_holidays);
    // Today's moment of each minute, found once: a conversion of local time
    // per row would hold the window at a large list.
    QHash<int, QDateTime> moments;
    const auto momentOf = [&](const QTime& minute) {
        const int key = minute.isValid() ? minute.hour() * 60 + minute.minute() : -1;
        auto it = moments.constFind(key);
        if (it == moments.cend())
            it = moments.insert(key, dueMoment(m_today, minute));
        return *it;
    };
    const qsizetype count = pending.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (judge == Judge::KeepDone && pending.row(i).status == Words::statusDone())
            continue;
        const TaskRow& row = pending.row(i);
        QByteArray status = dayStatus(row, today);
        // Today's run may be on record already: the clock or the zone came
        // back over a day that had begun, or the day was judged again.
        if (judge != Judge::OnlyNotToday && status == Words::statusWaiting() && row.numberValid &&
            m_ledger.contains(Occurrence{row.taskNumber, momentOf(minuteOfRow(row))}))
            status = Words::statusDone();
        if (judge != Judge::OnlyNotToday || status == Words::statusNotToday())
            pending.setStatus(i, status);
    }
}

void Scheduler::holidaysChanged()
{
    // The workdays may have moved: the coming runs are found anew.
    if (m_due.watching())
        m_due.rebuild(m_holidays);
    if (m_evaluated)
        judgeRows(Judge::KeepDone);
}

void Scheduler::EvaluateToday()
{
    m_timer1.stop();
    try {
        emit dailyPageDue();
    } catch (const std::exception&) {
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
    m_tasks.setNewRowStatus([this](const TaskRow& row) { return dayStatus(row, DayTexts(m_today, m_holidays)); });
    // The first pass comes within FirstPassMs, whatever the second of the start.
    armWake(FirstPassMs);
}

void Scheduler::armWake(qint64 limitMs)
{
    // Every occurrence falls on the start of a minute: the timer wakes just
    // after the next one, or earlier for a retry that is due before it. So
    // the program wakes at most once a minute while nothing is due, and the
    // wall clock is read at least that often, which is what finds a clock
    // moved without the system's notice.
    const QDateTime now = m_clock.now();
    qint64 ms = now.msecsTo(minuteOf(now).addSecs(60)) + WakeMarginMs;
    for (const Retry& retry : std::as_const(m_retries))
        ms = std::min(ms, std::max<qint64>(0, now.msecsTo(retry.due)));
    ms = std::clamp<qint64>(ms, 0, limitMs);
    m_timer3.start(int(ms));
}

void Scheduler::clockChanged()
{
    // The wall clock was set, the zone changed or the machine woke up: the
    // minutes that went by are looked at now, and the timer follows the new
    // time. A pass under way does both at its end.
    if (!m_evaluated)
        return;
    const QDateTime now = m_clock.now();
    // Local time is read in the new zone from here on (the stored times keep
    // their local reading: the ledger knows each run by its local date and
    // minute). A new local date gets its texts and statuses now, also when
    // the pass has to wait.
    if (now.date() != m_today) {
        takeToday(now.date());
        guarded([&] { judgeRows(Judge::Renew); });
    }
    if (!m_busy)
        CheckDueTasks();
}

void Scheduler::CheckDueTasks()
{
    if (m_busy)
        return;
    beginPass();
    guarded([&] { collect(m_clock.now()); });
    // Many runs found at once (a night's catch-up): the window gets its turn
    // after looking for them, before the first of them.
    if (m_queue.size() > RunsPerTurn) {
        m_nextTurn.start();
        return;
    }
    runQueue();
}

void Scheduler::beginPass()
{
    m_timer3.stop();
    m_busy = true;
    ++m_passCount;
}

template <typename F> void Scheduler::guarded(F&& step)
{
    // An error in one task is shown and the pass goes on with the next, so
    // one bad line or a full disk does not stop the tasks after it.
    try {
        step();
    } catch (const AppError& e) {
        showError(e.text());
    } catch (const std::exception& e) {
        showError(QString::fromLocal8Bit(e.what()));
    }
}

bool Scheduler::collect(const QDateTime& now)
{
    judgeNewDay(now);
    const auto [from, last] = spanTo(now);
    if (!m_due.watching())
        indexPending(from);
    if (!m_staleListed) {
        m_staleListed = true;
        listStaleOneOffs(from);
    }
    const QList<Found> found = findDue(from, last);
    const int missedBefore = int(m_missed.size());
    const bool queued = queueOrMiss(found, now);
    m_scannedTo = last;
    updateLastPass();
    if (m_missed.size() != missedBefore)
        emit missedRunsChanged(m_missed);
    return queued;
}

void Scheduler::judgeNewDay(const QDateTime& now)
{
    // The statuses belong to one day: on a new day every row is judged again,
    // so that the list shows which tasks wait today.
    if (m_evaluated && now.date() != m_today) {
        takeToday(now.date());
        judgeRows(Judge::Renew);
    }
}

std::pair<QDateTime, QDateTime> Scheduler::spanTo(const QDateTime& now) const
{
    const QDateTime last = minuteOf(now);
    QDateTime from = m_scannedTo.addSecs(60);
    // A clock stepped back (or a second pass in the same minute) looks at the
    // current minute again; the ledger knows what has run in it.
    if (from > last)
        from = last;
    return {std::max(from, last.addDays(-LookBackDays)), last};
}

QList<Scheduler::Found> Scheduler::findDue(const QDateTime& from, const QDateTime& last)
{
    // The runs from the index, in time order: only those of the span are
    // looked at, whatever the length of the list.
    QList<Found> found;
    for (const DueIndex::Due& due : m_due.take(from, last)) {
        const TaskRow& row = due.row;
        if (!row.numberValid) {
            // Without a number the task has no body file and no identity;
            // it never runs. Said once per run of the program.
            reportNumberless(row, due.at.date() == m_today);
            continue;
        }
        const Occurrence occurrence{row.taskNumber, due.at};
        if (m_ledger.contains(occurrence) || m_queue.contains(occurrence))
            continue;
        found.append({occurrence, row});
    }
    return found;
}

bool Scheduler::queueOrMiss(const QList<Found>& found, const QDateTime& now)
{
    // A pass comes up to one interval after a minute has begun: that much
    // lateness is on time, whatever the window says.
    // Late by more than the window (whole seconds), whatever made it late
    // (the program was off, asleep or busy): only the user's word may still
    // send it. One moment to compare with, not a conversion per run.
    const QDateTime tooLate = now.addSecs(-(catchUpSecs() + 1));
    bool queued = false;
    for (const Found& f : found) {
        if (f.occurrence.at <= tooLate) {
            addMissed(f.occurrence, f.row);
        } else {
            m_queue.append(f.occurrence);
            queued = true;
        }
    }
    return queued;
}

void Scheduler::listStaleOneOffs(const QDateTime& before)
{
    // A one-off task whose minute passed long before the first pass never ran
    // (it would have left the list); it waits for the user's word instead of
    // staying "本日无效" for ever.
    // Those found at start are not on record; a row the user has changed
    // or deleted since is passed over.
    const bool unchanged = m_due.changes() == m_staleChanges;
    const QList<DueIndex::Due> stale = std::exchange(m_staleAtStart, {});
    m_missed.reserve(m_missed.size() + stale.size());
    m_missedAt.reserve(m_missedAt.size() + stale.size());
    for (const DueIndex::Due& due : stale) {
        if (due.at < before && (unchanged || m_due.holds(due.row)))
            addMissed(Occurrence{due.row.taskNumber, due.at}, due.row);
    }
    if (before <= m_staleFrom)
        return;
    for (const DueIndex::Due& due : m_due.oneOffsIn(m_staleFrom, before)) {
        const Occurrence occurrence{due.row.taskNumber, due.at};
        if (!m_ledger.contains(occurrence))
            addMissed(occurrence, due.row);
    }
}

void Scheduler::reportNumberless(const TaskRow& row, bool today)
{
    TaskList& pending = m_tasks.pending();
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const TaskRow& listed = pending.row(i);
        if (listed.numberValid || listed.nextTimeText != row.nextTimeText || listed.caption != row.caption ||
            listed.frequency != row.frequency)
            continue;
        const QByteArray line = pending.line(i);
        if (m_reportedLines.contains(line))
            continue;
        m_reportedLines.insert(line);
        if (today)
            pending.setStatus(i, Words::statusNotToday());
        showError(problemText(Problem::TaskWithoutNumber, m_tasks.pendingPath(), fromGbk(row.caption)));
    }
}

void Scheduler::addMissed(const Occurrence& occurrence, const TaskRow& row)
{
    if (const auto at = m_missedAt.constFind(occurrence.taskNumber); at != m_missedAt.cend()) {
        MissedRun& missed = m_missed[*at];
        if (!missed.times.contains(occurrence.at)) {
            missed.times.append(occurrence.at);
            std::sort(missed.times.begin(), missed.times.end());
        }
        if (occurrence.at < m_missedFirst)
            m_missedFirst = occurrence.at;
        return;
    }
    if (!m_missedFirst.isValid() || occurrence.at < m_missedFirst)
        m_missedFirst = occurrence.at;
    m_missedAt.insert(occurrence.taskNumber, m_missed.size());
    m_missed.append(MissedRun{occurrence.taskNumber, row.caption, row.action, {occurrence.at}});
}

std::optional<MissedRun> Scheduler::takeMissed(int taskNumber)
{
    const auto it = std::find_if(m_missed.begin(), m_missed.end(),
                                 [&](const MissedRun& missed) { return missed.taskNumber == taskNumber; });
    if (it == m_missed.end())
        return std::nullopt;
    const MissedRun missed = *it;
    m_missed.erase(it);
    m_missedAt.clear();
    m_missedFirst = QDateTime();
    for (qsizetype i = 0; i < m_missed.size(); ++i) {
        m_missedAt.insert(m_missed[i].taskNumber, i);
        if (!m_missedFirst.isValid() || m_missed[i].times.first() < m_missedFirst)
            m_missedFirst = m_missed[i].times.first();
    }
    return missed;
}

void Scheduler::runMissed(int taskNumber)
{
    const std::optional<MissedRun> missed = takeMissed(taskNumber);
    if (!missed)
        return;
    // One run for the task, however many of its minutes were missed.
    for (qsizetype i = 0; i + 1 < missed->times.size(); ++i)
        m_ledger.record(Occurrence{taskNumber, missed->times[i]}, RunResult::Skipped);
    m_queue.append(Occurrence{taskNumber, missed->times.last()});
    emit missedRunsChanged(m_missed);
    runSoon();
}

void Scheduler::skipMissed(int taskNumber)
{
    const std::optional<MissedRun> missed = takeMissed(taskNumber);
    if (!missed)
        return;
    for (const QDateTime& at : missed->times)
        m_ledger.record(Occurrence{taskNumber, at}, RunResult::Skipped);
    updateLastPass();
    emit missedRunsChanged(m_missed);
    auto change = [this, taskNumber] {
        TaskList& pending = m_tasks.pending();
        const qsizetype i = pending.indexOfNumber(taskNumber);
        if (i >= 0 && pending.row(i).frequency == Words::once()) {
            pending.removeAt(i);
            m_tasks.SaveAll();
        }
        saveLedger();
    };
    // The list waits for a pass that is under way, as the user's own changes do.
    if (m_busy || !m_waitingChanges.empty())
        m_waitingChanges.push_back(change);
    else
        guarded(change);
}

void Scheduler::runQueue()
{
    // One turn of the pass: a few runs, then the event loop has its turn
    // (the window answers, the clock ticks) and the pass goes on in the next
    // turn, in the same order. The pass stays busy() throughout.
    int runs = 0;
    for (;;) {
        // A mail on its way holds up only the mails behind it.
        sendMails();
        if (!m_queue.isEmpty()) {
            if (runs == RunsPerTurn) {
                saveStarted();
                m_nextTurn.start();
                return;
            }
            ++runs;
            const Occurrence occurrence = m_queue.takeFirst();
            guarded([&] { startRun(occurrence); });
            continue;
        }
        if (takeDueRetries())
            continue;
        // The runs took time: the minutes that went by meanwhile are
        // looked at before the pass ends.
        bool more = false;
        guarded([&] {
            const QDateTime now = m_clock.now();
            if (minuteOf(now) > m_scannedTo)
                more = collect(now);
        });
        if (more)
            continue;
        // An outcome that came while a box of this pass was open is settled
        // before the pass ends.
        if (!m_mailOut && !m_mails.empty())
            continue;
        break;
    }
    saveStarted();
    endPass();
}

bool Scheduler::runNow(int taskNumber)
{
    const qsizetype i = m_tasks.pending().indexOfNumber(taskNumber);
    if (i < 0)
        return false;
    // The user's word runs it even where this minute has run it already.
    const Occurrence occurrence{taskNumber, minuteOf(m_clock.now())};
    if (!m_queue.contains(occurrence))
        m_queue.append(occurrence);
    runSoon();
    return true;
}

bool Scheduler::resendFailed(const RunOutcomes::Entry& outcome)
{
    if (outcome.result != RunResult::Failed && outcome.result != RunResult::Interrupted)
        return false;
    const TaskEntry entry = ParseTaskEntry(outcome.line);
    if (!entry.numberValid || entry.action != Words::actionMail())
        return false;
    m_retries.prepend(nextAttempt(outcome, entry, m_clock.now()));
    runSoon();
    return true;
}

void Scheduler::runSoon()
{
    if (m_busy)
        return; // the pass under way takes it up
    beginPass();
    runQueue();
}

bool Scheduler::takeDueRetries()
{
    const QDateTime now = m_clock.now();
    bool taken = false;
    for (qsizetype i = 0; i < m_retries.size();) {
        if (m_retries[i].due <= now) {
            m_mails.push_back(m_retries.takeAt(i).run);
            m_mails.back().pass = m_passCount;
            taken = true;
        } else {
            ++i;
        }
    }
    return taken;
}

void Scheduler::startRun(const Occurrence& occurrence)
{
    TaskList& pending = m_tasks.pending();
    const qsizetype i = pending.indexOfNumber(occurrence.taskNumber);
    if (i < 0)
        return; // deleted since it was found
    Run run{occurrence, pending.line(i), ParseTaskEntry(pending.line(i))};
    run.pass = m_passCount;
    // Taken at once: nothing can pick it up again while its mail is on its
    // way. A mail's run is on disk before the connection opens, so that a
    // crash leaves it owed, not forgotten.
    m_ledger.record(occurrence, RunResult::Started);
    run.task.entry = run.entry;
    run.task.body = m_tasks.ReadTaskBody(run.entry.taskNumber);
    // The subject and text say the day the run is for, also when it runs late.
    fillPlaceholders(run.task, occurrence.at);
    if (run.entry.action == Words::actionMail()) {
        // Handed to the disk at its turn's end, and on disk before any of
        // the mail goes out: the mails of one turn are written together
        // (saveStarted, sendFirstMail).
        run.startedWrite = StartedUnsaved;
        m_startedUnsaved = true;
        m_mails.push_back(std::move(run)); // sent in its turn by sendMails
        return;
    }
    finishRun(run);
}

void Scheduler::sendMails()
{
    while (!m_mailOut && !m_mails.empty()) {
        if (!m_mails.front().answered) {
            sendFirstMail();
            continue;
        }
        Run run = std::move(m_mails.front());
        m_mails.pop_front();
        guarded([&] { finishRun(run); });
    }
}

void Scheduler::saveStarted()
{
    if (!std::exchange(m_startedUnsaved, false))
        return;
    // Handed to the writer, behind the lists it may still be writing: the
    // window does not wait for them. Each mail waits for its own record.
    quint64 mark = 0;
    bool failed = false;
    try {
        m_ledger.saveAhead(m_clock.now(), true);
        mark = m_ledger.files().writesHanded();
    } catch (const AppError& e) {
        failed = true;
        showError(e.text());
    }
    for (Run& run : m_mails) {
        if (run.startedWrite == StartedUnsaved)
            run.startedWrite = failed ? StartedFailed : mark;
    }
}

void Scheduler::sendFirstMail()
{
    saveStarted();
    Run& run = m_mails.front();
    run.outcome = MailOutcome();
    m_mailOut = true;
    const quint64 send = ++m_sendCount;
    // Not a byte of the mail goes out before its "started" record is on
    // disk: a crash from here on leaves the run owed. The window does not
    // wait for the write; the mail goes on when the writer reports it done.
    DataFiles& files = m_ledger.files();
    if (run.startedWrite != StartedFailed && run.startedWrite != 0 && !files.writtenUpTo(run.startedWrite)) {
        QPointer<Scheduler> self(this);
        files.whenWritten(run.startedWrite, [self, send] {
            if (self && self->m_mailOut && send == self->m_sendCount)
                self->connectMail(send);
        });
        return;
    }
    connectMail(send);
}

void Scheduler::connectMail(quint64 send)
{
    Run& run = m_mails.front();
    if (run.startedWrite == StartedFailed ||
        (run.startedWrite != 0 && m_ledger.files().lastWriteFailed(m_ledger.path()))) {
        missUnrecorded();
        return;
    }
    run.startedWrite = 0;
    QPointer<Scheduler> self(this);
    guarded([&] {
        try {
            m_host.sendTaskMail(
                run.task, run.onlyTo,
                [self, send](const MailOutcome& outcome) {
                    if (self)
                        self->onMailDone(send, outcome);
                },
                [self, send] {
                    if (self)
                        self->onHandOver(send);
                });
        } catch (...) {
            // Never left waiting for an answer that cannot come.
            if (m_mailOut && send == m_sendCount) {
                MailOutcome failed;
                failed.kind = MailOutcome::Kind::Failed;
                failed.code = 426;
                onMailDone(send, failed);
            }
            throw;
        }
    });
}

void Scheduler::missUnrecorded()
{
    // Its "started" record is not on disk (the error named the file): the
    // mail is not sent as if it were. The run waits in the missed list for
    // the user's word, as one that never started.
    const Run run = std::move(m_mails.front());
    m_mails.pop_front();
    m_mailOut = false;
    m_ledger.forget(run.occurrence);
    addMissed(run.occurrence, MakeTaskRow(run.entry, {}));
    updateLastPass();
    emit missedRunsChanged(m_missed);
    // The mails behind it go on; a pass under way takes them up itself.
    if (!m_busy) {
        beginPass();
        runQueue();
    }
}

void Scheduler::onMailDone(quint64 send, const MailOutcome& outcome)
{
    if (!m_mailOut || send != m_sendCount)
        return; // answered already
    Run& run = m_mails.front();
    run.outcome = outcome;
    run.answered = true;
    m_mailOut = false;
    if (m_busy)
        return; // the pass under way settles it
    // Settled in a pass of its own, which also sends the next mail.
    beginPass();
    runQueue();
}

bool Scheduler::settleMailOutcome(Run& run)
{
    const MailOutcome outcome = run.outcome;
    const AttemptPlan next = planNextAttempt(run, outcome);
    const bool delivered = run.delivered || outcome.delivered();
    run.delivered = delivered;
    if (delivered)
        run.outcome = wholeRunOutcome(run, outcome, next);
    run.onlyTo = next.retry ? next.to : QList<QByteArray>();
    return next.retry;
}

Scheduler::AttemptPlan Scheduler::planNextAttempt(Run& run, const MailOutcome& outcome)
{
    const bool attemptsLeft = run.attempt < MaxAttempts;
    AttemptPlan next;
    if (outcome.kind == MailOutcome::Kind::Partial) {
        // Those refused for good are told at the end; a refusal that may
        // pass (4xx) earns its addresses another attempt of their own.
        for (const QByteArray& refused : outcome.refused) {
            const bool forNow = std::any_of(outcome.retryTo.cbegin(), outcome.retryTo.cend(),
                                            [&](const QByteArray& a) { return refused.startsWith(a + ": "); });
            if (!forNow || !attemptsLeft)
                run.refusedForGood.append(refused);
        }
        next.to = outcome.retryTo;
        next.retry = attemptsLeft && !next.to.isEmpty();
    } else if (outcome.kind == MailOutcome::Kind::Failed) {
        next.retry = attemptsLeft && outcome.transient;
        next.to = run.onlyTo;
        if (run.delivered && !next.retry) {
            if (!outcome.refused.isEmpty())
                run.refusedForGood += outcome.refused;
            else
                for (const QByteArray& address : std::as_const(run.onlyTo))
                    run.refusedForGood.append(address + ": " + outcome.reason);
        }
    }
    return next;
}

MailOutcome Scheduler::wholeRunOutcome(const Run& run, const MailOutcome& outcome, const AttemptPlan& next)
{
    // The run as a whole: sent once every recipient has it, else partial.
    MailOutcome whole;
    QList<QByteArray> refused = run.refusedForGood;
    if (next.retry && outcome.kind == MailOutcome::Kind::Partial) {
        for (const QByteArray& r : outcome.refused) {
            if (!refused.contains(r))
                refused.append(r);
        }
    } else if (next.retry) {
        for (const QByteArray& address : std::as_const(next.to))
            refused.append(address + ": " + outcome.reason);
    }
    whole.kind = refused.isEmpty() ? MailOutcome::Kind::Sent : MailOutcome::Kind::Partial;
    whole.refused = refused;
    whole.reason = refused.join(toGbk(u"；"));
    whole.code = outcome.code;
    return whole;
}

// A run, or one attempt of its mail, has ended: its outcome is settled into
// the run, recorded, and told; a first attempt also settles the task's row.
void Scheduler::finishRun(Run& run)
{
    const bool retryLater = run.entry.action == Words::actionMail() && settleMailOutcome(run);
    const RunResult result = recordRun(run, retryLater);
    const bool hidden = !m_windowShown;
    // Shown once it has failed for good; until then the status bar tells.
    if (!retryLater)
        queueNotice(run, hidden);
    if (run.attempt > 1) {
        recordLaterAttempt(run, result, retryLater);
        return;
    }
    if (hidden)
        emit ranWhileHidden();
    // Switching on a running timer must not restart its interval.
    if (!m_timer4.isActive())
        m_timer4.start();
    settleFirstAttempt(run, result);
}

RunResult Scheduler::recordRun(Run& run, bool retryLater)
{
    const bool firstAttempt = run.attempt == 1;
    const RunResult ended = resultOf(run.entry, run.outcome);
    // A first attempt settles the run in the lists, which are saved with the
    // pass's runs: its record goes to disk only after them.
    const LedgerResult record{retryLater ? RunResult::Retry : ended, run.attempt};
    if (firstAttempt)
        m_ledger.recordAfterLists(run.occurrence, record);
    else
        m_ledger.record(run.occurrence, record);
    if (firstAttempt)
        run.executedAt = m_clock.now();
    if (retryLater) {
        Retry retry{run, m_clock.now().toUTC().addSecs(60 * RetryMinutes[run.attempt - 1])};
        ++retry.run.attempt;
        retry.run.outcome = MailOutcome();
        retry.run.answered = false;
        m_retries.append(retry);
        emit retryPlanned(run.task, run.outcome, retry.due);
    }
    // A run that reached some recipients is "partial" while the others wait:
    // it is never taken up again from the file, which would mail everyone.
    if (retryLater)
        return run.delivered ? RunResult::Partial : RunResult::Retrying;
    return ended;
}

void Scheduler::recordLaterAttempt(const Run& run, RunResult result, bool retryLater)
{
    // The run was settled and recorded at its first attempt.
    QString saveError = recordOutcome(run, result);
    try {
        saveLedger();
    } catch (const AppError& e) {
        saveError = e.text();
    }
    if (!saveError.isEmpty())
        showError(saveError);
    if (!retryLater && !m_waitingNotices.isEmpty() && !m_timer4.isActive())
        m_timer4.start();
}

void Scheduler::settleFirstAttempt(const Run& run, RunResult result)
{
    // The row is settled (removed or rolled forward) before the run is
    // recorded, so that the one save that records it also writes the settled
    // pending list: a crash after it cannot bring back a task that has run, or
    // lose a dated task's next date. A failed save leaves the run recorded in
    // memory (the next save tries again); the task cannot run twice, and the
    // error is shown once the row is settled.
    //
    // Only the row as the run found it is settled: a row the user has changed
    // while the mail was on its way stays as the user left it (rolling the
    // old line forward would undo the change), and a deleted one stays gone.
    TaskList& pending = m_tasks.pending();
    const qsizetype i = pending.indexOfNumber(run.entry.taskNumber);
    if (i >= 0 && pending.line(i) == run.line) {
        if (run.occurrence.at.date() == m_today)
            pending.setStatus(i, Words::statusDone());
        settleRow(i, run);
    }
    updateLastPass();
    QString saveError;
    try {
        m_tasks.recordExecuted(run.line);
    } catch (const AppError& e) {
        saveError = e.text();
    }
    // Saved once for the runs of the pass, at its end or before anything
    // else is written (saveRuns): the lists, then the outcomes and the ledger.
    recordOutcome(run, result, Save::WithTheRuns);
    m_runsUnsaved = true;

    // A forced power-off now would lose what could not be saved; otherwise it
    // comes once the pass has ended and no mail is left on its way.
    if (run.entry.powersOff() && saveError.isEmpty())
        m_powerOffAsked = true;
    if (!saveError.isEmpty())
        showError(saveError);
}

void Scheduler::endPass()
{
    updateLastPass();
    saveRunsBehind();
    armWake();
    powerOffWhenSettled();
    m_busy = false;
    // The notices of a pass that took several turns waited for its saves.
    if (!m_waitingNotices.isEmpty() && !m_timer4.isActive())
        m_timer4.start();
    runQueuedChanges();
}

void Scheduler::powerOffWhenSettled()
{
    // A mail cut off by the power-off could reach its recipients twice or
    // not at all: the power-off waits for the mails of the passes so far,
    // however long a slow server takes. Retries due later do not hold it; the
    // next start takes them up.
    if (!m_powerOffAsked || !m_mails.empty())
        return;
    m_powerOffAsked = false;
    try {
        saveRunsNow();
        m_powerOff.powerOff();
    } catch (const AppError& e) {
        showError(e.text());
    }
}

void Scheduler::updateLastPass()
{
    // The moment up to which everything has run or waits in the missed list;
    // runs still queued count as not looked at, so that a crash leaves them
    // to the next start.
    // The earliest minute is found first: moving a moment by a minute is a
    // conversion of local time, comparing two is not.
    std::optional<QDateTime> earliest;
    for (const Occurrence& queued : std::as_const(m_queue)) {
        if (!earliest || queued.at < *earliest)
            earliest = queued.at;
    }
    if (m_missedFirst.isValid() && (!earliest || m_missedFirst < *earliest))
        earliest = m_missedFirst;
    QDateTime mark = m_scannedTo;
    if (earliest)
        mark = std::min(mark, earliest->addSecs(-60));
    if (mark.isValid()) {
        m_settings.lastpass = mark;
        // What the times written now stand for, should the zone change.
        m_settings.utcoffset = m_clock.now().offsetFromUtc();
    }
}

void Scheduler::saveLedger()
{
    // Without the runs of the pass that wait for their lists: the ledger on
    // disk never records a run whose lists are not there, and a mail about
    // to connect does not wait for the lists of the runs before it.
    m_ledger.saveAhead(m_clock.now());
}

QString Scheduler::saveRuns()
{
    if (!m_runsUnsaved)
        return {};
    m_runsUnsaved = false;
    try {
        m_tasks.saveAllLater();
        if (m_outcomes)
            m_outcomes->save(true);
        m_ledger.save(m_clock.now(), true);
    } catch (const AppError& e) {
        return e.text();
    }
    return {};
}

void Scheduler::saveRunsBehind()
{
    if (!m_runsUnsaved)
        return;
    // While the writer is still at the runs saved before, these wait for
    // it: handed each pass, the lists the writer shares would be copied
    // by the next run's change, pass after pass (a night's mails).
    DataFiles& files = m_ledger.files();
    if (m_runsWrite && !files.writtenUpTo(m_runsWrite)) {
        if (!std::exchange(m_runsWaitForWriter, true)) {
            QPointer<Scheduler> self(this);
            files.whenWritten(m_runsWrite, [self] {
                if (!self)
                    return;
                self->m_runsWaitForWriter = false;
                // A pass under way saves them at its end.
                if (!self->m_busy)
                    self->saveRunsBehind();
            });
        }
        return;
    }
    if (const QString error = saveRuns(); !error.isEmpty())
        showError(error);
    m_runsWrite = files.writesHanded();
}

void Scheduler::saveRunsNow()
{
    m_runsUnsaved = false;
    m_tasks.SaveAll();
    if (m_outcomes)
        m_outcomes->save();
    m_ledger.save(m_clock.now());
}

void Scheduler::settleRow(qsizetype i, const Run& run)
{
    TaskList& pending = m_tasks.pending();
    if (run.entry.frequency == Words::once())
        pending.removeAt(i);
    else if ((isRepeating(run.entry.frequency) || run.entry.frequency == Words::workday()) && !RollForward(i, run))
        pending.removeAt(i); // its end is reached
}

bool Scheduler::RollForward(qsizetype i, const Run& run)
{
    TaskList& pending = m_tasks.pending();
    TaskEntry entry = run.entry;
    const bool more = rollForwardEntry(entry, run.occurrence.at.date(), m_holidays);
    TaskRow row = pending.row(i); // keeps its status
    row.nextTimeText = entry.nextTimeText();
    pending.replace(i, FormatTaskEntry(entry), row);
    return more;
}

QString Scheduler::recordOutcome(const Run& run, RunResult result, Save save)
{
    if (!m_outcomes || !run.executedAt.isValid())
        return {};
    if (save == Save::Now) {
        // The runs recorded before it go first.
        if (const QString error = saveRuns(); !error.isEmpty())
            return error;
    }
    RunOutcomes::Entry entry;
    entry.executedAt = run.executedAt;
    entry.result = result;
    entry.attempts = run.attempt;
    if (run.outcome.kind == MailOutcome::Kind::Failed || run.outcome.kind == MailOutcome::Kind::Partial) {
        entry.code = run.outcome.code;
        entry.reason = run.outcome.reason;
    }
    entry.line = run.line;
    for (const Retry& retry : std::as_const(m_retries)) {
        if (retry.run.occurrence == run.occurrence)
            entry.retryAt = retry.due;
    }
    m_outcomes->record(entry);
    if (save == Save::WithTheRuns)
        return {};
    try {
        m_outcomes->save();
    } catch (const AppError& e) {
        return e.text();
    }
    return {};
}

void Scheduler::queueNotice(const Run& run, bool trayToo)
{
    const TaskEntry& entry = run.entry;
    Notice notice;
    notice.trayToo = trayToo;
    notice.subject = fromGbk(run.task.entry.subject);
    notice.mail = entry.action == Words::actionMail();
    notice.pass = run.pass;
    notice.due = run.occurrence.at;
    notice.recipients = shownRecipients(run.task.body.recipients);
    notice.outcome = run.outcome.kind == MailOutcome::Kind::Nothing ? QStringLiteral("没有收件人，未发送")
                                                                    : QStringLiteral("已发送");
    if (notice.mail && run.outcome.maybeDelivered)
        tellInterrupted(notice, run);
    else if (notice.mail && run.outcome.kind == MailOutcome::Kind::Failed)
        tellFailed(notice, run);
    else if (notice.mail && run.outcome.kind == MailOutcome::Kind::Partial)
        tellPartial(notice, run);
    else
        tellDone(notice, run);
    m_waitingNotices.append(notice);
}

void Scheduler::tellInterrupted(Notice& notice, const Run& run)
{
    notice.failure = true;
    notice.caption = QStringLiteral("邮件发送提示");
    notice.outcome = QStringLiteral("可能已发送（未收到服务器确认）");
    notice.text =
        (run.outcome.reason.isEmpty() ? QStringLiteral("可能已发送（程序中断）")
                                      : QStringLiteral("可能已发送（连接中断）")) +
        QStringLiteral("\n\n主题：%1\n收件人：%2\n").arg(notice.subject, fromGbk(run.task.body.recipients)) +
        (run.outcome.reason.isEmpty() ? QStringLiteral("程序在邮件交给服务器时中断，无法确认服务器是否已收下。")
                                      : QStringLiteral("邮件交给服务器后连接中断，未收到服务器的确认（%1）。")
                                            .arg(fromGbk(run.outcome.reason))) +
        QStringLiteral("\n不会自动重发；如需再发，请在已完成任务中选中它并点击“立即发送”。");
}

void Scheduler::tellFailed(Notice& notice, const Run& run)
{
    notice.failure = true;
    notice.caption = QStringLiteral("邮件发送提示");
    QString details =
        failureHeadline(run.outcome.cause) + QStringLiteral("\n\n主题：%1\n收件人：%2\n原因：%3")
                                                 .arg(notice.subject, shownRecipients(run.task.body.recipients),
                                                      fromGbk(run.outcome.reason.left(ShownReasonBytes)));
    if (run.attempt > 1)
        details += QStringLiteral("\n已尝试 %1 次").arg(run.attempt);
    details += shownRefused(run.outcome.refused);
    notice.text = details;
    notice.outcome = failureHeadline(run.outcome.cause);
}

void Scheduler::tellPartial(Notice& notice, const Run& run)
{
    // Never a success: the window names every address refused and why.
    notice.failure = true;
    notice.caption = QStringLiteral("邮件发送提示");
    QString details = QStringLiteral("邮件已发给其余收件人，以下收件人被服务器拒收：\n\n主题：%1\n收件人：%2")
                          .arg(notice.subject, shownRecipients(run.task.body.recipients));
    if (run.attempt > 1)
        details += QStringLiteral("\n已尝试 %1 次").arg(run.attempt);
    details += shownRefused(run.outcome.refused);
    notice.text = details;
    notice.outcome = QStringLiteral("部分收件人被拒收（%1 个）").arg(run.outcome.refused.size());
}

void Scheduler::tellDone(Notice& notice, const Run& run)
{
    QByteArray text;
    for (const QByteArray& line : run.task.body.messageLines)
        text += line + "\r\n";
    notice.caption = (run.entry.action == Words::actionReminder() ? QStringLiteral("提醒:") : QStringLiteral("邮件:")) +
                     notice.subject;
    notice.text = fromGbk(text);
}

void Scheduler::ShowReminder()
{
    m_timer4.stop();
    // The runs of a pass under way are saved at its end, which shows them.
    if (m_busy)
        return;
    // A run is on disk before the user sees it: a crash after its window
    // appeared never shows it a second time. Its writes were handed over
    // when its pass ended; while they are on their way, the notices wait for
    // another tick rather than hold the window.
    const quint64 handed = m_tasks.writesHanded();
    qsizetype ready = 0;
    for (Notice& notice : m_waitingNotices) {
        // Runs whose saves wait for the writer are not handed yet.
        if (!notice.marked && !m_runsUnsaved) {
            notice.writesMark = handed;
            notice.marked = true;
        }
    }
    while (ready < m_waitingNotices.size() && m_waitingNotices[ready].marked &&
           m_tasks.writtenUpTo(m_waitingNotices[ready].writesMark))
        ++ready;
    const QList<Notice> notices = m_waitingNotices.first(ready);
    m_waitingNotices.remove(0, ready);
    if (!m_waitingNotices.isEmpty())
        m_timer4.start();
    // Every reminder has its own window, none waits for another; the
    // notices decide how the mails of one minute are shown together.
    for (const Notice& notice : notices) {
        if (notice.mail)
            emit mailDue(MailNotice{notice.pass, notice.due, notice.failure, notice.caption, notice.subject,
                                    notice.recipients, notice.outcome, notice.text},
                         notice.trayToo);
        else if (notice.failure)
            emit failureDue(notice.caption, notice.text, notice.trayToo);
        else
            emit reminderDue(notice.caption, notice.subject, notice.text, notice.trayToo);
    }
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
        guarded(change);
    }
}

void Scheduler::showError(const QString& text)
{
    m_prompts.error(text);
}

#pragma once

#include "DueIndex.h"
#include "Notices.h"

#include "mail/MailOutcome.h"
#include "store/ListGuard.h"
#include "store/RunLedger.h"
#include "store/RunOutcomes.h"
#include "store/TaskEntry.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class Clock;
class HolidayCalendar;
class PowerOff;
class Prompts;
class TaskStore;
struct CurrentSettings;

// A task whose scheduled runs came too late to run by themselves: it waits
// for the user to run it now or to skip it.
struct MissedRun
{
    int taskNumber = 0;
    QByteArray subject;     // GBK
    QByteArray action;      // GBK
    QList<QDateTime> times; // the missed minutes, oldest first
};

// What the scheduler asks of the program: the one call it makes outward.
// Everything else it has to tell goes out as its signals.
class SchedulerHost
{
public:
    virtual ~SchedulerHost() = default;
    // Sends the task's mail and calls `done` exactly once with the outcome:
    // at once, or later from the event loop. Must not wait in a nested loop.
    // `onlyTo` not empty: the envelope goes to these addresses only (another
    // attempt for recipients refused for a passing reason). `handedOver` is
    // called just before the message's final "." goes to the server (not at
    // all when it never gets that far); what it records is on disk when it
    // returns.
    virtual void sendTaskMail(const CurrentTask& task, const QList<QByteArray>& onlyTo,
                              std::function<void(const MailOutcome&)> done, std::function<void()> handedOver) = 0;
};

// The daily evaluation and the due-task check over the pending list.
//
// Timer1 (10 s) runs EvaluateToday once after start(); it arms Timer3, a
// single shot armed anew at the end of every pass: just after the start of the
// next minute (every occurrence falls on one), or earlier when a retry is due.
// Each of its wakes runs CheckDueTasks. So the scheduler wakes at most once a
// minute while nothing is due, and reads the wall clock at least that often:
// a clock moved without the system's notice is caught within a minute;
// clockChanged() is how the system's notice comes in. Every task that runs
// starts Timer4 (100 ms), whose tick shows the notices of the runs made
// since: one window per run, the reminder or the mail's repeat, or the
// failure of its mail.
//
// A run is an occurrence: a task at one date and minute. Each pass takes
// every occurrence from the end of the last pass up to now, in time order,
// and runs those that are late by no more than the catch-up window; older
// ones, and those that fell while the program was off, wait in the missed
// list for the user's word. The run ledger makes every occurrence run once,
// whatever the clock does.
//
// A pass never waits for a mail. Its mails go out one after the other, in
// the order the pass took them, each run carrying its own state; the pass
// goes on with its reminders and ends while they are on their way, and each
// mail's outcome is settled when it comes, as a small pass of its own. So a
// slow or silent server holds up nothing but the mails behind it. A task the
// user edits or deletes while its mail is on its way stays as the user left
// it; the run is still recorded once. A power-off waits until no mail is on
// its way or waiting its turn, so that it cuts none of them off.
//
// A pass starts at most RunsPerTurn runs in one turn of the event loop and
// goes on in the next turn, in the same order, so that many runs due at once
// (a night's catch-up) never hold the window. Its notices wait for its end,
// when its runs are saved.
//
// While a pass runs (busy()) changes to the pending list that come through
// whenIdle() wait and run right after it, in order; a pass lasts longer than
// its own work only while a box it opened is shown, or by the turns of the
// event loop between its runs.
class Scheduler : public QObject, public ListGuard
{
    Q_OBJECT

public:
    // How far back a pass looks for occurrences; older ones are never listed,
    // except one-off tasks, whatever their date.
    static constexpr int LookBackDays = 7;
    // Lateness that always counts as on time: a minute's start plus one tick.
    static constexpr qint64 OnTimeSecs = 90;
    // A mail that failed for a passing reason is tried again this many
    // minutes after its first, second and third attempt; then it has failed.
    static constexpr int RetryMinutes[] = {1, 5, 15};
    static constexpr int MaxAttempts = 4;
    // Timer3 wakes this long after the start of a minute, so that the clock
    // read then is in the new minute.
    static constexpr qint64 WakeMarginMs = 20;
    // The first pass after EvaluateToday comes at the latest this long after it.
    static constexpr qint64 FirstPassMs = 30000;
    // A pass starts this many runs in one turn of the event loop at most,
    // then lets the loop go round and goes on: however many runs are due
    // (a night's catch-up), the window keeps answering.
    static constexpr int RunsPerTurn = 8;

    Scheduler(TaskStore& tasks, RunLedger& ledger, CurrentSettings& settings, Clock& clock, Prompts& prompts,
              PowerOff& powerOff, SchedulerHost& host, QObject* parent = nullptr);
    ~Scheduler() override;

    // The last start steps: takes today's texts and the start minute from the
    // clock and starts Timer1.
    void start();

    // Timer1: judges every pending row against today (rows that do not fit
    // become "本日无效"), navigates the browser strip and starts Timer3. From
    // then on rows that AddTask or ReplaceTask make are judged the same way.
    void EvaluateToday();
    // Timer3: runs the occurrences since the last pass (see above). The first
    // pass of a new day takes today's texts anew and judges every pending row
    // again. An error in one task is shown and the pass goes on; Timer3 is
    // always switched on again at the end.
    void CheckDueTasks();
    // Timer4: the notices of the runs made since its last tick, in order.
    void ShowReminder();
    // The system says the wall clock was set, the time zone changed or the
    // machine woke from suspend: a pass at once (at the end of the one under
    // way), and Timer3 follows the new time. A new local date takes its texts
    // and judges every row at once. Runs are known by their local date and
    // minute: minutes that a new zone skips are late like any other, minutes
    // it brings round again do not run a second time.
    void clockChanged();

    // The user's word on a missed task: run it once now (its older missed
    // minutes count as skipped), or skip all its missed minutes; a skipped
    // one-off task leaves the pending list.
    void runMissed(int taskNumber);
    void skipMissed(int taskNumber);
    const QList<MissedRun>& missedRuns() const { return m_missed; }

    // "立即发送": runs the pending task that carries `taskNumber` now, as at
    // its own minute; false when no pending line carries it.
    bool runNow(int taskNumber);
    // "立即发送" on a completed run whose mail failed or may have been
    // delivered before the program or the connection was cut off: sends it
    // once more (one more attempt of that run). False for any other outcome.
    bool resendFailed(const RunOutcomes::Entry& outcome);

    // Where each run's outcome is kept for the completed list; nullptr: nowhere.
    // Call before start(): the mails that were still waiting for another
    // attempt when the program last ended are taken up again from there.
    //
    // start() also takes up the runs a crash cut off, from the ledger: a mail
    // run that never reached its final "." is still owed (it runs at once
    // when it is late by no more than the catch-up window, else it waits in
    // the missed list); one that did may have been delivered, so it is never
    // sent again by itself: it is recorded as "interrupted" and shown, and
    // "立即发送" sends it again on the user's word.
    void setOutcomes(RunOutcomes* outcomes) { m_outcomes = outcomes; }
    // The official calendar that decides the workdays (nullptr: Monday to
    // Friday); it must outlive the scheduler. holidaysChanged() judges today's
    // rows again after it has been read anew.
    void setHolidays(const HolidayCalendar* holidays);
    void holidaysChanged();

    // The runs of a pass are saved together, at its end or before anything
    // else is written. saveRuns hands the lists, outcomes and ledger of the
    // runs not saved yet to the files, to be written later in that order, and
    // returns a save error's text (empty: none).
    QString saveRuns();
    // The same, on disk when it returns; throws AppError.
    void saveRunsNow();

    // The mails waiting for another attempt, as task numbers, oldest first.
    QList<int> retriesWaiting() const;

    QTimer& timer1() { return m_timer1; }
    QTimer& timer3() { return m_timer3; }
    QTimer& timer4() { return m_timer4; }

    // The mails taken by passes whose outcome has not been settled yet: the
    // one on its way and those waiting their turn behind it (retries waiting
    // for their minute are not among them).
    qsizetype mailsOnTheirWay() const { return qsizetype(m_mails.size()); }
    // "yyyy-mm-dd" and the WeekdayWord of today; empty before start().
    QByteArray todayDateText() const { return m_todayDateText; }
    QByteArray todayWeekdayText() const { return m_todayWeekdayText; }

    // ListGuard. busy(): a pass is under way (never because of a mail on its
    // way). whenIdle(): runs `change` at once when idle (its exceptions reach
    // the caller); during a pass it is queued and run after the pass, once
    // Timer3 is on again; an error from a queued change is shown in an error
    // box and the next still runs.
    bool busy() const override { return m_busy; }
    void whenIdle(std::function<void()> change) override;

    // Whether the main window is shown (false while there is none): a run
    // that ends while it is not brings it back (ranWhileHidden) and is told
    // at the tray as well. The window says so whenever it is shown or hidden.
    void setWindowShown(bool shown) { m_windowShown = shown; }

signals:
    // The windows that tell the user what a run did, from Timer4's tick, in
    // the order the runs ended. Every receiver returns at once: a notice
    // never holds the scheduler, a pass or another notice. The texts are
    // plain text. `trayToo`: the main window was hidden when the task ran,
    // so the tray icon tells it as well.
    // A reminder: "提醒:" and the subject as caption, the task's text.
    void reminderDue(const QString& caption, const QString& subject, const QString& text, bool trayToo);
    // A failure told on its own, with its reason.
    void failureDue(const QString& caption, const QString& text, bool trayToo);
    // A mail run, sent or not; the receiver may gather the mails of one pass.
    void mailDue(const MailNotice& notice, bool trayToo);
    // A run ended while the main window was hidden: it comes back from the
    // tray, as the tray's "显示主界面" brings it.
    void ranWhileHidden();
    // EvaluateToday: the browser strip shows the daily page. An exception a
    // receiver lets escape is ignored.
    void dailyPageDue();
    // The runs that wait for the user's word, all of them (empty: none is
    // left). The user answers through runMissed and skipMissed.
    void missedRunsChanged(const QList<MissedRun>& missed);
    // A mail that failed for a passing reason will be tried again at `at`.
    void retryPlanned(const CurrentTask& task, const MailOutcome& outcome, const QDateTime& at);

private:
    enum class Judge
    {
        OnlyNotToday, // the first evaluation: only "本日无效" is written
        Renew,        // a new day: every row gets the status the rules give
        KeepDone,     // the rules changed: as Renew, but rows that ran today stay so
    };

    struct Notice
    {
        bool mail = false; // of a mail run: told through mailDue
        quint64 pass = 0;
        QDateTime due;
        QString recipients;
        QString outcome;
        bool failure = false;
        QString caption;
        QString subject;
        QString text;
        bool trayToo = false;
        // Shown once the writes up to this mark are on disk.
        quint64 writesMark = 0;
        bool marked = false;
    };

    // One run of a task, with everything its mail needs while it is on its
    // way: other runs go on meanwhile.
    struct Run
    {
        Occurrence occurrence;
        QByteArray line; // the pending line when the run started
        TaskEntry entry;
        CurrentTask task; // what is shown and sent, its placeholders filled
        int attempt = 1;
        QDateTime executedAt; // when its first attempt was recorded
        // Not empty: this attempt is for these recipients only, the others
        // have had the mail already.
        QList<QByteArray> onlyTo;
        bool delivered = false;           // an earlier attempt reached some recipients
        QList<QByteArray> refusedForGood; // "<address>: <reply>" of earlier attempts, GBK
        // How this attempt ended; once settled, how the whole run ended.
        MailOutcome outcome;
        bool answered = false; // the mail's outcome has come, not settled yet
        quint64 pass = 0;      // the pass that took it up: its mails are told together
        // The writes mark at which its "started" record is on disk; 0: on
        // disk, or none is written for this attempt; or one of the two below.
        quint64 startedWrite = 0;
    };
    static constexpr quint64 StartedUnsaved = ~quint64(0);    // not handed to the disk yet
    static constexpr quint64 StartedFailed = ~quint64(0) - 1; // could not be written
    // A mail that failed for a reason that may pass, waiting for its next attempt.
    struct Retry
    {
        Run run;
        // An instant (UTC), not a local reading: the attempt is due its
        // minutes after the last one however the system's zone changes.
        QDateTime due;
    };

    // Arms Timer3 for the next piece of work, no later than `limitMs` from now.
    void armWake(qint64 limitMs = 60000 + WakeMarginMs);
    void takeToday(const QDate& today);
    void takeUpCutRuns();
    void settleInterrupted(const Occurrence& occurrence);
    void onHandOver(quint64 send);
    void judgeRows(Judge judge);
    void beginPass();
    // Adds the occurrences up to `now` to the queue and the missed list;
    // true when it queued any.
    bool collect(const QDateTime& now);
    struct Found
    {
        Occurrence occurrence;
        TaskRow row;
    };
    // The steps of collect: a new day's statuses; the minutes to look at, from
    // the last one looked at up to `now`; the runs of those minutes that
    // neither ran nor wait in the queue, in time order; and each of them put
    // in the queue or, late beyond the catch-up window, in the missed list
    // (true when one was queued).
    void judgeNewDay(const QDateTime& now);
    std::pair<QDateTime, QDateTime> spanTo(const QDateTime& now) const;
    QList<Found> findDue(const QDateTime& from, const QDateTime& last);
    bool queueOrMiss(const QList<Found>& found, const QDateTime& now);
    void listStaleOneOffs(const QDateTime& before);
    // Tells once per line that a row without a valid number never runs.
    void reportNumberless(const TaskRow& row, bool today);
    void addMissed(const Occurrence& occurrence, const TaskRow& row);
    // The pending list's coming runs from `floor` on, followed from now on.
    void indexPending(const QDateTime& floor);
    void runQueue();
    void startRun(const Occurrence& occurrence);
    // Settles the mails whose outcome has come and hands the next one to the
    // host, until one is on its way or none is left. Only inside a pass.
    void sendMails();
    void sendFirstMail();
    // Hands the first mail to the host once its "started" record is on disk,
    // or misses it when that record could not be written.
    void connectMail(quint64 send);
    void missUnrecorded();
    // Hands the "started" records of the mail runs taken since the last
    // write of the ledger to the disk, and marks each run with the write.
    void saveStarted();
    // Puts every retry that is due behind the mails; true when there was one.
    bool takeDueRetries();
    void resumeRetries(const QDateTime& now);
    // The next attempt, due at `due`, of the mail run an outcome records.
    Retry nextAttempt(const RunOutcomes::Entry& outcome, const TaskEntry& entry, const QDateTime& due);
    // Removes the task's entry from the missed list and returns it.
    std::optional<MissedRun> takeMissed(int taskNumber);
    // How late an occurrence may still run on its own, in seconds.
    qint64 catchUpSecs() const;
    void runSoon();
    void onMailDone(quint64 send, const MailOutcome& outcome);
    // Takes the mail's outcome into the run: what earlier attempts delivered
    // and refused for good is added, so that run.outcome tells the whole run.
    // Returns whether another attempt follows, and for whom (run.onlyTo).
    bool settleMailOutcome(Run& run);
    // Whether another attempt follows, and for whom.
    struct AttemptPlan
    {
        bool retry = false;
        QList<QByteArray> to;
    };
    // settleMailOutcome's steps: the next attempt (the refusals for good
    // added to the run), and the outcome of the run as a whole once some
    // recipients have the mail.
    static AttemptPlan planNextAttempt(Run& run, const MailOutcome& outcome);
    static MailOutcome wholeRunOutcome(const Run& run, const MailOutcome& outcome, const AttemptPlan& next);
    // finishRun's steps: the ledger's record and a retry's plan (returns the
    // result the outcome file gets), the outcome of a later attempt, and the
    // first attempt's row, completed line and outcome.
    void finishRun(Run& run);
    RunResult recordRun(Run& run, bool retryLater);
    void recordLaterAttempt(const Run& run, RunResult result, bool retryLater);
    void settleFirstAttempt(const Run& run, RunResult result);
    void queueNotice(const Run& run, bool trayToo);
    // queueNotice's texts for a mail that may have been delivered, one that
    // failed, one that some recipients refused, and any other run.
    static void tellInterrupted(Notice& notice, const Run& run);
    static void tellFailed(Notice& notice, const Run& run);
    static void tellPartial(Notice& notice, const Run& run);
    static void tellDone(Notice& notice, const Run& run);
    // Records the run's outcome; returns a save error's text (empty: saved).
    enum class Save
    {
        Now,         // the outcome is on disk when it returns
        WithTheRuns, // saved by saveRuns with the runs of the pass
    };
    QString recordOutcome(const Run& run, RunResult result, Save save = Save::Now);
    void endPass();
    // saveRuns at a pass's end: while the writer is still at the runs handed
    // before, later, once it is done with them.
    void saveRunsBehind();
    // Saves everything and powers off, once a power-off is asked for and no
    // mail is on its way or waiting its turn.
    void powerOffWhenSettled();
    // Rolls the row forward past the run's date; false when the task has no
    // run left (its end is reached).
    // After a run: a one-off task leaves the pending list, a repeating one
    // moves to its next date (or leaves when its end is reached).
    void settleRow(qsizetype i, const Run& run);
    bool RollForward(qsizetype i, const Run& run);
    void updateLastPass();
    // Saves the ledger at once, without the runs not saved yet.
    void saveLedger();
    void runQueuedChanges();
    void showError(const QString& text);
    template <typename F> void guarded(F&& step);

    TaskStore& m_tasks;
    RunLedger& m_ledger;
    CurrentSettings& m_settings;
    Clock& m_clock;
    Prompts& m_prompts;
    PowerOff& m_powerOff;
    SchedulerHost& m_host;

    QTimer m_timer1;
    QTimer m_timer3;
    QTimer m_timer4;
    QTimer m_nextTurn; // the next turn of a pass under way
    bool m_startedUnsaved = false;

    QDate m_today;
    QByteArray m_todayDateText;
    QByteArray m_todayWeekdayText;
    bool m_evaluated = false;
    bool m_busy = false;
    bool m_windowShown = false;
    quint64 m_passCount = 0; // passes begun
    std::deque<std::function<void()>> m_waitingChanges;

    QDateTime m_startMinute;
    QDateTime m_scannedTo; // the last minute looked at; invalid before the first pass
    bool m_staleListed = false;
    bool m_runsUnsaved = false;       // runs recorded in memory since the last saveRuns
    quint64 m_runsWrite = 0;          // the writes mark of the last runs handed at a pass's end
    bool m_runsWaitForWriter = false; // the runs since wait for that write
    QList<Occurrence> m_queue;
    QList<MissedRun> m_missed;
    QHash<int, qsizetype> m_missedAt; // task number -> its place in m_missed
    QDateTime m_missedFirst;          // the oldest missed minute; invalid: none
    // The one-off rows found long past at start, before m_staleFrom; the
    // first pass lists them and those from there to its own start.
    QList<DueIndex::Due> m_staleAtStart;
    quint64 m_staleChanges = 0; // DueIndex::changes() when they were found
    QDateTime m_staleFrom;
    DueIndex m_due;
    QSet<QByteArray> m_reportedLines;
    // The mails taken by passes, in order: the first is on its way while
    // m_mailOut is set.
    std::deque<Run> m_mails;
    bool m_mailOut = false;
    quint64 m_sendCount = 0; // tells an old send's callbacks from the current one's
    bool m_powerOffAsked = false;
    QList<Notice> m_waitingNotices;
    QList<Retry> m_retries;
    RunOutcomes* m_outcomes = nullptr;
    const HolidayCalendar* m_holidays = nullptr;
};

#pragma once

#include "AppServices.h"

#include "scheduler/Scheduler.h"
#include "store/HolidayCalendar.h"
#include "store/RunLedger.h"
#include "store/RunOutcomes.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class TSmtpCli;
class TaskMailJob;

// The program without its windows: the settings, the task lists, the run
// ledger and results, the scheduler and the mail job, made in this order from
// the platform services. runProgram makes it first, then the main window,
// which connects itself to the signals of the core and its scheduler, then
// start().
//
// The scheduler's host is this object: it sends a task's mail with its own
// job. What needs a widget goes out as signals, the scheduler's and these.
class ProgramCore : public QObject, private SchedulerHost
{
    Q_OBJECT
public:
    explicit ProgramCore(AppServices services);
    ~ProgramCore() override;

    // The caption of the notices of the problems found at start.
    static constexpr QStringView StartNoticeCaption = u"启动提示";

    // The start steps, once the window is there: what a save cut short by a
    // crash left behind is removed, the first start (no settings file yet) is
    // noted, the settings, the task lists, the ledger and the run results are
    // read, the window shows the lists, the scheduler starts (its retries
    // and cut-off runs taken up, then Timer1), and every problem found is
    // shown in a notice window of its own, which waits for no one.
    void start();

    // At the first start asks once whether the program starts at login, writes
    // or removes the autostart entry by the answer and saves the settings, so
    // that the question is not asked again. Later starts do nothing here.
    void askAutostartAtFirstStart();
    // The task lists and the settings saved, an error shown in a box; false
    // when it failed.
    bool saveAll();
    // The same save without a box: the errors' texts, none when it worked.
    // For the moments when nobody may be asked (the session ends).
    QStringList saveAllQuietly();
    // The exit steps: the autostart entry while autostart is on, then the
    // save, which runs whatever happened before it. Nothing is shown: the
    // errors' texts are returned for the caller to report without holding
    // the exit.
    QStringList exitSteps();

    // The official holiday calendar, read at start from the data folder (the
    // shipped arrangements while there is no file) and read again whenever
    // the file changes.
    const HolidayCalendar& holidays() const { return m_holidays; }
    QString holidayPath() const;
    // Reads the holiday file again and judges today's rows by it; its errors
    // are shown.
    void reloadHolidays();
    // The holiday file for the user to edit: written with the shipped
    // arrangements when missing. False when it cannot be (the error is shown).
    bool prepareHolidayFile();

    // "暂停/恢复" and "跳过下一次" on the pending task that carries
    // `taskNumber`: pauses a running task or lets a paused one run again;
    // skips its next run (a skip already set is taken back). The line is
    // rewritten and saved once no due pass is under way; errors are shown.
    void togglePause(int taskNumber);
    void toggleSkipNext(int taskNumber);

    const AppServices& services() const { return m_services; }
    SettingsStore& settingsStore() { return m_settings; }
    TaskStore& tasks() { return m_tasks; }
    RunOutcomes& outcomes() { return m_outcomes; }
    Scheduler& scheduler() { return *m_scheduler; }
    ListGuard& listGuard() { return *m_scheduler; }
    TaskMailJob& mailJob() { return *m_mailJob; }
    TSmtpCli& smtpClient();

signals:
    // The files have been read at start: the lists show their last rows.
    void listsRead();
    // A problem found at start, for a notice window of its own that waits
    // for no one; with no receiver it is shown in a box.
    void startProblem(const QString& text);
    // The second panel of the status bar (GBK text): the last mail's outcome,
    // a retry planned, a notice at start.
    void statusTextChanged(const QByteArray& text);
    // A run's outcome has changed (a retry's end changes a run already listed).
    void runOutcomesChanged();

private:
    void watchHolidays();
    void changeRule(int taskNumber, std::function<QString(TaskEntry&)> change);
    std::optional<QByteArray> readHolidayBytes();

    // SchedulerHost
    void sendTaskMail(const CurrentTask& task, const QList<QByteArray>& onlyTo,
                      std::function<void(const MailOutcome&)> done, std::function<void()> handedOver) override;
    void onRetryPlanned(const CurrentTask& task, const MailOutcome& outcome, const QDateTime& at);

    AppServices m_services;
    SettingsStore m_settings;
    TaskStore m_tasks;
    RunLedger m_ledger;
    RunOutcomes m_outcomes;
    HolidayCalendar m_holidays;
    std::unique_ptr<QFileSystemWatcher> m_holidayWatch;
    std::optional<QByteArray> m_holidayBytes; // as last read, to tell a real change
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<TaskMailJob> m_mailJob;
    bool m_firstStart = false;
};

#include "SchedFixture.h"

#include "platform/AppError.h"
#include "platform/LineFile.h"
#include "platform/WriteBehind.h"
#include "store/DataFolder.h"

#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A pending line as GBK bytes.
QByteArray line(const char16_t* text)
{
    return gbk(text);
}

QStringList statuses(const TaskList& list)
{
    QStringList words;
    for (qsizetype i = 0; i < list.size(); ++i)
        words.append(fromGbk(list.row(i).status));
    return words;
}

QStringList subjects(const TaskList& list)
{
    QStringList words;
    for (qsizetype i = 0; i < list.size(); ++i)
        words.append(fromGbk(list.row(i).caption));
    return words;
}

TEST_F(SchedulerTest, StartTakesTodayAndArmsOnlyTheFirstTimer)
{
    startWith({});
    EXPECT_EQ(scheduler.todayDateText(), "2024-05-16");
    EXPECT_EQ(scheduler.todayWeekdayText(), gbk(u"星期四"));
    EXPECT_TRUE(scheduler.timer1().isActive());
    EXPECT_FALSE(scheduler.timer3().isActive());
    EXPECT_FALSE(scheduler.timer4().isActive());
    EXPECT_EQ(scheduler.timer1().interval(), 10000);
    EXPECT_EQ(scheduler.timer4().interval(), 100);

    // An empty list: the evaluation only navigates and starts the due check.
    host.navigationFails = true; // and a page that cannot be shown changes nothing
    clock.set(thursday(), QTime(7, 0, 10));
    scheduler.EvaluateToday();
    EXPECT_FALSE(scheduler.timer1().isActive());
    EXPECT_TRUE(scheduler.timer3().isActive());
    EXPECT_LE(scheduler.timer3().remainingTime(), 30000); // the first pass within 30 s
    EXPECT_EQ(host.navigations, 1);
    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_TRUE(files.written.isEmpty()); // nothing is written before a task runs
}

// Start of the program on Thursday 2024-05-16.
TEST_F(SchedulerTest, EvaluationMarksTheRowsThatDoNotFitToday)
{
    const struct
    {
        const char16_t* frequency;
        const char16_t* date;
        const char16_t* weekday;
        bool waits;
    } cases[] = {
        {u"一次", u"2024-05-16", u"星期**", true},  {u"一次", u"2024-05-17", u"星期**", false},
        {u"一次", u"2024-5-16", u"星期**", false},  {u"每天", u"****-**-**", u"星期**", true},
        {u"每周", u"****-**-**", u"星期四", true},  {u"每周", u"****-**-**", u"星期**", false},
        {u"每月", u"****-**-16", u"星期**", true},  {u"每月", u"2020-03-16", u"星期**", true},
        {u"每月", u"****-**-**", u"星期**", false}, {u"每年", u"****-05-16", u"星期**", true},
        {u"每年", u"2020-05-16", u"星期**", true},  {u"每年", u"****-05-17", u"星期**", false},
        {u"隔天", u"2024-05-17", u"星期**", true},
    };
    QList<QByteArray> lines;
    for (const auto& c : cases) {
        lines.append(gbk(c.date) + '|' + gbk(c.weekday) + "|08:00|" + gbk(c.frequency) + '|' + gbk(u"提醒") + "|ON|" +
                     QByteArray::number(lines.size()) + "|t");
    }
    evaluateWith(lines);
    ASSERT_EQ(pending().size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < pending().size(); ++i) {
        SCOPED_TRACE(fromGbk(pending().row(i).nextTimeText + ' ' + pending().row(i).frequency).toStdString());
        EXPECT_EQ(pending().row(i).status, cases[i].waits ? Words::statusWaiting() : Words::statusNotToday());
        EXPECT_EQ(pending().line(i), lines[i]); // lines are not touched
    }
}

TEST_F(SchedulerTest, TasksOfOneMinuteRunInListOrderInOnePass)
{
    evaluateWith({
        line(u"****-**-**|星期**|08:00|每天|邮件|ON|0|早报"),
        line(u"****-**-**|星期**|08:01|每天|提醒|ON|1|稍后"),
        line(u"****-**-**|星期**|08:00|每天|提醒|ON|2|喝水"),
    });
    passAt(QTime(7, 59, 50));
    EXPECT_TRUE(completed().isEmpty());

    passAt(QTime(8, 0, 20));
    EXPECT_EQ(host.sentSubjects(), QStringList{QStringLiteral("早报")});
    EXPECT_EQ(subjects(completed()), QStringList({QStringLiteral("早报"), QStringLiteral("喝水")}));
    EXPECT_EQ(statuses(pending()),
              QStringList({QStringLiteral("已经执行"), QStringLiteral("等待执行"), QStringLiteral("已经执行")}));
    EXPECT_TRUE(scheduler.timer3().isActive());
    EXPECT_TRUE(scheduler.timer4().isActive());

    // One window for every run, in the order they ran.
    scheduler.ShowReminder();
    EXPECT_FALSE(scheduler.timer4().isActive());
    EXPECT_EQ(notices.reminders, QStringList({QStringLiteral("邮件:早报 / "), QStringLiteral("提醒:喝水 / ")}));

    // The second tick of the minute finds nothing to do.
    passAt(QTime(8, 0, 50));
    EXPECT_EQ(completed().size(), 2);
    EXPECT_EQ(host.sent.size(), 1);
}

TEST_F(SchedulerTest, AdjacentOneOffTasksBothRunAndLeaveTheList)
{
    evaluateWith({
        line(u"2024-05-16|星期**|09:30|一次|提醒|ON|0|第一"),
        line(u"2024-05-16|星期**|09:30|一次|提醒|ON|1|第二"),
        line(u"****-**-**|星期**|10:00|每天|提醒|ON|2|留下"),
    });
    passAt(QTime(9, 30));
    EXPECT_EQ(subjects(completed()), QStringList({QStringLiteral("第一"), QStringLiteral("第二")}));
    // Both runs and both removals are on disk at once.
    EXPECT_EQ(readBytes(pendingFile()), joinLines(pending().lines()));
    EXPECT_EQ(subjects(pending()), QStringList{QStringLiteral("留下")});
    EXPECT_EQ(statuses(completed()), QStringList({QStringLiteral("已经完成"), QStringLiteral("已经完成")}));
}

// Every case fits Thursday 2024-05-16 and runs at 08:00.
TEST_F(SchedulerTest, RepeatingTasksRollForwardAndTheCompletedLineKeepsTheOldForm)
{
    const struct
    {
        const char16_t* frequency;
        const char16_t* weekday;
        QByteArray before, after;
    } cases[] = {
        {u"每天", u"星期**", "****-**-**", "****-**-**"}, {u"每天", u"星期**", "2024-05-16", "2024-05-**"},
        {u"每周", u"星期四", "****-**-**", "****-**-**"}, {u"每月", u"星期**", "****-**-16", "****-**-16"},
        {u"每月", u"星期**", "2024-05-16", "2024-**-16"}, {u"每年", u"星期**", "****-05-16", "****-05-16"},
        {u"每年", u"星期**", "2024-05-16", "****-05-16"},
    };
    QList<QByteArray> lines;
    QByteArray fileBefore;
    for (const auto& c : cases) {
        lines.append(c.before + '|' + gbk(c.weekday) + "|08:00|" + gbk(c.frequency) + '|' + gbk(u"提醒") + "|ON|" +
                     QByteArray::number(lines.size()) + "|t");
        fileBefore += lines.last() + "\r\n";
    }
    evaluateWith(lines);
    passAt(QTime(8, 0));

    ASSERT_EQ(pending().size(), qsizetype(std::size(cases)));
    EXPECT_EQ(completed().lines(), lines);
    for (qsizetype i = 0; i < pending().size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(fromGbk(gbk(c.frequency) + ' ' + c.before).toStdString());
        const QByteArray after = c.after + '|' + gbk(c.weekday) + "|08:00|" + gbk(c.frequency) + '|' + gbk(u"提醒") +
                                 "|ON|" + QByteArray::number(i) + "|t";
        EXPECT_EQ(pending().line(i), after);
        EXPECT_EQ(pending().row(i).nextTimeText, c.after + ' ' + gbk(c.weekday) + " 08:00");
        EXPECT_EQ(pending().row(i).status, Words::statusDone());
    }
    // The save that recorded each run also wrote its roll-forward: the files
    // agree with the lists, so a crash now loses no next date.
    EXPECT_EQ(readBytes(pendingFile()), joinLines(pending().lines()));
    EXPECT_EQ(readBytes(path(QStringLiteral("Havingtask.ini"))), joinLines(completed().lines()));
}

TEST_F(SchedulerTest, PowerOffOnlyForOffAndOnlyAfterASave)
{
    evaluateWith({
        line(u"2024-05-16|星期**|08:00|一次|提醒|ON|0|开着"),
        line(u"2024-05-16|星期**|08:05|一次|提醒|OFF|1|关机"),
    });
    int savesBefore = writesOf(QStringLiteral("Vorlanttask.ini"));
    passAt(QTime(8, 0));
    EXPECT_EQ(powerOff.calls, 0);
    EXPECT_EQ(writesOf(QStringLiteral("Vorlanttask.ini")), savesBefore + 1); // the record of the run only

    QByteArray pendingAtPowerOff = "not called";
    powerOff.onPowerOff = [&] { pendingAtPowerOff = readBytes(pendingFile()); };
    savesBefore = writesOf(QStringLiteral("Vorlanttask.ini"));
    passAt(QTime(8, 5));
    EXPECT_EQ(powerOff.calls, 1);
    EXPECT_EQ(writesOf(QStringLiteral("Vorlanttask.ini")), savesBefore + 2);
    // The removal of the task was saved before the power-off was asked for.
    EXPECT_EQ(pendingAtPowerOff, QByteArray());
    EXPECT_EQ(completed().size(), 2);
}

TEST_F(SchedulerTest, ARunBringsBackTheHiddenWindowAndShowsTheMailBox)
{
    evaluateWith({
        line(u"****-**-**|星期**|08:00|每天|邮件|ON|4|周报"),
        line(u"****-**-**|星期**|09:00|每天|提醒|ON|5|x"),
    });
    tasks.WriteTaskBody(4, TaskBody{"boss@example.com", "", "", {gbk(u"第一行"), "", "end"}});
    scheduler.setWindowShown(false); // in the tray
    passAt(QTime(8, 0));
    EXPECT_EQ(host.shows, 1);
    ASSERT_EQ(host.sent.size(), 1);
    EXPECT_EQ(host.sent[0].body.recipients, "boss@example.com");
    scheduler.ShowReminder();
    EXPECT_EQ(notices.reminders, QStringList{QStringLiteral("邮件:周报 / 第一行\r\n\r\nend\r\n")});
    EXPECT_EQ(notices.trays, 1); // the window was in the tray when it ran

    // A visible window is left as it is.
    passAt(QTime(9, 0));
    EXPECT_EQ(host.shows, 1);
}

TEST_F(SchedulerTest, ARowThatIsNotDueTodayNeverRuns)
{
    evaluateWith({line(u"2024-05-17|星期**|08:00|一次|提醒|ON|0|明天")});
    passAt(QTime(8, 0));
    EXPECT_EQ(pending().size(), 1);
    EXPECT_EQ(pending().row(0).status, Words::statusNotToday());
    EXPECT_TRUE(completed().isEmpty());
    EXPECT_FALSE(scheduler.timer4().isActive());
}

TEST_F(SchedulerTest, ANewDayJudgesEveryRowAgain)
{
    evaluateWith({
        line(u"****-**-**|星期**|08:00|每天|提醒|ON|0|每天"),
        line(u"2024-05-16|星期**|09:00|一次|提醒|ON|1|周四一次"),
        line(u"2024-05-17|星期**|09:00|一次|提醒|ON|2|周五一次"),
        line(u"****-**-**|星期五|08:00|每周|提醒|ON|3|每周五"),
    });
    passAt(QTime(8, 0));
    EXPECT_EQ(statuses(pending()), QStringList({QStringLiteral("已经执行"), QStringLiteral("等待执行"),
                                                QStringLiteral("本日无效"), QStringLiteral("本日无效")}));

    const QDate friday = thursday().addDays(1);
    passAt(QTime(8, 0, 10), friday);
    EXPECT_EQ(scheduler.todayDateText(), "2024-05-17");
    EXPECT_EQ(scheduler.todayWeekdayText(), gbk(u"星期五"));
    EXPECT_EQ(subjects(completed()),
              QStringList({QStringLiteral("每天"), QStringLiteral("每天"), QStringLiteral("每周五")}));
    EXPECT_EQ(statuses(pending()), QStringList({QStringLiteral("已经执行"), QStringLiteral("本日无效"),
                                                QStringLiteral("等待执行"), QStringLiteral("已经执行")}));

    passAt(QTime(9, 0), friday);
    EXPECT_EQ(completed().size(), 4);
    EXPECT_EQ(fromGbk(completed().row(3).caption), QStringLiteral("周五一次"));
    EXPECT_EQ(subjects(pending()),
              QStringList({QStringLiteral("每天"), QStringLiteral("周四一次"), QStringLiteral("每周五")}));
}

TEST_F(SchedulerTest, TasksAddedOrChangedAfterTheEvaluationAreHeldToTheirDate)
{
    auto fields = [](const QByteArray& date, const QByteArray& weekday, const QByteArray& frequency) {
        TaskEntry e;
        e.dateText = date;
        e.weekdayText = weekday;
        e.timeText = "08:00";
        e.frequency = frequency;
        e.action = Words::actionReminder();
        e.shutdownFlag = "ON";
        e.subject = "s";
        return e;
    };
    startWith({});
    // In the first ten seconds a new row waits; the evaluation judges it.
    tasks.AddTask(fields("2024-05-17", gbk(u"星期**"), Words::once()), {});
    EXPECT_EQ(pending().row(0).status, Words::statusWaiting());
    clock.set(thursday(), QTime(7, 0, 10));
    scheduler.EvaluateToday();
    EXPECT_EQ(pending().row(0).status, Words::statusNotToday());

    const int weekly = tasks.AddTask(fields("****-**-**", gbk(u"星期五"), Words::weekly()), {});
    EXPECT_EQ(pending().row(1).status, Words::statusNotToday());
    tasks.ReplaceTask(weekly, fields("****-**-**", gbk(u"星期四"), Words::weekly()), {});
    EXPECT_EQ(pending().row(1).status, Words::statusWaiting());
    tasks.AddTask(fields("2024-05-16", gbk(u"星期**"), Words::once()), {});
    EXPECT_EQ(pending().row(2).status, Words::statusWaiting());

    passAt(QTime(8, 0));
    EXPECT_EQ(completed().size(), 2);
    EXPECT_EQ(fromGbk(completed().row(0).frequency), QStringLiteral("每周"));
}

TEST_F(SchedulerTest, Timer3SleepsUntilTheNextMinuteOrTheNextRetry)
{
    evaluateWith({line(u"****-**-**|星期**|08:00|每天|邮件|ON|0|重试")});
    EXPECT_TRUE(scheduler.timer3().isSingleShot());
    const struct
    {
        const char* name;
        QTime at;
        int fromMs; // Timer3's remaining time after the pass, at least and at most
        int toMs;
    } rows[] = {
        {"nothing due: just after the next minute starts", QTime(7, 59, 50, 500), 9000, 9520},
        {"its mail failed for a passing reason: the next minute comes first", QTime(8, 0, 20), 39500, 40020},
        {"its retry at 08:01:20 comes before the next minute", QTime(8, 1, 10), 9500, 10000},
    };
    host.outcome = MailOutcome();
    host.outcome.kind = MailOutcome::Kind::Failed;
    host.outcome.transient = true;
    host.outcome.code = 421;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        passAt(row.at);
        ASSERT_TRUE(scheduler.timer3().isActive());
        EXPECT_GE(scheduler.timer3().remainingTime(), row.fromMs);
        EXPECT_LE(scheduler.timer3().remainingTime(), row.toMs);
    }
}

TEST_F(SchedulerTest, ALineWithoutANumberIsReportedAndTheOthersStillRun)
{
    evaluateWith({
        line(u"****-**-**|星期**|08:00|每天|提醒|ON|x1|坏行"),
        line(u"****-**-**|星期**|08:00|每天|提醒|ON|1|好行"),
    });
    passAt(QTime(8, 0));
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors[0].contains(QStringLiteral("坏行")));
    EXPECT_EQ(subjects(completed()), QStringList{QStringLiteral("好行")});
    EXPECT_EQ(pending().line(0), line(u"****-**-**|星期**|08:00|每天|提醒|ON|x1|坏行"));
    EXPECT_TRUE(scheduler.timer3().isActive());
    EXPECT_FALSE(scheduler.busy());

    passAt(QTime(8, 0, 30)); // the second tick of the minute is quiet
    EXPECT_EQ(prompts.errors.size(), 1);
}

TEST_F(SchedulerTest, AFullDiskIsReportedAndTheRunsAreStillRecordedAndSettled)
{
    evaluateWith({
        line(u"2024-05-16|星期**|08:00|一次|提醒|ON|0|一"),
        line(u"2024-05-16|星期**|08:00|一次|提醒|OFF|1|二"),
        line(u"****-**-**|星期**|08:00|每天|提醒|ON|2|三"),
    });
    files.failing << QStringLiteral("Havingtask.ini");
    passAt(QTime(8, 0));

    // The runs of the pass are saved together: the pass's save at its end
    // fails, and so does the save before the power-off.
    EXPECT_EQ(prompts.errors.size(), 2);
    for (const QString& error : std::as_const(prompts.errors))
        EXPECT_TRUE(error.contains(QStringLiteral("Havingtask.ini")));
    EXPECT_EQ(powerOff.calls, 0); // powering off now would lose the unsaved runs
    EXPECT_EQ(subjects(completed()), QStringList({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")}));
    EXPECT_EQ(subjects(pending()), QStringList{QStringLiteral("三")});
    EXPECT_TRUE(scheduler.timer3().isActive());

    // Nothing runs twice, and the next save catches up.
    passAt(QTime(8, 0, 30));
    EXPECT_EQ(completed().size(), 3);
    files.failing.clear();
    tasks.SaveAll();
    EXPECT_EQ(readBytes(path(QStringLiteral("Havingtask.ini"))), joinLines(completed().lines()));
}

TEST_F(SchedulerTest, ChangesAskedForDuringAPassWaitUntilItEnds)
{
    evaluateWith({
        line(u"****-**-**|星期**|08:00|每天|邮件|ON|0|先发"),
        line(u"****-**-**|星期**|08:00|每天|提醒|ON|1|后提醒"),
    });
    QStringList order;
    host.onSend = [&](const CurrentTask&) {
        EXPECT_TRUE(scheduler.busy());
        scheduler.whenIdle([&] {
            order << QStringLiteral("delete");
            EXPECT_FALSE(scheduler.busy());
            EXPECT_TRUE(scheduler.timer3().isActive());
            tasks.DeleteSelectedTask(ShownList::Pending, 0, prompts);
        });
        scheduler.whenIdle([&] {
            order << QStringLiteral("failing");
            throw AppError(Problem::DiskFull, path(QStringLiteral("Task9.ini")));
        });
        scheduler.whenIdle([&] { order << QStringLiteral("last"); });
        EXPECT_TRUE(order.isEmpty());
        EXPECT_EQ(pending().size(), 2);
    };
    passAt(QTime(8, 0));

    EXPECT_EQ(order, QStringList({QStringLiteral("delete"), QStringLiteral("failing"), QStringLiteral("last")}));
    EXPECT_EQ(prompts.errors, QStringList{problemText(Problem::DiskFull, path(QStringLiteral("Task9.ini")))});
    // Both tasks ran at their places before the deletion took effect.
    EXPECT_EQ(subjects(completed()), QStringList({QStringLiteral("先发"), QStringLiteral("后提醒")}));
    EXPECT_EQ(subjects(pending()), QStringList{QStringLiteral("后提醒")});

    // Outside a pass a change runs at once, and its error reaches the caller.
    bool ran = false;
    scheduler.whenIdle([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(scheduler.whenIdle([] { throw AppError(QStringLiteral("x")); }), AppError);
}

TEST_F(SchedulerTest, ATaskWithoutANumberIsToldOnceByItsSubjectAndNeverRuns)
{
    evaluateWith({line(u"****-**-**|星期**|08:00|每天|提醒|ON|x|周报")});
    passAt(QTime(8, 0));
    passAt(QTime(8, 1));
    EXPECT_EQ(prompts.errors,
              QStringList{problemText(Problem::TaskWithoutNumber, pendingFile(), QStringLiteral("周报"))});
    EXPECT_TRUE(completed().isEmpty());
}

TEST_F(SchedulerTest, TheTimersDriveTheHandlers)
{
    writeBytes(pendingFile(), line(u"****-**-**|星期**|08:00|每天|提醒|ON|0|计时") + "\r\n");
    settings.LoadSettings();
    tasks.LoadTaskLists();
    // Timer3 is armed for just after the next minute starts: 70 ms from here.
    clock.set(thursday(), QTime(8, 0, 59, 950));
    scheduler.timer1().setInterval(1);
    scheduler.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notices.reminders.isEmpty(); }, 10000));
    EXPECT_EQ(notices.reminders, QStringList{QStringLiteral("提醒:计时 / ")});
    EXPECT_FALSE(scheduler.timer1().isActive());
    EXPECT_FALSE(scheduler.timer4().isActive());
    EXPECT_EQ(completed().size(), 1);
}

// The disk, slow to write while `slow` is set; while `held` is set its
// writes wait until the test lets them go.
class SlowFiles : public FaultyFiles
{
public:
    void replace(const QString& path, const QByteArray& bytes) override
    {
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::unique_lock lock(m_mutex);
            m_letGo.wait(lock, [this] { return !m_held; });
        }
        FaultyFiles::replace(path, bytes);
    }
    void hold(bool held)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_letGo.notify_all();
    }
    std::atomic<bool> slow = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_letGo;
    bool m_held = false;
};

// The program's stores over a disk written behind the window's back, as the
// program runs them, with one task in the pending list; the clock at 07:00
// after EvaluateToday.
struct ProgramWritingBehind
{
    void start(const char16_t* pendingLine)
    {
        files.setFailureHandler([this](const QString& text) { prompts.error(text); });
        writeBytes(QDir(folder.path()).filePath(QStringLiteral("Vorlanttask.ini")), gbk(pendingLine));
        settings.LoadSettings();
        tasks.LoadTaskLists();
        ledger.load();
        listen(scheduler, notices, host);
        clock.set(QDate(2024, 5, 16), QTime(7, 0));
        scheduler.start();
        clock.set(QDate(2024, 5, 16), QTime(7, 0, 10));
        scheduler.EvaluateToday();
        files.flush();
    }
    QByteArray ledgerOnDisk() const { return readBytes(QDir(folder.path()).filePath(RunLedgerName)); }

    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    SlowFiles disk;
    WriteBehind files{disk};
    const SecretBox secrets{keyFolder.filePath(QStringLiteral("secret.key"))};
    FakeAutostart autostart;
    FakePrompts prompts;
    SettingsStore settings{folder.path(), files, secrets, autostart};
    TaskStore tasks{folder.path(), files, settings};
    RunLedger ledger{folder.path(), files};
    FakeClock clock;
    FakePowerOff powerOff;
    SchedRecordingHost host;
    FakeNotices notices;
    Scheduler scheduler{tasks, ledger, settings.settings(), clock, prompts, powerOff, host};
};

// The runs of a pass are written behind the window's back; a reminder's window
// still comes only once its run is on disk, so that a crash after it appeared
// never shows it a second time.
TEST(SchedulerWritesBehind, AReminderIsShownOnlyOnceItsRunIsOnDisk)
{
    ProgramWritingBehind program;
    program.start(u"****-**-**|星期**|08:00|每天|提醒|ON|0|喝水\r\n");

    program.disk.slow = true;
    program.clock.set(QDate(2024, 5, 16), QTime(8, 0, 20));
    program.scheduler.CheckDueTasks();
    program.scheduler.ShowReminder();
    // Shown once the writes are done: at a later tick, or here after a
    // second of waiting for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !program.notices.reminders.isEmpty(); }, 10000));
    ASSERT_EQ(program.notices.reminders.size(), 1);
    EXPECT_TRUE(program.ledgerOnDisk().contains("2024-05-16 08:00|0|"));
    EXPECT_TRUE(readBytes(program.tasks.completedPath()).contains(gbk(u"喝水")));
}

// A mail's run is on disk as "started" before the host is asked to connect,
// so that a crash at any moment of the send leaves it owed; the pass does not
// wait for that write. When the record cannot be written the mail is not sent:
// the error names the ledger and the run waits in the missed list.
TEST(SchedulerWritesBehind, AMailConnectsOnlyOnceItsStartedRecordIsOnDisk)
{
    const struct
    {
        const char* name;
        bool ledgerFails;
    } rows[] = {
        {"the record is written", false},
        {"the record cannot be written", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramWritingBehind fixture;
        fixture.start(u"****-**-**|星期**|08:00|每天|邮件|ON|0|周报\r\n");
        QByteArray ledgerWhenConnecting;
        fixture.host.onSend = [&](const CurrentTask&) { ledgerWhenConnecting = fixture.ledgerOnDisk(); };
        if (row.ledgerFails)
            fixture.disk.failing.append(RunLedgerName);

        fixture.disk.hold(true);
        fixture.clock.set(QDate(2024, 5, 16), QTime(8, 0, 20));
        fixture.scheduler.CheckDueTasks();
        // The pass has ended with the write still waiting: nothing has connected.
        EXPECT_FALSE(fixture.scheduler.busy());
        EXPECT_TRUE(fixture.host.sent.isEmpty());
        fixture.disk.hold(false);

        if (!row.ledgerFails) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.host.sent.isEmpty(); }, 10000));
            EXPECT_TRUE(ledgerWhenConnecting.contains("2024-05-16 08:00|0|started"))
                << ledgerWhenConnecting.constData();
            fixture.files.flush();
            EXPECT_TRUE(fixture.ledgerOnDisk().contains("2024-05-16 08:00|0|sent"));
            EXPECT_TRUE(fixture.prompts.errors.isEmpty());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.host.missed.isEmpty(); }, 10000));
        EXPECT_TRUE(fixture.host.sent.isEmpty());
        ASSERT_EQ(fixture.host.missed.size(), 1);
        EXPECT_EQ(fixture.host.missed.first().times, QList<QDateTime>{QDateTime(QDate(2024, 5, 16), QTime(8, 0))});
        ASSERT_FALSE(fixture.prompts.errors.isEmpty());
        EXPECT_TRUE(fixture.prompts.errors.first().contains(RunLedgerName))
            << fixture.prompts.errors.first().toStdString();
        EXPECT_FALSE(fixture.ledgerOnDisk().contains("08:00|0|"));
    }
}

} // namespace

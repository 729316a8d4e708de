#include "SchedFixture.h"

#include "platform/LineFile.h"
#include "store/RunOutcomes.h"

// A mail on its way holds up nothing but the mails behind it: the host keeps
// every send's answer (a server that says nothing) until the test gives it.

namespace {

using MailOnItsWayTest = SchedulerTest;

QStringList subjects(const TaskList& list)
{
    QStringList words;
    for (qsizetype i = 0; i < list.size(); ++i)
        words.append(fromGbk(list.row(i).caption));
    return words;
}

MailOutcome passingFailure()
{
    MailOutcome o;
    o.kind = MailOutcome::Kind::Failed;
    o.transient = true;
    o.code = 421;
    o.reason = "421 try later";
    return o;
}

TEST_F(MailOnItsWayTest, RemindersRunOnTimeWhileAMailWaitsForASilentServer)
{
    evaluateWith({
        gbk(u"****-**-**|星期**|08:00|每天|邮件|ON|0|早报"),
        gbk(u"****-**-**|星期**|08:00|每天|提醒|ON|1|喝水"),
        gbk(u"****-**-**|星期**|08:00|每天|邮件|ON|2|晚报"),
        gbk(u"****-**-**|星期**|08:01|每天|提醒|ON|3|站起来"),
    });
    tasks.WriteTaskBody(0, TaskBody{"a@example.com", "", "", {"a"}});
    tasks.WriteTaskBody(2, TaskBody{"b@example.com", "", "", {"b"}});
    host.holdSends = true;
    passAt(QTime(8, 0, 0, 20));

    // The first mail is on its way; the second waits its turn behind it; the
    // reminder between them has run, its window comes with Timer4's tick.
    EXPECT_EQ(host.sentSubjects(), QStringList{QStringLiteral("早报")});
    EXPECT_EQ(subjects(completed()), QStringList{QStringLiteral("喝水")});
    EXPECT_EQ(scheduler.mailsOnTheirWay(), 2);
    EXPECT_FALSE(scheduler.busy());
    EXPECT_TRUE(scheduler.timer3().isActive());
    ASSERT_TRUE(scheduler.timer4().isActive());
    scheduler.ShowReminder();
    EXPECT_EQ(notices.reminders, QStringList{QStringLiteral("提醒:喝水 / ")});
    // On disk: both mails owed (a crash now sends them at the next start),
    // the reminder done.
    const QByteArray ledgerFile = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
    EXPECT_TRUE(ledgerFile.contains("08:00|0|started\r\n")) << ledgerFile.constData();
    EXPECT_TRUE(ledgerFile.contains("08:00|1|reminder\r\n")) << ledgerFile.constData();
    EXPECT_TRUE(ledgerFile.contains("08:00|2|started\r\n")) << ledgerFile.constData();

    // The server still says nothing a minute later: the next minute's
    // reminder runs at its own time too.
    passAt(QTime(8, 1, 0, 20));
    scheduler.ShowReminder();
    EXPECT_EQ(notices.reminders, QStringList({QStringLiteral("提醒:喝水 / "), QStringLiteral("提醒:站起来 / ")}));
    EXPECT_EQ(host.sent.size(), 1);

    // The first answer settles its run and sends the next mail, in list order.
    host.finishSend();
    EXPECT_EQ(host.sentSubjects(), QStringList({QStringLiteral("早报"), QStringLiteral("晚报")}));
    EXPECT_EQ(scheduler.mailsOnTheirWay(), 1);
    host.finishSend(passingFailure());
    EXPECT_EQ(scheduler.mailsOnTheirWay(), 0);
    EXPECT_EQ(scheduler.retriesWaiting(), QList<int>{2});
    scheduler.ShowReminder();
    EXPECT_EQ(notices.reminders.last(), QStringLiteral("邮件:早报 / a\r\n"));
    EXPECT_EQ(subjects(completed()), QStringList({QStringLiteral("喝水"), QStringLiteral("站起来"),
                                                  QStringLiteral("早报"), QStringLiteral("晚报")}));
    EXPECT_EQ(ledger.result(Occurrence{0, QDateTime(thursday(), QTime(8, 0))}).word(), "sent");
    EXPECT_EQ(ledger.result(Occurrence{2, QDateTime(thursday(), QTime(8, 0))}).word(), "retry");
    EXPECT_TRUE(prompts.errors.isEmpty());
}

TEST_F(MailOnItsWayTest, TheUsersChangesApplyAtOnceAndOutliveTheMailsOutcome)
{
    const QByteArray oneOff = gbk(u"2024-05-16|星期**|08:00|一次|邮件|ON|0|报告");
    const QByteArray dated = gbk(u"2024-05-16|星期**|08:00|每天|邮件|ON|0|报告");
    const QByteArray renamed = gbk(u"2024-05-16|星期**|09:00|一次|邮件|ON|0|新报告");
    const struct
    {
        const char* name;
        QByteArray line;
        bool edit;       // else: delete
        bool failsFirst; // the first attempt fails for a passing reason; the second is sent
        QList<QByteArray> pendingAfter;
        QByteArray ledger;
    } rows[] = {
        {"a one-off task edited", oneOff, true, false, {renamed}, "sent"},
        {"a one-off task deleted", oneOff, false, false, {}, "sent"},
        {"a dated daily task edited", dated, true, false, {renamed}, "sent"},
        {"a dated daily task deleted, its mail sent on the second attempt", dated, false, true, {}, "sent:2"},
        {"a one-off task edited, its mail sent on the second attempt", oneOff, true, true, {renamed}, "sent:2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : filesInFolder())
            QFile::remove(path(name));
        host = SchedRecordingHost();
        RunOutcomes outcomes(folder.path(), files);
        Scheduler run(tasks, ledger, settings.settings(), clock, prompts, powerOff, host);
        listen(run, notices, host);
        run.setOutcomes(&outcomes);
        writeBytes(pendingFile(), row.line + "\r\n");
        settings.LoadSettings();
        tasks.LoadTaskLists();
        ledger.load();
        tasks.WriteTaskBody(0, TaskBody{"a@example.com", "", "", {"text"}});
        clock.set(thursday(), QTime(7, 59));
        run.start();
        clock.set(thursday(), QTime(7, 59, 10));
        run.EvaluateToday();

        host.holdSends = true;
        clock.set(thursday(), QTime(8, 0, 0, 20));
        run.CheckDueTasks();
        ASSERT_EQ(host.held.size(), 1);

        // While the mail is out, the change runs at once and is on disk.
        bool applied = false;
        run.whenIdle([&] {
            applied = true;
            if (row.edit)
                tasks.ReplaceTask(0, ParseTaskEntry(renamed), tasks.ReadTaskBody(0));
            else
                tasks.DeleteSelectedTask(ShownList::Pending, 0, prompts);
        });
        EXPECT_TRUE(applied);
        EXPECT_EQ(pending().lines(), row.pendingAfter);
        EXPECT_EQ(readBytes(pendingFile()), joinLines(row.pendingAfter));

        host.finishSend(row.failsFirst ? passingFailure() : SchedRecordingHost::sentOutcome());
        if (row.failsFirst) {
            clock.set(thursday(), QTime(8, 1, 0, 20));
            run.CheckDueTasks();
            ASSERT_EQ(host.held.size(), 1);
            host.finishSend();
        }
        EXPECT_EQ(run.mailsOnTheirWay(), 0);

        // The row stays as the user left it, in memory and on disk; the run
        // is in the completed list, the ledger and the outcome file once,
        // with the line it ran from.
        EXPECT_EQ(pending().lines(), row.pendingAfter);
        EXPECT_EQ(readBytes(pendingFile()), joinLines(row.pendingAfter));
        EXPECT_EQ(completed().lines(), QList<QByteArray>{row.line});
        EXPECT_EQ(readBytes(path(QStringLiteral("Havingtask.ini"))), joinLines({row.line}));
        EXPECT_EQ(ledger.result(Occurrence{0, QDateTime(thursday(), QTime(8, 0))}).word(), row.ledger);
        ASSERT_EQ(outcomes.entries().size(), 1);
        EXPECT_EQ(outcomes.entries()[0].result, RunResult::Sent);
        EXPECT_EQ(outcomes.entries()[0].line, row.line);
        EXPECT_EQ(host.sent.size(), row.failsFirst ? 2 : 1);
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join(u'|').toStdString();

        // The edited task runs at its new minute, as the user asked.
        clock.set(thursday(), QTime(9, 0, 0, 20));
        run.CheckDueTasks();
        EXPECT_EQ(host.sent.size(), (row.failsFirst ? 2 : 1) + (row.edit ? 1 : 0));
        while (!host.held.isEmpty())
            host.finishSend();
    }
}

TEST_F(MailOnItsWayTest, AnOutcomeThatComesWhileAPassShowsABoxIsSettledWhenThePassGoesOn)
{
    evaluateWith({
        gbk(u"2024-05-16|星期**|08:00|一次|邮件|ON|0|报告"),
        gbk(u"****-**-**|星期**|08:00|每天|提醒|ON|2|喝水"),
        gbk(u"****-**-**|星期**|08:01|每天|提醒|ON|x1|坏行"),
    });
    host.holdSends = true;
    passAt(QTime(8, 0));
    ASSERT_EQ(host.held.size(), 1);

    // The bad line's box is open in the 08:01 pass, which has nothing else
    // to do, when the mail's answer comes: the list is not touched beneath
    // the pass, and the pass settles the mail before it ends.
    qsizetype pendingInBox = -1;
    prompts.onError = [&] {
        host.finishSend();
        pendingInBox = pending().size();
    };
    passAt(QTime(8, 1));
    EXPECT_EQ(pendingInBox, 3);
    EXPECT_EQ(prompts.errors.size(), 1);
    EXPECT_EQ(scheduler.mailsOnTheirWay(), 0);
    EXPECT_FALSE(scheduler.busy());
    EXPECT_EQ(subjects(completed()), QStringList({QStringLiteral("喝水"), QStringLiteral("报告")}));
    EXPECT_EQ(subjects(pending()), QStringList({QStringLiteral("喝水"), QStringLiteral("坏行")}));
    EXPECT_EQ(readBytes(pendingFile()), joinLines(pending().lines()));
}

TEST_F(MailOnItsWayTest, APowerOffWaitsForTheMailsOnTheirWay)
{
    evaluateWith({
        gbk(u"2024-05-16|星期**|08:00|一次|邮件|ON|0|报告"),
        gbk(u"2024-05-16|星期**|08:00|一次|提醒|OFF|1|关机"),
    });
    host.holdSends = true;
    QByteArray pendingAtPowerOff = "not called";
    QByteArray ledgerAtPowerOff;
    powerOff.onPowerOff = [&] {
        pendingAtPowerOff = readBytes(pendingFile());
        ledgerAtPowerOff = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
    };
    passAt(QTime(8, 0));
    // The power-off task has run and is saved, but the mail is still out.
    EXPECT_EQ(subjects(completed()), QStringList{QStringLiteral("关机")});
    EXPECT_EQ(readBytes(pendingFile()), joinLines(pending().lines()));
    EXPECT_EQ(powerOff.calls, 0);

    host.finishSend();
    EXPECT_EQ(powerOff.calls, 1);
    // Both runs were on disk before the power-off was asked for.
    EXPECT_EQ(pendingAtPowerOff, QByteArray());
    EXPECT_TRUE(ledgerAtPowerOff.contains("08:00|0|sent\r\n")) << ledgerAtPowerOff.constData();
    EXPECT_TRUE(ledgerAtPowerOff.contains("08:00|1|reminder\r\n")) << ledgerAtPowerOff.constData();

    // Asked for once: later passes do not power off again.
    passAt(QTime(8, 1));
    EXPECT_EQ(powerOff.calls, 1);
}

TEST_F(MailOnItsWayTest, ACrashWhileAMailIsOutOwesTheMailAndNotTheRemindersThatRan)
{
    writeBytes(pendingFile(), gbk(u"****-**-**|星期**|08:00|每天|邮件|ON|0|早报\r\n"
                                  u"****-**-**|星期**|08:00|每天|提醒|ON|1|喝水\r\n"));
    tasks.WriteTaskBody(0, TaskBody{"a@example.com", "", "", {"a"}});
    settings.LoadSettings();
    tasks.LoadTaskLists();
    ledger.load();
    auto run = std::make_unique<Scheduler>(tasks, ledger, settings.settings(), clock, prompts, powerOff, host);
    listen(*run, notices, host);
    clock.set(thursday(), QTime(7, 59));
    run->start();
    clock.set(thursday(), QTime(7, 59, 10));
    run->EvaluateToday();
    host.holdSends = true;
    clock.set(thursday(), QTime(8, 0, 10));
    run->CheckDueTasks();
    ASSERT_EQ(completed().size(), 1);
    run.reset(); // killed: no exit steps, the mail never answered

    host.holdSends = false;
    settings.LoadSettings();
    tasks.LoadTaskLists();
    ledger.load();
    run = std::make_unique<Scheduler>(tasks, ledger, settings.settings(), clock, prompts, powerOff, host);
    listen(*run, notices, host);
    clock.set(thursday(), QTime(8, 0, 40));
    run->start();
    clock.set(thursday(), QTime(8, 0, 50));
    run->EvaluateToday();
    run->CheckDueTasks();
    EXPECT_EQ(host.sentSubjects(), QStringList({QStringLiteral("早报"), QStringLiteral("早报")}));
    EXPECT_EQ(subjects(completed()), QStringList({QStringLiteral("喝水"), QStringLiteral("早报")}));
    EXPECT_EQ(ledger.result(Occurrence{0, QDateTime(thursday(), QTime(8, 0))}).word(), "sent");
    EXPECT_EQ(ledger.result(Occurrence{1, QDateTime(thursday(), QTime(8, 0))}).word(), "reminder");
}

} // namespace

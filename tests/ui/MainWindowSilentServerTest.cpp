#include "MainWindowFixture.h"

#include "ScriptedSmtpServer.h"
#include "app/NoticeWindows.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"
#include "platform/LineFile.h"
#include "platform/TextCodec.h"
#include "scheduler/Scheduler.h"

#include <QTest>
#include <QTreeView>

// The program's own mail path to a server that takes a message and then says
// nothing: the reminder due in the same minute is shown while the mail waits
// for the server's answer, and the user's changes apply at once and outlive
// the mail's outcome.

namespace {

using MainWindowSilentServerTest = MainWindowTest;

QStringList windowTitles(TForm1& form)
{
    QStringList titles;
    for (NoticeWindow* window : form.notices().openWindows())
        titles << window->windowTitle();
    return titles;
}

TEST_F(MainWindowSilentServerTest, AReminderIsShownAndEditsApplyWhileAMailWaitsForTheServer)
{
    // The first session takes the whole message and says nothing to its "."
    // until the test lets it; the second behaves.
    const QByteArray bye = QByteArray("221 bye\r\n") + ScriptedSmtpServer::Close;
    ScriptedSmtpServer server("220 ready\r\n", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "", bye});
    server.addSession("220 ready\r\n", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", bye});
    writeSender(server.port(), "smtpsecurity=none\r\n");
    const QByteArray weekly = gbk(u"****-**-**|星期**|10:34|每天|邮件|ON|0|周报");
    const QByteArray reminder = gbk(u"****-**-**|星期**|10:34|每天|提醒|ON|1|喝水");
    const QByteArray report = gbk(u"2024-05-16|星期**|10:34|一次|邮件|ON|2|报告");
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), joinLines({weekly, reminder, report}));
    writeBytes(path(QStringLiteral("Task0.ini")), "first@example.com\r\n\r\n\r\nweekly\r\n");
    writeBytes(path(QStringLiteral("Task1.ini")), "\r\n\r\n\r\n" + gbk(u"起来走走") + "\r\n");
    writeBytes(path(QStringLiteral("Task2.ini")), "second@example.com\r\n\r\n\r\nreport\r\n");
    TForm1& form = start();
    form.show();
    Scheduler& scheduler = core->scheduler();
    scheduler.EvaluateToday();
    scheduler.CheckDueTasks();

    // The reminder's window comes by itself while the first mail waits for
    // an answer to its "." and the second waits its turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received(0).contains("\r\n.\r\n"); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowTitles(form).contains(QStringLiteral("提醒:喝水")); }, 10000));
    EXPECT_EQ(scheduler.mailsOnTheirWay(), 2);
    EXPECT_EQ(server.sessionsStarted(), 1);
    EXPECT_FALSE(scheduler.busy());
    const QByteArray ledgerFile = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
    EXPECT_TRUE(ledgerFile.contains("10:34|0|handed\r\n")) << ledgerFile.constData();
    EXPECT_TRUE(ledgerFile.contains("10:34|1|reminder\r\n")) << ledgerFile.constData();

    // The user pauses the task whose mail is out and deletes the one whose
    // mail waits: both apply at once.
    auto* pendingView = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    pendingView->setCurrentIndex(pendingView->model()->index(0, 0));
    form.pauseSelected();
    const QByteArray paused = core->tasks().pending().line(0);
    EXPECT_NE(paused, weekly);
    pendingView->setCurrentIndex(pendingView->model()->index(2, 0));
    form.deleteTaskClicked();
    ASSERT_EQ(core->tasks().pending().size(), 2);
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), joinLines({paused, reminder}));

    // The server answers at last; the second mail goes out after the first.
    server.playNow(0, "250 queued\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.mailsOnTheirWay() == 0; }, 30000));
    EXPECT_EQ(server.sessionsStarted(), 2);
    EXPECT_TRUE(server.received(1).contains("second@example.com"));

    // The rows stay as the user left them; each run is recorded once.
    EXPECT_EQ(core->tasks().pending().lines(), QList<QByteArray>({paused, reminder}));
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), joinLines({paused, reminder}));
    EXPECT_EQ(core->tasks().completed().lines(), QList<QByteArray>({reminder, weekly, report}));
    const QByteArray ledgerAfter = readBytes(path(QStringLiteral("Vorlantisrun.ini")));
    EXPECT_EQ(ledgerAfter.count("10:34|0|"), 1) << ledgerAfter.constData();
    EXPECT_TRUE(ledgerAfter.contains("10:34|0|sent\r\n")) << ledgerAfter.constData();
    EXPECT_TRUE(ledgerAfter.contains("10:34|2|sent\r\n")) << ledgerAfter.constData();
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join(u'|').toStdString();
}

} // namespace

// The mails of one pass are told in one window: a line each, failures marked.

#include "MainWindowFixture.h"
#include "RealSmtpServer.h"

#include "app/NoticeWindows.h"
#include "mail/TaskMailJob.h"
#include "platform/TextCodec.h"
#include "scheduler/Scheduler.h"

#include <QJsonArray>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

MailNotice mailNotice(quint64 pass, int n, bool failure)
{
    const QString subject = QStringLiteral("主题%1").arg(n);
    return MailNotice{pass,
                      QDateTime(QDate(2024, 5, 16), QTime(8, 0)),
                      failure,
                      failure ? QStringLiteral("邮件发送提示") : QStringLiteral("邮件:") + subject,
                      subject,
                      QStringLiteral("<to%1@example.test>").arg(n),
                      failure ? QStringLiteral("邮件发送失败！") : QStringLiteral("已发送"),
                      failure ? QStringLiteral("失败详情 %1").arg(n) : QStringLiteral("正文 %1").arg(n)};
}

// Feeds notices straight into the notice windows, without scheduler or server. Mails with the same
// pass number must share a window while it is open.
TEST(MailNotices, TheMailsOfOnePassShareOneWindowThatListsEachWithItsResult)
{
    FakeClock clock{QDateTime(QDate(2024, 5, 16), QTime(8, 0, 5))};
    const struct
    {
        const char* name;
        QList<std::pair<quint64, bool>> mails; // pass, failed
        // A window with one mail keeps that mail's own title, and a window with several shows
        // their count. Windows are listed in the order they were opened: in the last row pass 1
        // comes first although its second mail arrives last.
        QStringList titles;                    // of the windows left open
    } rows[] = {
        {"one mail alone", {{1, false}}, {QStringLiteral("邮件:主题0")}},
        {"one failure alone", {{1, true}}, {QStringLiteral("邮件发送提示")}},
        {"a mail and a failure of one pass", {{1, false}, {1, true}}, {QStringLiteral("邮件:2 封邮件")}},
        {"two passes", {{1, false}, {2, false}}, {QStringLiteral("邮件:主题0"), QStringLiteral("邮件:主题1")}},
        {"three of a pass between two of another",
         {{1, false}, {2, false}, {2, true}, {2, false}, {1, false}},
         {QStringLiteral("邮件:2 封邮件"), QStringLiteral("邮件:3 封邮件")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int trayMessages = 0;
        // Each row gets its own notices object, so windows of an earlier row are not counted.
        WidgetNotices notices(clock, [&](const QString&, const QString&, const QIcon&) { ++trayMessages; });
        // The index i also numbers the subjects, across passes, which is why the second of two
        // passes shows "主题1".
        for (int i = 0; i < row.mails.size(); ++i)
            notices.mail(mailNotice(row.mails[i].first, i, row.mails[i].second), false);
        QStringList titles;
        for (NoticeWindow* window : notices.openWindows())
            titles << window->windowTitle();
        EXPECT_EQ(titles, row.titles);
        EXPECT_EQ(trayMessages, 0);
    }

    // 200 mails of one pass, three failed, the window in the tray's time:
    // one window, one line each in order, the first failure chosen.
    int trayMessages = 0;
    WidgetNotices notices(clock, [&](const QString&, const QString&, const QIcon&) { ++trayMessages; });
    // Failures near the start, in the middle and on the very last row; 200 - 3 leaves the 197 sent
    // mails expected below.
    const QList<int> failed{10, 50, 199};
    for (int i = 0; i < 200; ++i)
        notices.mail(mailNotice(7, i, failed.contains(i)), true);
    const QList<NoticeWindow*> windows = notices.openWindows();
    ASSERT_EQ(windows.size(), 1);
    auto* list = qobject_cast<MailRunsWindow*>(windows[0]);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(list->isModal());
    EXPECT_EQ(list->windowTitle(), QStringLiteral("邮件:200 封邮件"));
    EXPECT_TRUE(list->text().contains(QStringLiteral("197 封已发送"))) << list->text().toStdString();
    EXPECT_TRUE(list->text().contains(QStringLiteral("3 封未能发给全部收件人"))) << list->text().toStdString();
    QTableWidget* table = list->table();
    ASSERT_EQ(table->rowCount(), 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(table->item(i, 0)->text(), QStringLiteral("主题%1").arg(i));
        EXPECT_EQ(table->item(i, 2)->text(),
                  failed.contains(i) ? QStringLiteral("邮件发送失败！") : QStringLiteral("已发送"));
        // Compares two truth values, so it fails both for a failure without the red colour and for
        // a sent mail that has it.
        EXPECT_EQ(table->item(i, 2)->foreground().color() == QColor(0xB0, 0, 0), failed.contains(i)) << i;
    }
    // Row 10 is the first failure; the later ones at 50 and 199 must not take the selection away
    // from it.
    EXPECT_EQ(table->currentRow(), 10);
    EXPECT_EQ(list->details(), QStringLiteral("失败详情 10"));
    // Choosing another row by hand must switch the details to that mail.
    table->setCurrentCell(3, 0);
    EXPECT_TRUE(list->details().contains(QStringLiteral("正文 3"))) << list->details().toStdString();
    EXPECT_TRUE(list->details().contains(QStringLiteral("<to3@example.test>")));
    EXPECT_LE(trayMessages, 2) << "the tray tells the pass, not every mail";

    // Closed, a later mail of the same pass opens a window of its own.
    list->close();
    // The window may leave the list only after the event loop has run, so the test waits instead
    // of checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.openWindows().isEmpty(); }, 5000));
    notices.mail(mailNotice(7, 200, false), false);
    ASSERT_EQ(notices.openWindows().size(), 1);
    // The title is that of a single mail: the new window does not take over the 200 earlier ones.
    EXPECT_EQ(notices.openWindows()[0]->windowTitle(), QStringLiteral("邮件:主题200"));
}

// Through the program: thirty mail tasks due in one minute, one refused by
// the server. One connection carries them all; one window tells them all.
TEST_F(MainWindowTest, ThirtyMailsDueInOneMinuteGoOverOneConnectionAndLeaveOneWindow)
{
    // The server must be listening before its port can be written into the sender's settings.
    RealSmtpServer server(QStringLiteral("u"), QStringLiteral("p"));
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    writeSender(server.port(), "smtpsecurity=none\r\n");
    QByteArray pending;
    constexpr int Count = 30;
    constexpr int Refused = 12;
    for (int i = 0; i < Count; ++i) {
        // Each task line ends with its number and its subject; the number matches the TaskN.ini
        // file written below. The Chinese fields are stored as GBK bytes.
        pending += "2024-05-16|" + toGbk(u"星期**") + "|10:34|" + toGbk(u"一次") + "|" + toGbk(u"邮件") + "|ON|" +
                   QByteArray::number(i) + "|s" + QByteArray::number(i) + "\r\n";
        const QByteArray to = i == Refused ? "refused@example.com" : "to" + QByteArray::number(i) + "@example.com";
        // The first line of the file holds the recipient, and the mail's text follows after the
        // empty lines.
        writeBytes(path(QStringLiteral("Task%1.ini").arg(i)),
                   to + "\r\n\r\n\r\ntext " + QByteArray::number(i) + "\r\n");
    }
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), pending);
    // The program starts only now, when all task files are in place for it to read.
    TForm1& form = start();
    core->scheduler().EvaluateToday();
    core->scheduler().CheckDueTasks();
    // The pass ends while its mails go out one after another; each is told
    // as its outcome comes.
    const auto listed = [&] {
        // Counts the rows of the window opened last, and gives 0 while there is none or it is of
        // another kind, so the wait below can call it from the beginning.
        const QList<NoticeWindow*> open = form.notices().openWindows();
        auto* list = open.isEmpty() ? nullptr : qobject_cast<MailRunsWindow*>(open.constLast());
        return list ? list->runCount() : 0;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == Count; }, 60000)) << listed();

    const QList<QJsonObject> messages = server.waitForMessages(Count - 1);
    ASSERT_EQ(messages.size(), Count - 1);
    // The refused mail never becomes a message, so m falls one behind i after it: task 13 is
    // compared with message 12. The comparison also proves that the order was kept.
    for (int i = 0, m = 0; i < Count; ++i) {
        if (i == Refused)
            continue;
        EXPECT_EQ(messages[m].value("rcptTo").toArray().first().toString(), QStringLiteral("to%1@example.com").arg(i));
        EXPECT_EQ(messages[m].value("subject").toString(), QStringLiteral("s%1").arg(i));
        ++m;
    }
    EXPECT_EQ(server.connections(), 1);
    // Thirty mails over one connection have 29 gaps between them, with one reset in each,
    // including the gap after the refused mail.
    EXPECT_EQ(server.commands().count(QStringLiteral("RSET")), Count - 1);

    const QList<NoticeWindow*> windows = form.notices().openWindows();
    ASSERT_EQ(windows.size(), 1);
    auto* list = qobject_cast<MailRunsWindow*>(windows[0]);
    ASSERT_NE(list, nullptr) << windows[0]->windowTitle().toStdString();
    ASSERT_EQ(list->runCount(), Count);
    EXPECT_EQ(list->failureCount(), 1);
    // The rows follow the order of the tasks, so the refused task's number is also its row.
    EXPECT_TRUE(list->runs()[Refused].failure);
    EXPECT_TRUE(list->runs()[Refused].text.contains(QStringLiteral("refused@example.com")))
        << list->runs()[Refused].text.toStdString();
    EXPECT_EQ(list->table()->currentRow(), Refused);

    // No mail follows: the session ends by itself.
    EXPECT_TRUE(server.waitForCloses(1));
    // Once the connection has closed, the mail job must no longer hold on to a session.
    EXPECT_FALSE(core->mailJob().holding());
}

} // namespace

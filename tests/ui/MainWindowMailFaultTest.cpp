#include "MainWindowFixture.h"

#include "ScriptedSmtpServer.h"
#include "app/NoticeWindows.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"
#include "platform/LineFile.h"
#include "scheduler/Scheduler.h"

#include <QFile>
#include <QTest>

// A task's mail sent through the main window and the due check to a server that
// misbehaves on its first connection and behaves on its second. Whatever the
// first connection does, the run ends (within the client's Timeout at worst),
// is reported as a failure, is recorded once, and the next task's mail still
// goes out on the next connection.

namespace {

constexpr char Split = ScriptedSmtpServer::Split;
constexpr char Close = ScriptedSmtpServer::Close;
constexpr char Endless = ScriptedSmtpServer::Endless;

QByteArray close(const char* text)
{
    return QByteArray(text) + Close;
}

struct MailFaultRow
{
    const char* name;
    QByteArray greeting;
    // Replies of the first connection: HELO (EHLO and the AUTH exchanges when
    // `auth`), MAIL, RCPT, DATA, the message, QUIT.
    QList<QByteArray> replies;
    bool auth = false;
    bool endless = false;
    // The message's final "." had gone out when the connection failed, with
    // no complete reply to it: the server may have kept the mail. Such a run
    // is told as possibly sent and never sent again by itself.
    bool afterDot = false;
};

void PrintTo(const MailFaultRow& row, std::ostream* os)
{
    *os << row.name;
}

const QByteArray longLine = "250 " + QByteArray(4994, 'x') + "\r\n";
// Closes once the whole message including its "." has arrived, before any reply.
const QByteArray closeAfterDot = QByteArray(1, Split) + Close;

const MailFaultRow mailFaultRows[] = {
    {.name = "GreetingRefused", .greeting = "554 no service\r\n", .replies = {}},
    {.name = "GreetingWithoutNumber", .greeting = "hello there\r\n", .replies = {}},
    {.name = "SilentAfterConnect", .greeting = "", .replies = {}},
    {.name = "SilentAfterCommand", .greeting = "220 ready\r\n", .replies = {""}},
    {.name = "SilentAfterData", .greeting = "220 ready\r\n", .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", ""}},
    {.name = "SilentAfterDot",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", ""},
     .afterDot = true},
    {.name = "ReplyLineOf5000Bytes",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", longLine},
     .afterDot = true},
    {.name = "NulInReply",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", QByteArray("250 queued\0 as 7\r\n", 18)},
     .afterDot = true},
    {.name = "EndlessContinuationLines",
     .greeting = "220 ready\r\n",
     .replies = {QByteArray("250-hi\r\n") + Endless + "250-more of the same\r\n"},
     .auth = false,
     .endless = true},
    {.name = "Refused421AtMail", .greeting = "220 ready\r\n", .replies = {"250 hi\r\n", close("421 closing\r\n")}},
    {.name = "Refused421AtRcpt",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", close("421 closing\r\n")}},
    {.name = "Refused421AtData",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", close("421 closing\r\n")}},
    {.name = "ClosedMidReply",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", close("250-queued\r\n25")},
     .afterDot = true},
    {.name = "ClosedMidData",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", QByteArray(1, Close)},
     .afterDot = true},
    {.name = "ClosedAfterDotBeforeReply",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", closeAfterDot},
     .afterDot = true},
    {.name = "AuthThatNeverEnds",
     .greeting = "220 ready\r\n",
     .replies = {"250 hi\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "334 UGFzc3dvcmQ6\r\n",
                 "334 UGFzc3dvcmQ6\r\n", "334 UGFzc3dvcmQ6\r\n", "334 UGFzc3dvcmQ6\r\n"},
     .auth = true},
};

// Peak resident memory of this process so far, in bytes.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

QList<QByteArray> wellBehavedReplies(bool auth)
{
    QList<QByteArray> replies{"250 hi\r\n"};
    if (auth)
        replies << "334 VXNlcm5hbWU6\r\n"
                << "334 UGFzc3dvcmQ6\r\n"
                << "235 welcome\r\n";
    replies << "250 ok\r\n"
            << "250 ok\r\n"
            << "354 go\r\n"
            << "250 queued\r\n"
            << close("221 bye\r\n");
    return replies;
}

class MainWindowMailFaultTest : public MainWindowTest, public ::testing::WithParamInterface<MailFaultRow>
{
};

TEST_P(MainWindowMailFaultTest, RunEndsAsAFailureIsRecordedOnceAndTheNextMailGoesOut)
{
    const MailFaultRow& row = GetParam();
    ScriptedSmtpServer server(row.greeting, row.replies);
    server.addSession("220 ready\r\n", wellBehavedReplies(row.auth));

    // Scripted servers offer no STARTTLS: a login is sent only in plain mode.
    writeSender(server.port(), row.auth ? "smtpsecurity=none\r\nifauth=1\r\nusername=me\r\npassword=secret\r\n"
                                        : "smtpsecurity=none\r\n");
    writeOneOffsDue(
        {{u"邮件", u"报告", "first@example.com", "hello"}, {u"邮件", u"周报", "second@example.com", "weekly"}});
    TForm1& form = start();
    core->smtpClient().setTimeout(2);
    // The reply to the final "." is normally awaited for ten minutes.
    core->smtpClient().setFinalReplyTimeout(2);
    core->mailJob().setTimeout(2);

    const qint64 peakBefore = peakResident();
    core->scheduler().EvaluateToday();
    core->scheduler().CheckDueTasks();
    // The sends go on from the event loop, one after the other.
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->scheduler().mailsOnTheirWay() == 0; }, 30000));
    core->scheduler().ShowReminder(); // what Timer4 has not shown yet

    // The first mail failed: one failure window with the reason, the
    // connection dropped, and no box waited for anyone.
    // The mails of the pass are lines of one window once there are two.
    QStringList failures;
    for (NoticeWindow* window : form.notices().openWindows()) {
        if (auto* list = qobject_cast<MailRunsWindow*>(window)) {
            for (const MailNotice& run : list->runs()) {
                if (run.failure)
                    failures << run.text;
                else
                    EXPECT_TRUE(run.caption.startsWith(QStringLiteral("邮件:"))) << run.caption.toStdString();
            }
        } else if (window->windowTitle() == QStringLiteral("邮件发送提示"))
            failures << window->text();
        else
            EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("邮件:")))
                << window->windowTitle().toStdString();
    }
    EXPECT_EQ(form.notices().openWindows().size(), 1);
    // A failure that may pass (no answer, a 4xx, a dropped line) waits for
    // its next attempt and is not shown yet; any other is shown at once.
    if (core->scheduler().retriesWaiting().isEmpty()) {
        ASSERT_EQ(failures.size(), 1) << failures.join(u'|').toStdString();
        // Headed by its cause, in plain words; the client's own texts stay inside.
        EXPECT_TRUE(failures[0].startsWith(row.afterDot ? QStringLiteral("可能已发送（连接中断）")
                                                        : QStringLiteral("邮件发送失败！")))
            << failures[0].toStdString();
        EXPECT_FALSE(failures[0].contains(QStringLiteral("Winsock"))) << failures[0].toStdString();
        EXPECT_TRUE(failures[0].contains(QStringLiteral("first@example.com"))) << failures[0].toStdString();
    } else {
        EXPECT_FALSE(row.afterDot) << "a mail the server may have kept must not be sent again by itself";
        EXPECT_EQ(core->scheduler().retriesWaiting(), QList<int>{0});
        EXPECT_TRUE(failures.isEmpty()) << failures.join(u'|').toStdString();
    }
    EXPECT_TRUE(prompts.warnings.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionClosed(0); }, 10000));
    if (row.endless) {
        EXPECT_TRUE(server.closedWhileStreaming(0)) << "the client must give up while the reply still runs";
        // Lines are handled as they come and dropped: a client that kept them
        // would have grown by about as much as was streamed.
        const qint64 growth = peakResident() - peakBefore;
        if (server.streamed(0) >= 64 << 20) {
            EXPECT_LT(growth, 32 << 20) << server.streamed(0) << " bytes streamed";
        }
    }

    // The second went out whole on the next connection.
    EXPECT_EQ(form.statusText(), QStringLiteral("<second@example.com>邮件发送成功..."));
    ASSERT_EQ(server.sessionsStarted(), 2);
    // Held a moment for a next mail, then ended with QUIT.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.received(1).contains("\r\nweekly\r\n.\r\nQUIT\r\n"); }, 10000))
        << server.received(1).constData();
    EXPECT_TRUE(server.received(1).contains("RCPT TO:<second@example.com>\r\n"));

    // Both runs recorded once; both one-off tasks gone.
    EXPECT_EQ(core->tasks().pending().size(), 0);
    const QList<QByteArray> done = splitLines(readBytes(path(QStringLiteral("Havingtask.ini"))));
    ASSERT_EQ(done.size(), 2);
    EXPECT_TRUE(done[0].endsWith("|0|" + gbk(u"报告")));
    EXPECT_TRUE(done[1].endsWith("|1|" + gbk(u"周报")));
}

INSTANTIATE_TEST_SUITE_P(Servers, MainWindowMailFaultTest, ::testing::ValuesIn(mailFaultRows),
                         [](const ::testing::TestParamInfo<MailFaultRow>& info) { return info.param.name; });

} // namespace

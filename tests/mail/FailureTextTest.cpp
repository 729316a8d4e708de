// What the user reads when a mail cannot be sent: each cause in plain Chinese,
// with the server's own reply where there is one, told by the send the
// running program makes (TaskMailJob) against a loopback server that fails in
// one way per row.

#include "ScriptedSmtpServer.h"
#include "mail/SendFailure.h"
#include "mail/TaskMailJob.h"
#include "platform/TextCodec.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

const QList<QByteArray> Helo = {"250 hi\r\n"};
const QList<QByteArray> Accepted = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go on\r\n"};

struct Row
{
    const char* name;
    QByteArray greeting; // empty: a server that says nothing
    QList<QByteArray> replies;
    std::function<void(MailSettings&, TaskMail&, const QTemporaryDir&)> change;
    FailureCause cause;
    const char16_t* headline;
    const char16_t* start; // how the reason begins (the cause's own words)
    const char* reply;     // the server's reply shown after them; nullptr: none
    bool transient;
};

const auto none = [](MailSettings&, TaskMail&, const QTemporaryDir&) {};
const auto withLogin = [](MailSettings& s, TaskMail&, const QTemporaryDir&) {
    s.ifauth = true;
    s.username = "me@example.test";
    s.password = "secret-pw";
};

const Row rows[] = {
    {"nothing listens on the port",
     {},
     {},
     none,
     FailureCause::ConnectionRefused,
     u"邮件发送失败！请检查SMTP地址和端口",
     u"邮件服务器“127.0.0.1”拒绝了端口 ",
     nullptr,
     true},
    {"the server says nothing",
     "",
     {},
     none,
     FailureCause::NoAnswer,
     u"邮件发送失败！邮件服务器没有应答",
     u"邮件服务器“127.0.0.1”在规定时间内没有应答。",
     nullptr,
     true},
    {"the greeting refuses",
     "554 5.3.2 Service refused\r\n",
     {},
     none,
     FailureCause::ServiceUnavailable,
     u"邮件发送失败！邮件服务器暂不可用",
     u"邮件服务器“127.0.0.1”现在不接受连接。",
     "554 5.3.2 Service refused",
     false},
    {"no mail server answers",
     "HTTP/1.1 400 Bad Request\r\n",
     {},
     none,
     FailureCause::NotSmtp,
     u"邮件发送失败！请检查SMTP地址和端口",
     u"“127.0.0.1”的端口 ",
     "HTTP/1.1 400 Bad Request",
     false},
    {"the login is refused",
     "220 ready\r\n",
     {"250-hi\r\n250 AUTH LOGIN\r\n", "535 5.7.8 Authentication credentials invalid\r\n"},
     withLogin,
     FailureCause::LoginRefused,
     u"邮件发送失败！请检查用户名和密码",
     u"邮件服务器拒绝登录：用户名或密码不对。",
     "535 5.7.8 Authentication credentials invalid",
     false},
    {"a login is required",
     "220 ready\r\n",
     {"250 hi\r\n", "530 5.7.0 Authentication required\r\n"},
     none,
     FailureCause::LoginRequired,
     u"邮件发送失败！邮件服务器要求登录",
     u"邮件服务器要求先登录。",
     "530 5.7.0 Authentication required",
     false},
    {"the sender is refused",
     "220 ready\r\n",
     {"250 hi\r\n", "553 5.7.1 Sender not owned by user\r\n"},
     none,
     FailureCause::SenderRefused,
     u"邮件发送失败！请检查发信电邮",
     u"邮件服务器不接受发信电邮“me@example.test”。",
     "553 5.7.1 Sender not owned by user",
     false},
    {"the recipient is refused",
     "220 ready\r\n",
     {"250 hi\r\n", "250 ok\r\n", "550 5.1.1 User unknown\r\n"},
     none,
     FailureCause::RecipientRefused,
     u"邮件发送失败！请检查收件人",
     u"邮件服务器拒收了收件人“to@example.test”。",
     "550 5.1.1 User unknown",
     false},
    {"too many recipients",
     "220 ready\r\n",
     {"250 hi\r\n", "250 ok\r\n", "452 4.5.3 Too many recipients\r\n"},
     none,
     FailureCause::TooManyRecipients,
     u"邮件发送失败！收件人太多",
     u"收件人超过了邮件服务器一次允许的数目。",
     "452 4.5.3 Too many recipients",
     true},
    {"the message is too big", "220 ready\r\n",
     Accepted + QList<QByteArray>{"552 5.3.4 Message size exceeds limit\r\n"}, none, FailureCause::MessageTooBig,
     u"邮件发送失败！邮件太大", u"邮件连同附件超过了邮件服务器允许的大小。", "552 5.3.4 Message size exceeds limit",
     false},
    {"a sending limit", "220 ready\r\n", Accepted + QList<QByteArray>{"451 4.7.1 Rate limit exceeded\r\n"}, none,
     FailureCause::ServerLimit, u"邮件发送失败！超出邮件服务器的限制", u"邮件服务器暂时不再接收",
     "451 4.7.1 Rate limit exceeded", true},
    {"the message is refused", "220 ready\r\n", Accepted + QList<QByteArray>{"554 5.7.1 Rejected as spam\r\n"}, none,
     FailureCause::MailRefused, u"邮件发送失败！邮件被服务器拒收", u"邮件服务器拒收了这封邮件。",
     "554 5.7.1 Rejected as spam", false},
    {"the attachment is missing", "220 ready\r\n", Helo,
     [](MailSettings&, TaskMail& t, const QTemporaryDir& d) { t.attachmentPath = toGbk(d.filePath("报表.xls")); },
     FailureCause::AttachmentMissing, u"邮件发送失败！请检查附件", u"附件“", nullptr, false},
    {"the attachment is a folder", "220 ready\r\n", Helo,
     [](MailSettings&, TaskMail& t, const QTemporaryDir& d) { t.attachmentPath = toGbk(d.path()); },
     FailureCause::AttachmentNotFile, u"邮件发送失败！请检查附件", u"附件“", nullptr, false},
    {"a recipient is no address", "220 ready\r\n", Helo,
     [](MailSettings&, TaskMail& t, const QTemporaryDir&) { t.recipients = "to@example.test; boss"; },
     FailureCause::BadAddress, u"邮件发送失败！请检查收件人", u"收件人一栏的“boss”不是有效的邮件地址。", nullptr,
     false},
    {"a line break in the subject", "220 ready\r\n", Helo,
     [](MailSettings&, TaskMail& t, const QTemporaryDir&) { t.subject = "two\r\nlines"; }, FailureCause::LineBreak,
     u"邮件发送失败！请检查任务内容", u"收件人、抄送、标题、附件名或发信人中有换行符", nullptr, false},
};

TEST(FailureText, EachCauseIsToldInPlainChineseWithTheServersReply)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<ScriptedSmtpServer> server;
        quint16 port = 0;
        if (row.greeting.isNull()) {
            QTcpServer closed; // a port that was free a moment ago and has nobody now
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        } else {
            server.emplace(row.greeting, row.replies);
            port = server->port();
        }
        QTemporaryDir dir;
        MailSettings settings;
        settings.frommail = "me@example.test";
        settings.smtphost = "127.0.0.1";
        settings.port = port;
        settings.security = smtpSecurityNone;
        TaskMail mail{"to@example.test", "", "", "report", {"hello"}};
        row.change(settings, mail, dir);

        TaskMailJob job;
        job.setTimeout(1);
        std::optional<MailOutcome> outcome;
        job.start(settings, mail, [&](const MailOutcome& o) { outcome = o; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);

        EXPECT_EQ(outcome->kind, MailOutcome::Kind::Failed);
        EXPECT_EQ(outcome->cause, row.cause);
        EXPECT_EQ(outcome->transient, row.transient);
        EXPECT_EQ(failureHeadline(outcome->cause), QString::fromUtf16(row.headline));
        const QString reason = fromGbk(outcome->reason);
        EXPECT_TRUE(reason.startsWith(QString::fromUtf16(row.start))) << reason.toStdString();
        const QString shown = QStringLiteral("（服务器回复：");
        if (row.reply) {
            EXPECT_TRUE(reason.endsWith(shown + QString::fromLatin1(row.reply) + u'）')) << reason.toStdString();
        } else {
            EXPECT_FALSE(reason.contains(shown)) << reason.toStdString();
        }
        EXPECT_FALSE(reason.contains(QStringLiteral("Winsock")));
        EXPECT_FALSE(reason.contains(QStringLiteral("secret-pw")));
        // It goes into the run results as it is: GBK that reads back the same.
        EXPECT_EQ(toGbk(reason), outcome->reason);
    }
}

TEST(FailureText, TheTextFillsItsBlanksAndFollowsWithTheReply)
{
    const QString general = failureText(FailureCause::LoginRefused, QStringLiteral("mail.example.test"),
                                        QStringLiteral("465"), {}, QStringLiteral("535 Error"));
    EXPECT_TRUE(general.startsWith(QStringLiteral("邮件服务器拒绝登录："))) << general.toStdString();
    EXPECT_TRUE(general.endsWith(QStringLiteral("（服务器回复：535 Error）")));
    // A blank's value is never read as another blank.
    const QString filled =
        failureText(FailureCause::ConnectionRefused, QStringLiteral("{port}"), QStringLiteral("25"), {}, {});
    EXPECT_TRUE(filled.startsWith(QStringLiteral("邮件服务器“{port}”拒绝了端口 25 上的连接。")))
        << filled.toStdString();
    // Every cause has a text of its own that GBK can hold.
    for (const FailureRow& row : FailureRows) {
        SCOPED_TRACE(QString::fromUtf16(row.text).toStdString());
        if (!row.hostEnd && !row.replyPart) {
            EXPECT_EQ(&failureRow(row.cause), &row) << "one general row per cause";
        }
        const QString text = QString::fromUtf16(row.headline) + QString::fromUtf16(row.text);
        EXPECT_EQ(fromGbk(toGbk(text)), text);
    }
}

} // namespace

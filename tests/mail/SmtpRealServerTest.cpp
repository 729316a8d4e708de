// The client and the task mail dispatch against a real SMTP server on loopback
// (the npm smtp-server, read back through mailparser).

#include "FakeClock.h"
#include "JobWait.h"
#include "RealSmtpServer.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailer.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QString User = QStringLiteral("sender@example.test");
const QString Password = QStringLiteral("s3cret pass");

QByteArray binaryContent()
{
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append(static_cast<char>((i * 7 + i / 256) & 0xff));
    return bytes;
}

QString writeAttachment(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

QStringList strings(const QJsonValue& array)
{
    QStringList out;
    for (const QJsonValue& v : array.toArray())
        out << v.toString();
    return out;
}

const QList<QByteArray> BodyLines = {toGbk(u"你好，这是一封测试邮件。"), toGbk(u"第二行：提醒事项"),
                                     ".starts with a dot", QByteArray()};

QString expectedText()
{
    return fromGbk(BodyLines[0]) + "\n" + fromGbk(BodyLines[1]) + "\n" + fromGbk(BodyLines[2]);
}

TEST(SmtpRealServer, DeliversWithEveryLoginKind)
{
    struct Row
    {
        const char* name;
        TSmtpAuthType auth;
        const char* method; // as the server reports it; nullptr: no login
    };
    const Row rows[] = {{"no login", smtpAuthNone, nullptr},
                        {"AUTH PLAIN", smtpAuthPlain, "PLAIN"},
                        {"AUTH LOGIN", smtpAuthLogin, "LOGIN"},
                        {"AUTH CRAM-MD5", smtpAuthCramMD5, "CRAM-MD5"}};
    RealSmtpServer server(User, Password);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    QTemporaryDir dir;
    const QByteArray content = binaryContent();
    const QString attachment = writeAttachment(dir, "data.bin", content);

    int delivered = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TSyncSmtpCli client;
        client.setHost("127.0.0.1");
        client.setPort(QByteArray::number(server.port()));
        client.setTimeout(30);
        client.setAuthType(row.auth);
        client.setUsername(User.toUtf8());
        client.setPassword(Password.toUtf8());
        client.setFromName(User.toUtf8());
        client.setRcptName({"one@example.test", "two@example.test"});
        client.setHdrFrom("Sender <" + User.toUtf8() + ">");
        client.setHdrTo("one@example.test");
        client.setHdrSubject(toGbk(u"主题"));
        client.setCharSet("GB2312");
        client.setMailMessage(BodyLines);
        client.setEmailFiles({attachment.toUtf8()});

        ASSERT_TRUE(client.SyncOpen()) << client.ErrorMessage().constData();
        ASSERT_TRUE(client.SyncMail()) << client.ErrorMessage().constData();
        EXPECT_TRUE(client.SyncQuit());
        EXPECT_FALSE(client.Connected());

        const QList<QJsonObject> messages = server.waitForMessages(++delivered);
        ASSERT_EQ(messages.size(), delivered);
        const QJsonObject m = messages.constLast();
        ASSERT_EQ(m.value("event").toString(), "message");
        EXPECT_EQ(m.value("authMethod").toString(), row.method ? QString::fromLatin1(row.method) : QString());
        EXPECT_EQ(m.value("mailFrom").toString(), User);
        EXPECT_EQ(strings(m.value("rcptTo")), QStringList({"one@example.test", "two@example.test"}));
        EXPECT_EQ(m.value("text").toString().trimmed(), expectedText());
        const QJsonArray attachments = m.value("attachments").toArray();
        ASSERT_EQ(attachments.size(), 1);
        EXPECT_EQ(attachments[0].toObject().value("filename").toString(), "data.bin");
        EXPECT_EQ(QByteArray::fromBase64(attachments[0].toObject().value("content").toString().toLatin1()), content);
        // The GB2312 text reads back through its transfer encoding; the subject
        // went out as encoded words, so the header holds no 8-bit byte.
        EXPECT_EQ(m.value("subject").toString(), QStringLiteral("主题"));
        const QByteArray raw = QByteArray::fromBase64(m.value("raw").toString().toLatin1());
        const QByteArray header = raw.left(raw.indexOf("\r\n\r\n"));
        EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](char c) { return (c & 0x80) == 0; }));
    }
}

TEST(SmtpRealServer, WrongPasswordIsRefused)
{
    RealSmtpServer server(User, Password);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    for (TSmtpAuthType auth : {smtpAuthPlain, smtpAuthLogin, smtpAuthCramMD5}) {
        SCOPED_TRACE(auth);
        TSyncSmtpCli client;
        client.setHost("127.0.0.1");
        client.setPort(QByteArray::number(server.port()));
        client.setTimeout(30);
        client.setAuthType(auth);
        client.setUsername(User.toUtf8());
        client.setFromName(User.toUtf8());
        client.setPassword("wrong");
        EXPECT_FALSE(client.SyncOpen());
        EXPECT_TRUE(client.ErrorMessage().startsWith("535")) << client.ErrorMessage().constData();
        client.SyncAbort();
    }
}

MailSettings settingsFor(bool ifauth)
{
    MailSettings s;
    s.frommail = User.toUtf8();
    s.fromname = toGbk(u"发信人");
    s.smtphost = "127.0.0.1";
    s.username = User.toUtf8();
    s.password = Password.toUtf8();
    s.ifauth = ifauth;
    s.security = smtpSecurityNone; // this server offers no STARTTLS; a login in clear is chosen here
    return s;
}

TEST(TaskMailSend, DeliversTheTaskWithCopyAndAttachment)
{
    RealSmtpServer server(User, Password);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    QTemporaryDir dir;
    const QByteArray content = binaryContent();
    const QString attachment = writeAttachment(dir, "report.bin", content);

    TaskMailJob job;
    TSmtpCli& client = job.client();
    EXPECT_EQ(client.Port(), "25");
    client.setPort(QByteArray::number(server.port()));

    TaskMail task;
    task.recipients = "to@example.test";
    task.cc = "copy@example.test";
    task.attachmentPath = attachment.toUtf8();
    task.subject = toGbk(u"每周报告");
    task.messageLines = BodyLines;

    for (bool ifauth : {true, false}) {
        SCOPED_TRACE(ifauth);
        const MailOutcome outcome = sendAndWait(job, settingsFor(ifauth), task);
        EXPECT_TRUE(outcome.sent());
        EXPECT_EQ(statusTextOf(task.recipients, outcome), "<to@example.test>" + toGbk(u"邮件发送成功..."));
        EXPECT_EQ(client.Tag(), 8);
        EXPECT_EQ(client.Port(), QByteArray::number(server.port()));
    }

    const QList<QJsonObject> messages = server.waitForMessages(2);
    ASSERT_EQ(messages.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject m = messages[i];
        EXPECT_EQ(m.value("authMethod").toString(), i == 0 ? QStringLiteral("CRAM-MD5") : QString());
        EXPECT_EQ(m.value("mailFrom").toString(), User);
        EXPECT_EQ(strings(m.value("rcptTo")), QStringList({"to@example.test", "copy@example.test"}));
        EXPECT_EQ(m.value("text").toString().trimmed(), expectedText());
        const QJsonArray attachments = m.value("attachments").toArray();
        ASSERT_EQ(attachments.size(), 1);
        EXPECT_EQ(attachments[0].toObject().value("filename").toString(), "report.bin");
        EXPECT_EQ(QByteArray::fromBase64(attachments[0].toObject().value("content").toString().toLatin1()), content);
        const QByteArray raw = QByteArray::fromBase64(m.value("raw").toString().toLatin1());
        EXPECT_TRUE(raw.startsWith("From: =?UTF-8?B?5Y+R5L+h5Lq6?= <" + User.toUtf8() +
                                   ">\r\nTo: to@example.test\r\nCc: copy@example.test\r\n"))
            << raw.left(200).constData();
        EXPECT_TRUE(raw.contains("charset=\"UTF-8\""));
        EXPECT_EQ(m.value("from").toArray()[0].toObject().value("name").toString(), QStringLiteral("发信人"));
        EXPECT_EQ(m.value("subject").toString(), QStringLiteral("每周报告"));
    }
}

TEST(TaskMailSend, FailureTellsTheServersReplyWithoutThePassword)
{
    RealSmtpServer server(User, Password);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    struct Row
    {
        const char* name;
        MailSettings settings;
        QByteArray recipients;
        int code; // the reply number the outcome carries
        FailureCause cause;
    };
    MailSettings wrongPassword = settingsFor(true);
    wrongPassword.password = "wrong";
    const Row rows[] = {
        {"recipient refused", settingsFor(false), "refused@example.test", 550, FailureCause::RecipientRefused},
        {"login refused", wrongPassword, "to@example.test", 535, FailureCause::LoginRefused},
    };
    TaskMailJob job;
    job.client().setPort(QByteArray::number(server.port()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TaskMail task;
        task.recipients = row.recipients;
        task.subject = "s";
        task.messageLines = {"x"};
        const MailOutcome outcome = sendAndWait(job, row.settings, task);
        EXPECT_EQ(outcome.kind, MailOutcome::Kind::Failed);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_FALSE(outcome.transient);
        EXPECT_EQ(outcome.cause, row.cause);
        EXPECT_TRUE(fromGbk(outcome.reason).contains(QStringLiteral("（服务器回复：%1 ").arg(row.code)))
            << outcome.reason.constData();
        EXPECT_FALSE(outcome.reason.contains(Password.toUtf8()));
        EXPECT_EQ(outcome.cause, row.cause);
        EXPECT_EQ(statusTextOf(row.recipients, outcome),
                  "<" + row.recipients + ">" + toGbk(u"邮件发送失败... ") + outcome.reason);
        EXPECT_EQ(job.client().Tag(), 0);
    }
}

TEST(TaskMailSend, NoRecipientSendsNothing)
{
    TaskMailJob job;
    job.client().setHost("127.0.0.1");
    const MailOutcome outcome = sendAndWait(job, settingsFor(false), TaskMail{});
    EXPECT_EQ(outcome.kind, MailOutcome::Kind::Nothing);
    EXPECT_TRUE(statusTextOf("", outcome).isEmpty());
    EXPECT_EQ(job.client().State(), smtpReady);
    EXPECT_FALSE(job.client().Connected());
}

} // namespace

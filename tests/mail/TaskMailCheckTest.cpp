// What the task mail checks before it connects (the attachment, the recipient
// lists), and how recipients the server refuses reach the user.

#include "JobWait.h"
#include "RealSmtpServer.h"
#include "ScriptedSmtpServer.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailer.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct CheckRow
{
    const char* name;
    // Makes the task bad in one way.
    std::function<void(TaskMail&, const QTemporaryDir&)> change;
    const char16_t* box; // the failure window's headline after "邮件发送失败！", then the reason; %1 for the folder
};

const CheckRow checkRows[] = {
    {"missing attachment",
     [](TaskMail& t, const QTemporaryDir& d) { t.attachmentPath = toGbk(d.filePath("缺少的文件.txt")); },
     u"请检查附件\n附件“%1/缺少的文件.txt”不存在。请在任务中重新选择附件。"},
    {"a folder as attachment", [](TaskMail& t, const QTemporaryDir& d) { t.attachmentPath = toGbk(d.path()); },
     u"请检查附件\n附件“%1”不是普通文件。请在任务中重新选择附件。"},
    {"a named pipe as attachment",
     [](TaskMail& t, const QTemporaryDir& d) {
         const QByteArray pipe = QFile::encodeName(d.filePath("pipe"));
         ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
         t.attachmentPath = toGbk(d.filePath("pipe"));
     },
     u"请检查附件\n附件“%1/pipe”不是普通文件。请在任务中重新选择附件。"},
    {"a recipient that is no address", [](TaskMail& t, const QTemporaryDir&) { t.recipients = "to@example.test, me"; },
     u"请检查收件人\n收件人一栏的“me”不是有效的邮件地址。请在任务中改正。"},
    {"a copy recipient that is no address",
     [](TaskMail& t, const QTemporaryDir&) { t.cc = toGbk(u"李四 <li.example.test>"); },
     u"请检查收件人\n抄送一栏的“李四 <li.example.test>”不是有效的邮件地址。请在任务中改正。"},
    {"separators only", [](TaskMail& t, const QTemporaryDir&) { t.recipients = ";,"; },
     u"请检查收件人\n收件人一栏没有地址。"},
};

TEST(TaskMailCheck, RefusesABadAttachmentOrAddressBeforeConnecting)
{
    for (const CheckRow& row : checkRows) {
        SCOPED_TRACE(row.name);
        ScriptedSmtpServer server("220 ready\r\n", {"250 hi\r\n"});
        QTemporaryDir dir;
        MailSettings settings;
        settings.frommail = "me@example.test";
        settings.smtphost = "127.0.0.1";
        TaskMail task;
        task.recipients = "to@example.test";
        task.subject = "report";
        task.messageLines = {"hello"};
        row.change(task, dir);

        TaskMailJob job;
        job.client().setPort(QByteArray::number(server.port()));
        job.setTimeout(5);
        const MailOutcome outcome = sendAndWait(job, settings, task);

        EXPECT_EQ(outcome.kind, MailOutcome::Kind::Failed);
        EXPECT_FALSE(outcome.transient);
        QString box = QStringLiteral("邮件发送失败！") + QString::fromUtf16(row.box);
        box.replace(QStringLiteral("%1"), dir.path());
        EXPECT_EQ(failureHeadline(outcome.cause) + u'\n' + fromGbk(outcome.reason), box);
        EXPECT_EQ(statusTextOf(task.recipients, outcome),
                  "<" + task.recipients + ">" + toGbk(u"邮件发送失败... ") + outcome.reason);
        EXPECT_EQ(server.sessionsStarted(), 0);
    }
}

TEST(TaskMailCheck, ARefusedRecipientIsNamedAndTheOthersGetTheMail)
{
    RealSmtpServer server(QStringLiteral("u"), QStringLiteral("p"));
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    TaskMailJob job;
    job.client().setPort(QByteArray::number(server.port()));
    MailSettings settings;
    settings.frommail = "me@example.test";
    settings.smtphost = "127.0.0.1";
    TaskMail task;
    task.recipients = "refused@example.test;ok@example.test";
    task.cc = "refused.too@example.test";
    task.subject = "s";
    task.messageLines = {"x"};

    MailOutcome outcome = sendAndWait(job, settings, task);
    EXPECT_EQ(outcome.kind, MailOutcome::Kind::Partial);
    EXPECT_FALSE(outcome.sent());
    EXPECT_TRUE(outcome.delivered());
    EXPECT_FALSE(outcome.transient);
    EXPECT_EQ(outcome.code, 550);
    ASSERT_EQ(outcome.refused.size(), 2);
    EXPECT_TRUE(outcome.refused[0].startsWith("refused@example.test: 550 ")) << outcome.refused[0].constData();
    EXPECT_TRUE(outcome.refused[1].startsWith("refused.too@example.test: 550 "));
    EXPECT_TRUE(outcome.retryTo.isEmpty()) << "a 5xx refusal is final";
    const QString status = fromGbk(statusTextOf(task.recipients, outcome));
    EXPECT_FALSE(status.contains(QStringLiteral("成功"))) << status.toStdString();
    EXPECT_TRUE(
        status.startsWith(QStringLiteral("<refused@example.test;ok@example.test>邮件已发出，但有收件人被拒收：")));
    EXPECT_TRUE(status.contains(QStringLiteral("refused@example.test: 550 ")));
    EXPECT_TRUE(status.contains(QStringLiteral("refused.too@example.test: 550 ")));

    const QList<QJsonObject> messages = server.waitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].value("rcptTo").toArray(), QJsonArray{"ok@example.test"});

    // Nobody accepted: a failure, with every refusal listed.
    task.recipients = "refused@example.test";
    outcome = sendAndWait(job, settings, task);
    EXPECT_EQ(outcome.kind, MailOutcome::Kind::Failed);
    EXPECT_EQ(outcome.code, 550);
    EXPECT_EQ(outcome.refused.size(), 2);
    EXPECT_TRUE(
        statusTextOf(task.recipients, outcome).startsWith("<refused@example.test>" + toGbk(u"邮件发送失败...")));
}

} // namespace

// A line break inside a text that ends up in a command or a header line would
// let a recipient, subject or file name add commands or header lines of its own.
// The task mail refuses such a task before it connects, and the client refuses
// such a command or header on its own.

#include "JobWait.h"
#include "ScriptedSmtpServer.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailer.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QList<QByteArray> MailAccepted = {"250 hi\r\n",      "250 sender ok\r\n",
                                        "250 rcpt ok\r\n", "354 go\r\n",
                                        "250 queued\r\n",  QByteArray("221 bye\r\n") + ScriptedSmtpServer::Close};

// A file whose name holds `name`, in `dir`; returns its path.
QByteArray fileNamed(const QTemporaryDir& dir, const QByteArray& name)
{
    const QString path = QDir(dir.path()).filePath(QString::fromUtf8(name));
    QFile file(path);
    (void)file.open(QIODevice::WriteOnly);
    file.write("attached\r\n");
    return path.toUtf8();
}

struct InjectionRow
{
    const char* name;
    std::function<void(MailSettings&, TaskMail&, const QTemporaryDir&)> change;
    bool refused;
};

const InjectionRow injectionRows[] = {
    {"clean task goes out", [](MailSettings&, TaskMail&, const QTemporaryDir&) {}, false},
    {"clean attachment goes out",
     [](MailSettings&, TaskMail& t, const QTemporaryDir& d) { t.attachmentPath = fileNamed(d, "report.txt"); }, false},
    {"LF in recipients",
     [](MailSettings&, TaskMail& t, const QTemporaryDir&) {
         t.recipients = "to@example.test>\nRCPT TO:<other@example.test";
     },
     true},
    {"CR in recipients", [](MailSettings&, TaskMail& t, const QTemporaryDir&) { t.recipients = "to@example.test\r"; },
     true},
    {"CR LF in copy recipient",
     [](MailSettings&, TaskMail& t, const QTemporaryDir&) { t.cc = "copy@example.test>\r\nDATA\r\nFrom: boss"; }, true},
    {"LF in subject",
     [](MailSettings&, TaskMail& t, const QTemporaryDir&) { t.subject = "hi\nBcc: other@example.test"; }, true},
    {"CR in subject",
     [](MailSettings&, TaskMail& t, const QTemporaryDir&) { t.subject = "hi\rBcc: other@example.test"; }, true},
    {"LF in attachment name",
     [](MailSettings&, TaskMail& t, const QTemporaryDir& d) { t.attachmentPath = fileNamed(d, "a\"\nX-Evil: 1.txt"); },
     true},
    {"CR in attachment name",
     [](MailSettings&, TaskMail& t, const QTemporaryDir& d) { t.attachmentPath = fileNamed(d, "a\r.txt"); }, true},
    {"LF in sender address",
     [](MailSettings& s, TaskMail&, const QTemporaryDir&) {
         s.frommail = "me@example.test>\nRCPT TO:<other@example.test";
     },
     true},
    {"CR LF in sender name", [](MailSettings& s, TaskMail&, const QTemporaryDir&) { s.fromname = "Me\r\nBcc: x"; },
     true},
};

TEST(LineBreakInjection, ALineBreakInATaskOrSenderTextIsRefusedBeforeConnecting)
{
    for (const InjectionRow& row : injectionRows) {
        SCOPED_TRACE(row.name);
        ScriptedSmtpServer server("220 ready\r\n", MailAccepted);
        QTemporaryDir dir;
        MailSettings settings;
        settings.frommail = "me@example.test";
        settings.fromname = "Me";
        settings.smtphost = "127.0.0.1";
        TaskMail task;
        task.recipients = "to@example.test";
        task.subject = "report";
        task.messageLines = {"hello"};
        row.change(settings, task, dir);

        TaskMailJob job;
        job.client().setPort(QByteArray::number(server.port()));
        job.setTimeout(5);
        const MailOutcome outcome = sendAndWait(job, settings, task);
        const QByteArray status = statusTextOf(task.recipients, outcome);

        if (row.refused) {
            const QByteArray reason = lineBreakOutcome().reason;
            EXPECT_EQ(outcome.kind, MailOutcome::Kind::Failed);
            EXPECT_FALSE(outcome.transient);
            EXPECT_EQ(status, "<" + task.recipients + ">" + toGbk(u"邮件发送失败... ") + reason);
            // The server runs on this thread: a connection made during the send
            // would have been accepted by the time the send returns.
            EXPECT_EQ(server.sessionsStarted(), 0);
            EXPECT_EQ(server.received(), QByteArray());
        } else {
            EXPECT_EQ(status, "<to@example.test>" + toGbk(u"邮件发送成功..."));
            // The session is held a moment for a next mail, then ends with QUIT.
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.received().contains("\r\n.\r\nQUIT\r\n"); }, 10000))
                << server.received().constData();
        }
    }
}

} // namespace

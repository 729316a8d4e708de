// Task mails as a recipient meets them: each row is sent through the task
// mail dispatch to the real SMTP server on loopback, and what arrived is read
// back by two standards parsers (mailparser beside the server, Python's email
// package with its default policy). Everything typed must read back exactly,
// with no parser defect, no 8-bit byte, no line over 998 octets and a Message-ID.

#include "JobWait.h"
#include "PythonMail.h"
#include "RealSmtpServer.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailer.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString Sender = QStringLiteral("sender@example.test");

struct ReadBackRow
{
    const char* name;
    QString fromName;
    QString subject;
    QString recipients = QStringLiteral("to@example.test");
    QString cc;
    QStringList lines;
    QString attachmentName; // empty: no attachment
    Mailboxes to;           // as read back; empty: `recipients` as one bare address
    Mailboxes ccRead;       // as read back
};

QString longLine()
{
    QString line;
    for (int i = 0; line.size() < 1500; ++i)
        line += (i % 3 == 0) ? QStringLiteral("长行 ") : QStringLiteral("long line ");
    return line.left(1500);
}

std::vector<ReadBackRow> readBackRows()
{
    return {
        {.name = "ASCII",
         .fromName = "Me",
         .subject = "Weekly report",
         .lines = {"Hello,", "", "the report is attached."}},
        {.name = "Chinese subject, sender name and text (GBK-only characters too)",
         .fromName = "王磊",
         .subject = "每周报告：朱镕基与陶喆",
         .lines = {"你好，这是一封测试邮件。", "第二行：镕、喆、～"}},
        {.name = "Chinese attachment name with blanks and brackets",
         .fromName = "Me",
         .subject = "附件",
         .lines = {"见附件。"},
         .attachmentName = "报告 (第1版) [终稿].txt"},
        {.name = "a line of 1 500 characters", .fromName = "Me", .subject = "long", .lines = {longLine(), "after"}},
        {.name = "a sender name with a comma", .fromName = "Wang, Lei", .subject = "comma", .lines = {"x"}},
        {.name = "several recipients in each form",
         .fromName = "Me",
         .subject = "list",
         .recipients = "a@example.test;b@example.test，李四 <c@example.test> d@example.test",
         .cc = "\"Zhang, San\" <e@example.test>；f@example.test, 王五<g@example.test>",
         .lines = {"to many"},
         .to = {{"", "a@example.test"}, {"", "b@example.test"}, {"李四", "c@example.test"}, {"", "d@example.test"}},
         .ccRead = {{"Zhang, San", "e@example.test"}, {"", "f@example.test"}, {"王五", "g@example.test"}}},
        {.name = "lines starting with a dot",
         .fromName = "Me",
         .subject = "dots",
         .lines = {".", ".hidden", "..two", "end."}},
        {.name = "bare CR and NUL inside lines",
         .fromName = "Me",
         .subject = "controls",
         .lines = {QStringLiteral("before\rafter"), QString::fromUtf16(u"nul\u0000byte", 8),
                   "tab\tand trailing blank "}},
    };
}

QByteArray attachmentContent()
{
    QByteArray bytes = toGbk(u"附件内容\r\n");
    for (int i = 0; i < 300; ++i)
        bytes.append(static_cast<char>(i & 0xff));
    return bytes;
}

Mailboxes nodeMailboxes(const QJsonValue& value)
{
    Mailboxes out;
    for (const QJsonValue& v : value.toArray())
        out.append({v.toObject().value("name").toString(), v.toObject().value("address").toString()});
    return out;
}

void expectWellFormed(const QByteArray& raw)
{
    qsizetype longest = 0;
    for (const QByteArray& line : raw.split('\n'))
        longest = std::max(longest, line.size() - (line.endsWith('\r') ? 1 : 0));
    EXPECT_LE(longest, 998);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0 && c != 0; }));
    // Every CR is the start of a line end.
    for (qsizetype i = raw.indexOf('\r'); i >= 0; i = raw.indexOf('\r', i + 1))
        ASSERT_EQ(raw.mid(i, 2), "\r\n") << "bare CR at " << i;
    EXPECT_TRUE(raw.contains("\r\nMessage-ID: <"));
}

TEST(MailReadBack, EveryRowReadsBackAsTyped)
{
    RealSmtpServer server(Sender, QStringLiteral("pw"));
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    QTemporaryDir dir;
    const QByteArray content = attachmentContent();
    TaskMailJob job;
    job.client().setPort(QByteArray::number(server.port()));

    int delivered = 0;
    for (const ReadBackRow& row : readBackRows()) {
        SCOPED_TRACE(row.name);
        MailSettings settings;
        settings.frommail = Sender.toUtf8();
        settings.fromname = toGbk(row.fromName);
        settings.smtphost = "127.0.0.1";
        TaskMail task;
        task.recipients = toGbk(row.recipients);
        task.cc = toGbk(row.cc);
        task.subject = toGbk(row.subject);
        for (const QString& line : row.lines)
            task.messageLines.append(toGbk(line));
        ASSERT_EQ(fromGbk(task.subject), row.subject); // the row holds only what GBK can
        if (!row.attachmentName.isEmpty()) {
            const QString path = dir.filePath(row.attachmentName);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            task.attachmentPath = " " + toGbk(path) + " "; // blanks around are trimmed
        }

        const MailOutcome outcome = sendAndWait(job, settings, task);
        ASSERT_TRUE(outcome.sent()) << outcome.reason.constData();

        const QList<QJsonObject> messages = server.waitForMessages(++delivered);
        ASSERT_EQ(messages.size(), delivered);
        const QJsonObject node = messages.constLast();
        ASSERT_EQ(node.value("event").toString(), "message") << node.value("message").toString().toStdString();
        const QByteArray raw = QByteArray::fromBase64(node.value("raw").toString().toLatin1());
        expectWellFormed(raw);

        const QString text = row.lines.join(u'\n') + u'\n';
        const Mailboxes from = {{row.fromName, Sender}};
        const Mailboxes to = row.to.isEmpty() ? Mailboxes{{QString(), row.recipients}} : row.to;

        const QJsonObject py = parseWithPython(raw);
        ASSERT_FALSE(py.contains("error")) << py.value("error").toString().toStdString();
        // The one thing Python's parser remarks on is asked for: the older
        // RFC 2047 form of a non-ASCII attachment name inside name="...",
        // which readers without RFC 2231 need.
        QJsonArray defects = py.value("defects").toArray();
        const QJsonArray oldNameForm = {"Content-Type: InvalidHeaderDefect('encoded word inside quoted string')",
                                        "Content-Type: InvalidHeaderDefect('missing trailing whitespace after "
                                        "encoded-word')"};
        const bool asciiName = row.attachmentName.toUtf8().size() == row.attachmentName.size();
        if (!asciiName && defects == oldNameForm)
            defects = {};
        EXPECT_TRUE(defects.isEmpty()) << QJsonDocument(defects).toJson().toStdString();
        EXPECT_EQ(py.value("subject").toString(), row.subject);
        EXPECT_EQ(pythonMailboxes(py.value("from")), from);
        EXPECT_EQ(pythonMailboxes(py.value("to")), to);
        EXPECT_EQ(pythonMailboxes(py.value("cc")), row.ccRead);
        EXPECT_TRUE(py.value("messageId").toString().endsWith(QStringLiteral("@example.test>")));
        // Python keeps the message's CR LF line ends in the text it reads.
        EXPECT_EQ(py.value("text").toString().toStdString(), row.lines.join("\r\n").toStdString() + "\r\n");

        EXPECT_EQ(node.value("subject").toString(), row.subject);
        EXPECT_EQ(nodeMailboxes(node.value("from")), from);
        EXPECT_EQ(nodeMailboxes(node.value("to")), to);
        EXPECT_EQ(nodeMailboxes(node.value("cc")), row.ccRead);
        EXPECT_EQ(node.value("text").toString().toStdString(), text.toStdString());

        QStringList envelope;
        for (const auto& [name, address] : to + row.ccRead)
            envelope << address;
        QStringList rcptTo;
        for (const QJsonValue& v : node.value("rcptTo").toArray())
            rcptTo << v.toString();
        EXPECT_EQ(rcptTo, envelope);

        const QJsonArray nodeFiles = node.value("attachments").toArray();
        const QJsonArray pyFiles = py.value("attachments").toArray();
        ASSERT_EQ(nodeFiles.size(), row.attachmentName.isEmpty() ? 0 : 1);
        ASSERT_EQ(pyFiles.size(), nodeFiles.size());
        if (!nodeFiles.isEmpty()) {
            EXPECT_EQ(nodeFiles[0].toObject().value("filename").toString(), row.attachmentName);
            EXPECT_EQ(pyFiles[0].toObject().value("filename").toString(), row.attachmentName);
            EXPECT_EQ(pyFiles[0].toObject().value("contentType").toString(), "text/plain");
            EXPECT_EQ(QByteArray::fromBase64(nodeFiles[0].toObject().value("content").toString().toLatin1()), content);
            EXPECT_EQ(QByteArray::fromBase64(pyFiles[0].toObject().value("content").toString().toLatin1()), content);
        }
    }
}

} // namespace

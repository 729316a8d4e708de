// The message composer alone, with no connection: whole messages composed
// from header values, text and attachments are read back by Python's email
// package, and header values that would break the header block are refused.

#include "mail/MessageComposer.h"
#include "PythonMail.h"
#include "mail/AttachmentReader.h"
#include "mail/MimeText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

struct Attachment
{
    QByteArray name;
    QByteArray contentType;
    QByteArray bytes;
};

const QDateTime FixedTime(QDate(2012, 3, 5), QTime(9, 2, 3), QTimeZone(8 * 3600));

// The base64 lines of `bytes` as the client sends an attachment: read from a
// file by the attachment reader.
QList<QByteArray> attachmentLines(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    AttachmentReader reader;
    QFile file;
    reader.open(file, path.toUtf8());
    QList<QByteArray> lines;
    for (bool more = true; more;) {
        QByteArray line;
        reader.encodeLine(file, line, more);
        lines.append(line);
    }
    reader.close(file);
    return lines;
}

// The whole message in the order the client sends it: header block, the
// empty line, the body's text, each attachment, the closing boundary.
QByteArray compose(MessageComposer& composer, const QList<Attachment>& attachments)
{
    const QList<QByteArray> body = composer.startBody(attachments.size(), false, FixedTime);
    MessageStamp stamp;
    stamp.date = FixedTime;
    stamp.idAddress = "sender@example.test";
    stamp.idFallbackDomain = "localhost.localdomain";
    stamp.mailer = "Vorlantis test";
    stamp.transferEncoding = composer.transferEncoding();
    QList<QByteArray> lines = composer.headerLines(stamp);
    lines << QByteArray() << body;
    for (const Attachment& a : attachments) {
        lines << composer.attachmentHeader(a.name, a.name, a.contentType) << QByteArray();
        lines << attachmentLines(a.bytes);
    }
    if (!attachments.isEmpty())
        lines << composer.closingLines();
    QByteArray raw;
    for (const QByteArray& line : std::as_const(lines))
        raw += line + "\r\n";
    return raw;
}

QByteArray binaryBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.append(static_cast<char>((i * 7) & 0xff));
    return bytes;
}

TEST(MessageComposer, WholeMessagesReadBackAsComposed)
{
    using Encoding = MessageComposer::TextEncoding;
    const struct Row
    {
        const char* name;
        QByteArray from, to, cc, subject;
        QList<QByteArray> text; // UTF-8
        QList<Attachment> attachments;
        Encoding encoding;
        Mailboxes fromRead, toRead, ccRead;
    } rows[] = {
        {.name = "short ASCII text: 7bit",
         .from = "Me <sender@example.test>",
         .to = "to@example.test",
         .subject = "Weekly report",
         .text = {"Hello,", "", ".a line with a dot", "bye"},
         .encoding = Encoding::SevenBit,
         .fromRead = {{"Me", "sender@example.test"}},
         .toRead = {{"", "to@example.test"}}},
        {.name = "a line over 998 octets: quoted-printable",
         .from = "sender@example.test",
         .to = "to@example.test",
         .subject = "long",
         .text = {QByteArray(1500, 'x'), "tail= with an equals sign"},
         .encoding = Encoding::QuotedPrintable,
         .fromRead = {{"", "sender@example.test"}},
         .toRead = {{"", "to@example.test"}}},
        {.name = "Chinese text, names and subject: base64 text, encoded words",
         .from = "王磊 <sender@example.test>",
         .to = "李四 <to@example.test>, \"Zhang, San\" <z@example.test>",
         .cc = "王五<cc@example.test>；x@example.test",
         .subject = "每周报告：朱镕基与陶喆",
         .text = {"你好，这是一封测试邮件。", "第二行"},
         .encoding = Encoding::Base64,
         .fromRead = {{"王磊", "sender@example.test"}},
         .toRead = {{"李四", "to@example.test"}, {"Zhang, San", "z@example.test"}},
         .ccRead = {{"王五", "cc@example.test"}, {"", "x@example.test"}}},
        {.name = "two attachments after a mostly ASCII text: multipart, quoted-printable text",
         .from = "Me <sender@example.test>",
         .to = "to@example.test",
         .subject = "files",
         .text = {"see the files, naïve"},
         .attachments = {{"a.bin", "application/octet-stream", binaryBytes()},
                         {"empty.txt", "text/plain", QByteArray()}},
         .encoding = Encoding::QuotedPrintable,
         .fromRead = {{"Me", "sender@example.test"}},
         .toRead = {{"", "to@example.test"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageComposer composer;
        composer.headers.from = row.from;
        composer.headers.to = row.to;
        composer.headers.cc = row.cc;
        composer.headers.subject = row.subject;
        composer.headers.charSet = "UTF-8";
        composer.text = row.text;
        const QByteArray raw = compose(composer, row.attachments);
        EXPECT_EQ(composer.textEncoding(), row.encoding);
        EXPECT_EQ(composer.boundary().isEmpty(), row.attachments.isEmpty());
        for (const QByteArray& line : raw.split('\n')) {
            EXPECT_LE(line.size(), 999);
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; })) << line.data();
        }

        const QJsonObject py = parseWithPython(raw);
        ASSERT_FALSE(py.contains("error")) << py.value("error").toString().toStdString();
        EXPECT_TRUE(py.value("defects").toArray().isEmpty())
            << QJsonDocument(py.value("defects").toArray()).toJson().toStdString();
        EXPECT_EQ(py.value("subject").toString(), QString::fromUtf8(row.subject));
        EXPECT_EQ(pythonMailboxes(py.value("from")), row.fromRead);
        EXPECT_EQ(pythonMailboxes(py.value("to")), row.toRead);
        EXPECT_EQ(pythonMailboxes(py.value("cc")), row.ccRead);
        EXPECT_EQ(py.value("messageId").toString().section(u'@', 1), QStringLiteral("example.test>"));
        // Whether the last line end belongs to the text or to the boundary
        // after it is the parser's reading; the lines are what count.
        QString text = py.value("text").toString();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (text.endsWith(u'\n'))
            text.chop(1);
        EXPECT_EQ(text.toStdString(), row.text.join('\n').toStdString());
        const QJsonArray files = py.value("attachments").toArray();
        ASSERT_EQ(files.size(), row.attachments.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QJsonObject file = files[i].toObject();
            EXPECT_EQ(file.value("filename").toString().toUtf8(), row.attachments[i].name);
            EXPECT_EQ(file.value("contentType").toString().toUtf8(), row.attachments[i].contentType);
            EXPECT_EQ(QByteArray::fromBase64(file.value("content").toString().toLatin1()), row.attachments[i].bytes);
        }
    }
}

// A CR or LF in a header value would add header lines of its own or end the
// block early; a text that goes out as given must already fit the transfer.
TEST(MessageComposer, UnsafeValuesAreRefusedBeforeAnyLineIsWritten)
{
    const struct Row
    {
        const char* name;
        void (*spoil)(MessageComposer&);
        QList<QByteArray> attachmentNames;
        QByteArray refusal; // empty: composed
    } rows[] = {
        {"Reply-To",
         [](MessageComposer& c) { c.headers.replyTo = "a@x.test\r\nBcc: b@x.test"; },
         {},
         "Line break in header field Reply-To"},
        {"Return-Path",
         [](MessageComposer& c) { c.headers.returnPath = "a@x.test\n"; },
         {},
         "Line break in header field Return-Path"},
        {"From", [](MessageComposer& c) { c.headers.from = "a@x.test\rb"; }, {}, "Line break in header field From"},
        {"To",
         [](MessageComposer& c) { c.headers.to = "a@x.test\nBcc: b@x.test"; },
         {},
         "Line break in header field To"},
        {"Cc", [](MessageComposer& c) { c.headers.cc = "\r\n"; }, {}, "Line break in header field Cc"},
        {"Subject",
         [](MessageComposer& c) { c.headers.subject = "hi\r\n\r\nbody"; },
         {},
         "Line break in header field Subject"},
        {"Sender",
         [](MessageComposer& c) { c.headers.sender = "s@x.test\n"; },
         {},
         "Line break in header field Sender"},
        {"charset",
         [](MessageComposer& c) { c.headers.charSet = "UTF-8\r\nX: y"; },
         {},
         "Line break in header field Content-Type"},
        {"the first of two spoilt values counts",
         [](MessageComposer& c) {
             c.headers.subject = "a\nb";
             c.headers.from = "c\nd";
         },
         {},
         "Line break in header field From"},
        {"an attachment name", [](MessageComposer&) {}, {"ok.txt", "bad\n.txt"}, "Line break in an attachment name"},
        {"own headers: a text line over 998 octets",
         [](MessageComposer& c) {
             c.headers.ownHeaders = true;
             c.text = {"Subject: x", "", QByteArray(999, 'a')};
         },
         {},
         "Message line longer than 998 octets"},
        {"own headers: a NUL",
         [](MessageComposer& c) {
             c.headers.ownHeaders = true;
             c.text = {QByteArray("a\0b", 3)};
         },
         {},
         "NUL or line break inside a message line"},
        {"own headers: a bare CR",
         [](MessageComposer& c) {
             c.headers.ownHeaders = true;
             c.text = {"a\rb"};
         },
         {},
         "NUL or line break inside a message line"},
        {"own headers write no block, so their values are not looked at",
         [](MessageComposer& c) {
             c.headers.ownHeaders = true;
             c.headers.subject = "a\nb";
             c.text = {"Subject: mine", "", QByteArray(998, 'a')};
         },
         {},
         ""},
        {"own headers with an attachment: the text is encoded, any line goes",
         [](MessageComposer& c) {
             c.headers.ownHeaders = true;
             c.text = {QByteArray(1200, 'a'), "x\ry"};
         },
         {"a.txt"},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageComposer composer;
        composer.headers.from = "a@example.test";
        composer.text = {"text"};
        row.spoil(composer);
        QByteArray refusal;
        QList<QByteArray> header;
        try {
            composer.checkBody(row.attachmentNames);
            header = composer.headerLines(MessageStamp{.date = FixedTime});
        } catch (const SmtpException& e) {
            refusal = e.message();
        }
        EXPECT_EQ(refusal.toStdString(), row.refusal.toStdString());
        if (!refusal.isEmpty() || !composer.headers.ownHeaders)
            continue;
        EXPECT_TRUE(header.isEmpty());
        const QList<QByteArray> body = composer.startBody(row.attachmentNames.size(), false, FixedTime);
        if (row.attachmentNames.isEmpty()) {
            EXPECT_EQ(composer.textEncoding(), MessageComposer::TextEncoding::AsGiven);
            EXPECT_EQ(body, composer.text);
            EXPECT_TRUE(composer.transferEncoding().isEmpty());
        } else {
            EXPECT_NE(composer.textEncoding(), MessageComposer::TextEncoding::AsGiven);
        }
    }
}

} // namespace

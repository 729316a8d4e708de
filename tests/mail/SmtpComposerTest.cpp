// The message as it goes out after DATA: header block, MIME parts, base64
// attachments, dot-stuffing and the line limit.

#include "FakeClock.h"
#include "FakePrompts.h"
#include "ScriptedSmtpServer.h"
#include "StableIds.h"
#include "mail/SmtpProt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

namespace {

QByteArray join(const QList<QByteArray>& lines)
{
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Sends the client's message to a scripted server and returns what followed
// "DATA\r\n", with the random parts of the Message-ID and the boundary fixed.
QByteArray sendMessage(TSyncSmtpCli& client)
{
    ScriptedSmtpServer server("220 ready\r\n",
                              {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"});
    client.setHost("127.0.0.1");
    client.setPort(QByteArray::number(server.port()));
    client.setSignOn("tester");
    client.setFromName("a@example.test");
    client.setRcptName({"b@example.test"});
    client.setTimeout(20);
    EXPECT_TRUE(client.SyncOpen());
    EXPECT_TRUE(client.SyncMail()) << client.ErrorMessage().constData();
    const QByteArray all = server.received();
    const qsizetype data = all.indexOf("DATA\r\n");
    return data < 0 ? QByteArray() : stableIds(all.mid(data + 6));
}

const QDateTime FixedTime(QDate(2012, 3, 5), QTime(9, 2, 3), QTimeZone(8 * 3600));

TEST(SmtpComposer, MessageWithTwoAttachmentsIsExact)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("sub/folder");
    const QByteArray fortySix = QByteArray("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ");
    ASSERT_EQ(fortySix.size(), 46);
    writeFile(dir.filePath("sub/folder/a.txt"), fortySix);
    writeFile(dir.filePath("empty.bin"), QByteArray());

    FakeClock clock(FixedTime);
    TSyncSmtpCli client;
    client.setClock(&clock);
    client.setHdrFrom("Me<a@example.test>");
    client.setHdrTo("b@example.test");
    client.setHdrSubject("Test");
    client.setCharSet("GB2312");
    const QByteArray longLine(1500, 'x');
    const QByteArray dotLine = "." + QByteArray(1022, 'y');
    client.setMailMessage({"first", ".", "..two", longLine, dotLine});
    client.setEmailFiles({(dir.filePath("sub/folder/a.txt")).toUtf8(), " " + dir.filePath("empty.bin").toUtf8(), ""});
    ASSERT_EQ(client.EmailFiles().size(), 2);

    // The text has a line over 998 octets: it goes out quoted-printable, in
    // lines of at most 76 characters, none cut.
    QList<QByteArray> longLines;
    for (int i = 0; i < 19; ++i)
        longLines << QByteArray(75, 'x') + "=";
    longLines << QByteArray(75, 'x');
    QList<QByteArray> dotLines{".." + QByteArray(74, 'y') + "="};
    for (int i = 0; i < 12; ++i)
        dotLines << QByteArray(75, 'y') + "=";
    dotLines << QByteArray(48, 'y');

    const QByteArray b = "= Multipart Boundary 0305120902.RANDOM";
    const QByteArray expected = join(QList<QByteArray>{
                                         "From: Me<a@example.test>",
                                         "To: b@example.test",
                                         "Subject: Test",
                                         "Sender: Me<a@example.test>",
                                         "Mime-Version: 1.0",
                                         "Content-Type: multipart/mixed;\r\n\tboundary=\"" + b + "\"",
                                         "Date: Mon, 5 Mar 2012 01:02:03 GMT",
                                         "Message-ID: <ID@example.test>",
                                         "X-Mailer: Vorlantis SMTP Component V1.0",
                                         "",
                                         "This is a multipart MIME message.",
                                         "",
                                         "--" + b,
                                         "Content-Type: text/plain; charset=\"GB2312\"",
                                         "Content-Transfer-Encoding: quoted-printable",
                                         "",
                                         "first",
                                         "..",
                                         "...two",
                                     } +
                                     longLines + dotLines +
                                     QList<QByteArray>{
                                         "",
                                         "--" + b,
                                         "Content-Type: text/plain;",
                                         "\tname=\"a.txt\"",
                                         "Content-Transfer-Encoding: base64",
                                         "Content-Disposition: attachment;",
                                         "\tfilename=\"a.txt\"",
                                         "",
                                         fortySix.left(45).toBase64(),
                                         fortySix.mid(45).toBase64(),
                                         "",
                                         "--" + b,
                                         "Content-Type: application/x-zerosize;",
                                         "\tname=\"empty.bin\"",
                                         "Content-Transfer-Encoding: base64",
                                         "Content-Disposition: attachment;",
                                         "\tfilename=\"empty.bin\"",
                                         "",
                                         "",
                                         "",
                                         "--" + b + "--",
                                         ".",
                                     });
    EXPECT_EQ(sendMessage(client).toStdString(), expected.toStdString());
}

TEST(SmtpComposer, HeaderBlockCases)
{
    struct Row
    {
        const char* name;
        std::function<void(TSyncSmtpCli&)> set;
        QList<QByteArray> headers; // header lines before Mime-Version
    };
    const Row rows[] = {
        {"empty subject, no From: no Sender either", [](TSyncSmtpCli&) {}, {"Subject: "}},
        {"blank Reply-To is left out, blank To is kept",
         [](TSyncSmtpCli& c) {
             c.setHdrReplyTo("   ");
             c.setHdrTo("  ");
         },
         {"To:   ", "Subject: "}},
        {"every header, Sender given",
         [](TSyncSmtpCli& c) {
             c.setHdrReplyTo("r@x");
             c.setHdrReturnPath("p@x");
             c.setHdrFrom("f@x");
             c.setHdrTo("t@x");
             c.setHdrCc("c@x");
             c.setHdrSubject("S");
             c.setHdrSender("s@x");
         },
         {"Reply-To: r@x", "Return-Path: p@x", "From: f@x", "To: t@x", "Cc: c@x", "Subject: S", "Sender: s@x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeClock clock(FixedTime);
        TSyncSmtpCli client;
        client.setClock(&clock);
        client.setMailMessage({"body"});
        row.set(client);
        QList<QByteArray> expected = row.headers;
        expected << "Mime-Version: 1.0"
                 << "Content-Type: text/plain; charset=\"iso-8859-1\""
                 << "Content-Transfer-Encoding: 7bit"
                 << "Date: Mon, 5 Mar 2012 01:02:03 GMT"
                 << "Message-ID: <ID@example.test>"
                 << "X-Mailer: Vorlantis SMTP Component V1.0"
                 << ""
                 << "body"
                 << ".";
        EXPECT_EQ(sendMessage(client).toStdString(), join(expected).toStdString());
    }
}

// A task mail's header block in UTF-8: names and subject as encoded words,
// the recipient lists as address lists, the text base64 (mostly Chinese).
TEST(SmtpComposer, Utf8MessageIsExact)
{
    FakeClock clock(FixedTime);
    TSyncSmtpCli client;
    client.setClock(&clock);
    client.setCharSet("UTF-8");
    client.setHdrFrom(QStringLiteral("王磊<a@example.test>").toUtf8());
    client.setHdrTo(QStringLiteral("b@example.test;李四 <c@example.test>").toUtf8());
    client.setHdrCc("\"Zhang, San\" <d@example.test>");
    client.setHdrSubject(QStringLiteral("每周报告").toUtf8());
    client.setMailMessage({QStringLiteral("你好，世界").toUtf8()});
    EXPECT_EQ(
        sendMessage(client).toStdString(),
        join({"From: =?UTF-8?B?546L56OK?= <a@example.test>",
              "To: b@example.test, =?UTF-8?B?5p2O5Zub?= <c@example.test>", "Cc: \"Zhang, San\" <d@example.test>",
              "Subject: =?UTF-8?B?5q+P5ZGo5oql5ZGK?=", "Sender: =?UTF-8?B?546L56OK?= <a@example.test>",
              "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"UTF-8\"", "Content-Transfer-Encoding: base64",
              "Date: Mon, 5 Mar 2012 01:02:03 GMT", "Message-ID: <ID@example.test>",
              "X-Mailer: Vorlantis SMTP Component V1.0", "", "5L2g5aW977yM5LiW55WMDQo=", "."})
            .toStdString());
}

TEST(SmtpComposer, HooksShapeTheMessage)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("data.bin"), QByteArray("\x00\xff\x10", 3));
    FakeClock clock(FixedTime);
    TSyncSmtpCli client;
    client.setClock(&clock);
    client.setOwnHeaders(true);
    client.setMailMessage({"Subject: own"});
    client.setEmailFiles({dir.filePath("data.bin").toUtf8()});
    client.OnGetData = [](QObject*, int lineNum, QByteArray& line, int maxLen, bool& more) {
        EXPECT_EQ(maxLen, 1023);
        more = lineNum <= 2;
        line = "extra " + QByteArray::number(lineNum);
    };
    client.OnAttachContentType = [](QObject*, int n, QByteArray& name, QByteArray& type) {
        EXPECT_EQ(n, 0);
        name = "shown.bin";
        type = "image/x-test";
    };
    client.OnAttachHeader = [](QObject*, int, const QByteArray& name, QList<QByteArray>& lines) {
        lines << "X-Name: " + name;
    };
    // Lines from OnGetData are not known in advance: the text part is quoted-printable.
    const QByteArray b = "= Multipart Boundary 0305120902.RANDOM";
    EXPECT_EQ(sendMessage(client), join({"This is a multipart MIME message.",
                                         "",
                                         "--" + b,
                                         "Content-Type: text/plain; charset=\"iso-8859-1\"",
                                         "Content-Transfer-Encoding: quoted-printable",
                                         "",
                                         "Subject: own",
                                         "extra 1",
                                         "extra 2",
                                         "",
                                         "--" + b,
                                         "Content-Type: image/x-test;",
                                         "\tname=\"shown.bin\"",
                                         "Content-Transfer-Encoding: base64",
                                         "Content-Disposition: attachment;",
                                         "\tfilename=\"data.bin\"",
                                         "X-Name: shown.bin",
                                         "",
                                         "AP8Q",
                                         "",
                                         "--" + b + "--",
                                         "."}));
}

// What was sent of a message whose attachment cannot be read to its end must
// never be taken for the whole message: no final ".", the connection dropped,
// a failure that may pass (451).
TEST(SmtpComposer, AnAttachmentThatCannotBeReadToItsEndNeverEndsTheMessage)
{
    // Larger than the reader's read-ahead, so that a change after the first
    // piece is read falls into the send.
    const qint64 size = 3 * AttachmentReader::ReadSize;
    const struct
    {
        const char* name;
        std::function<void(const QString&)> change; // run at the first base64 line sent
        bool beforeSending;                         // `change` runs before Mail instead
    } rows[] = {
        {"removed before DATA", [](const QString& path) { QFile::remove(path); }, true},
        {"cut short during the send", [](const QString& path) { QFile(path).resize(1000); }, false},
        {"grown during the send",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(AttachmentReader::ReadSize, 'y'));
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("file.bin");
        writeFile(path, QByteArray(size, 'x'));
        ScriptedSmtpServer server("220 ready\r\n",
                                  {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"});
        TSyncSmtpCli client;
        client.setHost("127.0.0.1");
        client.setPort(QByteArray::number(server.port()));
        client.setSignOn("tester");
        client.setFromName("a@example.test");
        client.setRcptName({"b@example.test"});
        client.setTimeout(20);
        client.setMailMessage({"text"});
        client.setEmailFiles({path.toUtf8()});
        bool changed = false;
        client.OnDisplay = [&](QObject*, const QByteArray& line) {
            if (!changed && !row.beforeSending && line.startsWith("> eHh4")) {
                changed = true;
                row.change(path);
            }
        };
        if (row.beforeSending)
            row.change(path);
        ASSERT_TRUE(client.SyncOpen());
        EXPECT_FALSE(client.SyncMail());
        EXPECT_TRUE(client.ErrorMessage().startsWith("451 ")) << client.ErrorMessage().constData();
        EXPECT_TRUE(client.ErrorMessage().contains("file.bin")) << client.ErrorMessage().constData();
        EXPECT_EQ(client.RequestResult(), 451);
        EXPECT_FALSE(client.Connected());
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().contains("DATA\r\n"); }, 5000));
        EXPECT_FALSE(server.received().contains("\r\n.\r\n")) << "the message must not end as if whole";
    }
}

TEST(SmtpComposer, EmailFilesSetterChecksEachEntry)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("one"), "1");
    const QByteArray one = dir.filePath("one").toUtf8();
    const QByteArray missing = dir.filePath("missing").toUtf8();
    TSmtpCli client;
    try {
        client.setEmailFiles({"  " + one + "\t", "", missing + " ", one});
        FAIL();
    } catch (const SmtpException& e) {
        EXPECT_EQ(e.message(), "File not found '" + missing + "'");
    }
    EXPECT_EQ(client.EmailFiles(), QList<QByteArray>{one});
    client.EmailFiles().append(missing); // direct edits are not checked
    EXPECT_EQ(client.EmailFiles().size(), 2);
    client.setEmailFiles({});
    EXPECT_TRUE(client.EmailFiles().isEmpty());
}

TEST(SmtpComposer, MailDateAndBase64)
{
    struct DateRow
    {
        QDateTime time;
        const char* text;
    };
    const DateRow dates[] = {
        {FixedTime, "Mon, 5 Mar 2012 01:02:03 GMT"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), QTimeZone(-5 * 3600)), "Wed, 1 Jan 2025 04:59:59 GMT"},
        {QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0), QTimeZone(0)), "Thu, 29 Feb 2024 00:00:00 GMT"},
    };
    for (const DateRow& row : dates)
        EXPECT_EQ(TCustomSmtpClient::FormatMailDate(row.time), row.text);

    struct Base64Row
    {
        const char* text;
        bool valid;
        QByteArray decoded;
    };
    const Base64Row rows[] = {
        {"", true, ""},      {"YQ==", true, "a"}, {"YWI=", true, "ab"}, {"YWJj", true, "abc"},   {"YWJ", false, ""},
        {"Y=Jj", false, ""}, {"YW=j", false, ""}, {"YW*j", false, ""},  {"YQ==YQ==", false, ""},
    };
    for (const Base64Row& row : rows) {
        SCOPED_TRACE(row.text);
        QByteArray out;
        EXPECT_EQ(TCustomSmtpClient::Base64DecodeText(row.text, out), row.valid);
        if (row.valid) {
            EXPECT_EQ(out, row.decoded);
        }
    }
    EXPECT_EQ(TCustomSmtpClient::Base64EncodeText("u\0u\0p"), "dQ=="); // stops at the NUL of a C string
    EXPECT_EQ(TCustomSmtpClient::Base64EncodeText(QByteArray("u\0u\0p", 5)), "dQB1AHA=");
}

} // namespace

// The MIME pieces that need no connection: encoded words, folding, display
// names, quoted-printable, attachment names and Message-IDs.

#include "mail/MimeText.h"
#include "mail/AddressList.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Reads RFC 2047 words back (only the forms the composer writes).
QString decodeWords(const QByteArray& value)
{
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?([BQ])\\?([^?]*)\\?="));
    QByteArray bytes;
    auto it = word.globalMatch(QString::fromLatin1(value));
    while (it.hasNext()) {
        const auto m = it.next();
        const QByteArray text = m.captured(2).toLatin1();
        if (m.captured(1) == "B") {
            bytes += QByteArray::fromBase64(text);
            continue;
        }
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '_')
                bytes += ' ';
            else if (text[i] == '=')
                bytes += QByteArray::fromHex(text.mid(i + 1, 2)), i += 2;
            else
                bytes += text[i];
        }
    }
    return QString::fromUtf8(bytes);
}

void expectFolded(const QByteArray& field)
{
    for (const QByteArray& line : field.split('\n')) {
        EXPECT_LE(line.size(), MimeText::FoldColumn + 1) << line.constData(); // + the CR
        for (char c : line)
            EXPECT_TRUE(c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7f)) << field.constData();
    }
}

TEST(MimeText, HeaderFieldsAreAsciiFoldedAndReadBack)
{
    struct Row
    {
        const char* name;
        const char16_t* text;
        QByteArray exact; // empty: only checked by folding and decoding
    };
    const QString longAscii = QStringLiteral("Weekly report ").repeated(12).trimmed();
    const Row rows[] = {
        {"ASCII", u"Test", "Subject: Test"},
        {"empty", u"", "Subject: "},
        {"Chinese", u"每周报告", "Subject: =?UTF-8?B?5q+P5ZGo5oql5ZGK?="},
        {"mostly ASCII: Q", u"Meeting notes for Monday, room 3 (会)",
         "Subject: =?UTF-8?Q?Meeting_notes_for_Monday=2C_room_3_=28=E4=BC=9A=29?="},
        {"text that looks encoded", u"=?UTF-8?Q?x?=", ""},
        {"long Chinese",
         u"这是一个非常长的邮件标题，用来检查折行是否在七十八个字符以内完成，而且每一个编码字都不超过七十五个字符。",
         ""},
        {"leading blank", u" indented", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = QString::fromUtf16(row.text);
        const QByteArray field = MimeText::unstructuredField("Subject", text);
        if (!row.exact.isEmpty()) {
            EXPECT_EQ(field, row.exact);
        }
        expectFolded(field);
        if (field.contains("=?UTF-8?")) {
            EXPECT_EQ(decodeWords(field), text);
        }
    }
    // Long ASCII is folded at blanks and unfolds to itself.
    const QByteArray folded = MimeText::unstructuredField("Subject", longAscii);
    expectFolded(folded);
    EXPECT_TRUE(folded.contains("\r\n "));
    EXPECT_EQ(QByteArray(folded).replace("\r\n", ""), "Subject: " + longAscii.toLatin1());
}

TEST(MimeText, DisplayNamesAndAddressFields)
{
    EXPECT_EQ(MimeText::displayName(u"Me"), "Me");
    EXPECT_EQ(MimeText::displayName(u"Wang, Lei"), "\"Wang, Lei\"");
    EXPECT_EQ(MimeText::displayName(u"J. \"Jo\" Smith"), "\"J. \\\"Jo\\\" Smith\"");
    EXPECT_EQ(MimeText::displayName(u"李四"), "=?UTF-8?B?5p2O5Zub?=");

    const QList<MailAddress> list = {
        {QStringLiteral("李四"), "a@x.com"}, {QString(), "b@x.com"}, {QStringLiteral("Wang, Lei"), "c@x.com"}};
    EXPECT_EQ(MimeText::addressField("To", list),
              "To: =?UTF-8?B?5p2O5Zub?= <a@x.com>, b@x.com, \"Wang, Lei\" <c@x.com>");
    QList<MailAddress> many;
    for (int i = 0; i < 12; ++i)
        many.append({QStringLiteral("收件人%1").arg(i), "person" + QByteArray::number(i) + "@example.com"});
    const QByteArray field = MimeText::addressField("To", many);
    expectFolded(field);
    EXPECT_EQ(field.count("@example.com"), 12);
    EXPECT_TRUE(field.contains(",\r\n ")); // a list folds after a comma
}

TEST(MimeText, QuotedPrintableLines)
{
    struct Row
    {
        const char* name;
        QByteArray line;
        QList<QByteArray> encoded;
    };
    const Row rows[] = {
        {"plain", "hello world", {"hello world"}},
        {"empty", "", {""}},
        {"equals sign", "a=b", {"a=3Db"}},
        {"trailing blank and tab", "end \t", {"end =09"}},
        {"bare CR and NUL", QByteArray("a\rb\0c", 5), {"a=0Db=00c"}},
        {"UTF-8", "中", {"=E4=B8=AD"}},
        {"long line", QByteArray(80, 'x'), {QByteArray(75, 'x') + "=", QByteArray(5, 'x')}},
        {"escape not split", QByteArray(74, 'x') + "中", {QByteArray(74, 'x') + "=", "=E4=B8=AD"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MimeText::quotedPrintable(row.line), row.encoded);
    }
    EXPECT_TRUE(MimeText::isSevenBitLine(QByteArray(998, 'a')));
    EXPECT_FALSE(MimeText::isSevenBitLine(QByteArray(999, 'a')));
    EXPECT_FALSE(MimeText::isSevenBitLine("a\rb"));
    EXPECT_FALSE(MimeText::isSevenBitLine("\xe4\xb8\xad"));
}

TEST(MimeText, AttachmentNames)
{
    EXPECT_EQ(MimeText::contentTypeName(u"a.txt"), QList<QByteArray>{"\tname=\"a.txt\""});
    EXPECT_EQ(MimeText::dispositionFileName(u"my file (1).txt"), QList<QByteArray>{"\tfilename=\"my file (1).txt\""});
    EXPECT_EQ(MimeText::contentTypeName(u"报告.txt"), QList<QByteArray>{"\tname=\"=?UTF-8?B?5oql5ZGKLnR4dA==?=\""});
    // A long name: encoded words on folded lines within the quotes.
    const QList<QByteArray> nameLines = MimeText::contentTypeName(QString(300, QLatin1Char('x')));
    ASSERT_GT(nameLines.size(), 1);
    EXPECT_TRUE(nameLines.first().startsWith("\tname=\"=?UTF-8?Q?"));
    EXPECT_TRUE(nameLines.last().endsWith("?=\""));
    for (const QByteArray& line : nameLines)
        EXPECT_LE(line.size(), MimeText::FoldColumn);
    EXPECT_EQ(MimeText::dispositionFileName(u"报告 [终].txt"),
              QList<QByteArray>{"\tfilename*=UTF-8''%E6%8A%A5%E5%91%8A%20%5B%E7%BB%88%5D.txt"});

    const QList<QByteArray> lines =
        MimeText::dispositionFileName(u"很长的文件名很长的文件名很长的文件名（第二版）.txt");
    ASSERT_GT(lines.size(), 1);
    QByteArray joined;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].constData());
        EXPECT_LE(lines[i].size(), MimeText::FoldColumn);
        const QByteArray head = "\tfilename*" + QByteArray::number(i) + "*=";
        ASSERT_TRUE(lines[i].startsWith(head));
        const bool last = i + 1 == lines.size();
        EXPECT_EQ(lines[i].endsWith(';'), !last);
        joined += lines[i].mid(head.size(), lines[i].size() - head.size() - (last ? 0 : 1));
    }
    ASSERT_TRUE(joined.startsWith("UTF-8''"));
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(joined.mid(7))),
              QStringLiteral("很长的文件名很长的文件名很长的文件名（第二版）.txt"));
}

TEST(MimeText, MessageIdsAreUniqueAndCarryTheSendersDomain)
{
    const QByteArray a = MimeText::messageId("Me <me@Example.test>", "fallback.test");
    const QByteArray b = MimeText::messageId("me@example.test", "fallback.test");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[0-9a-z]+\\.[A-Za-z0-9]{20}@Example\\.test>$"))
                    .match(QString::fromLatin1(a))
                    .hasMatch())
        << a.constData();
    EXPECT_TRUE(b.endsWith("@example.test>"));
    EXPECT_NE(a.left(a.indexOf('@')), b.left(b.indexOf('@')));
    EXPECT_TRUE(MimeText::messageId("no domain", "fallback.test").endsWith("@fallback.test>"));
    EXPECT_TRUE(MimeText::messageId("me@bad..domain", "fallback.test").endsWith("@fallback.test>"));
}

} // namespace

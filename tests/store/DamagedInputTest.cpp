#include "StoreFixture.h"

#include "platform/LineFile.h"
#include "platform/TextCodec.h"

namespace {

using DamagedInputTest = StoreTest;

template <qsizetype N> QByteArray bytesOf(const char (&text)[N])
{
    return QByteArray(text, N - 1); // NUL bytes included, the closing one not
}

// What SaveAll must write back for a list file read as `bytes`: every line
// as it was, each ended by CR LF; a last line that lost its end, or the LF of
// its end, gets it back.
QByteArray wholeLinesOf(const QByteArray& bytes)
{
    QByteArray expected = bytes;
    if (!expected.isEmpty() && !expected.endsWith('\n'))
        expected += expected.endsWith('\r') ? "\n" : "\r\n";
    expected.replace("\r\n", "\n");
    expected.replace("\n", "\r\n");
    return expected;
}

TEST_F(DamagedInputTest, ListFileCutAtEveryByteKeepsEveryLineThatWasRead)
{
    const QByteArray whole =
        fixture(QStringLiteral("store/Vorlanttask.ini")) + fixture(QStringLiteral("store/Havingtask.ini"));
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const QByteArray bytes = whole.left(cut);
        writeBytes(path(QStringLiteral("Vorlanttask.ini")), bytes);
        writeBytes(path(QStringLiteral("Havingtask.ini")), bytes);
        load();
        ASSERT_TRUE(loadErrors.isEmpty());
        ASSERT_EQ(tasks.pending().size(), splitLines(bytes).size());
        for (qsizetype i = 0; i < tasks.pending().size(); ++i)
            fromGbk(tasks.pending().row(i).caption); // a cut character shows as nothing, not as a crash
        tasks.SaveAll();
        EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), wholeLinesOf(bytes));
        EXPECT_EQ(readBytes(path(QStringLiteral("Havingtask.ini"))), wholeLinesOf(bytes));
    }
}

TEST_F(DamagedInputTest, OddListLinesAreKeptByteForByte)
{
    const QByteArray subject = gbk(u"会议通知");
    const struct
    {
        const char* name;
        QByteArray bytes;
        int lines;
    } rows[] = {
        {"NUL inside a line", bytesOf("a|b|c|d|e|ON|1|x\0y\r\n"), 1},
        {"NUL as the whole line", bytesOf("\0\r\nf|g|h|i|j|ON|2|z\r\n"), 2},
        {"GBK character cut in half at the end", "a|b|c|d|e|ON|3|" + subject.left(5), 1},
        {"GBK character cut in half before CR LF", "a|b|c|d|e|ON|3|" + subject.left(3) + "\r\nq\r\n", 2},
        {"GBK lead byte before the separator", "a|b\xd0|c|d|e|ON|4|s\r\n", 1},
        {"lone CR inside a line", "a|b|c|d|e|ON|5|x\ry\r\n", 1},
        {"last line ended by CR alone", "a|b|c|d|e|ON|6|x\r\nz|z|z|z|z|ON|7|w\r", 2},
        {"bytes that are no GBK", "\xff\xfe\x80|\x81|\r\n", 1},
        {"blank lines", "\r\n\r\na|b|c|d|e|ON|8|x\r\n\r\n", 4},
        {"no separators at all", "just some text\r\n", 1},
        {"a line of 100 000 bytes", "a|b|c|d|e|ON|9|" + QByteArray(100000, 'x') + "\r\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(path(QStringLiteral("Vorlanttask.ini")), row.bytes);
        load();
        ASSERT_TRUE(loadErrors.isEmpty());
        EXPECT_EQ(tasks.pending().size(), row.lines);
        tasks.SaveAll();
        EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), wholeLinesOf(row.bytes));
    }
}

TEST_F(DamagedInputTest, OddSettingsLinesSurviveASaveAndEveryValueReadsTheSame)
{
    const QByteArray longValue(100000, 'v');
    const struct
    {
        const char* name;
        QByteArray bytes;
        QByteArray frommail;    // as read
        QList<QByteArray> kept; // lines that must be in the saved file, in this order
    } rows[] = {
        {"lines before any section",
         "junk\r\nfrommail=early\r\n[smtpconfig]\r\nfrommail=a@b\r\n",
         "a@b",
         {"junk", "frommail=early", "[smtpconfig]", "frommail=a@b"}},
        {"line without '='", "[smtpconfig]\r\njust text\r\nfrommail=a@b\r\n", "a@b", {"just text", "frommail=a@b"}},
        {"duplicate keys: the first counts",
         "[smtpconfig]\r\nfrommail=first\r\nFROMMAIL=second\r\n",
         "first",
         {"frommail=first", "FROMMAIL=second"}},
        {"duplicate sections",
         "[smtpconfig]\r\nfrommail=one\r\n[smtpconfig]\r\nfrommail=two\r\nk=v\r\n",
         "one",
         {"frommail=one", "[smtpconfig]", "frommail=two", "k=v"}},
        {"very long foreign line",
         "[smtpconfig]\r\nfrommail=a@b\r\n[other]\r\nlong=" + longValue + "\r\n",
         "a@b",
         {"long=" + longValue}},
        {"very long value of ours is read cut",
         "[smtpconfig]\r\nfrommail=" + longValue + "\r\n",
         longValue.left(2047),
         {}},
        {"NUL bytes",
         bytesOf("[smtpconfig]\r\nfrommail=a\0b\r\n[x]\r\nk=\0\r\n\0\r\n"),
         bytesOf("a\0b"),
         {bytesOf("k=\0"), bytesOf("\0")}},
        {"lone CR",
         "[smtpconfig]\r\nfromname=n\rhidden=1\r\nfrommail=a@b\r\nx=1\ry=2\r\n",
         "a@b",
         {"fromname=n\rhidden=1", "x=1\ry=2"}},
        {"no final newline", "[smtpconfig]\r\nfrommail=a@b\r\n[tail]\r\nlast=1", "a@b", {"[tail]", "last=1"}},
        {"final CR alone", "[smtpconfig]\r\nfrommail=a@b\r\n[tail]\r\nlast=1\r", "a@b", {"[tail]", "last=1"}},
        {"LF line ends", "[smtpconfig]\nfrommail=a@b\n[tail]\nlast=1\n", "a@b", {"[tail]", "last=1"}},
        {"broken section line", "[smtpconfig\r\nfrommail=x\r\n", "", {"[smtpconfig", "frommail=x"}},
        {"bytes that are no GBK",
         "[smtpconfig]\r\nfrommail=\xff\xfe\r\n\x80\x81=\x82\r\n",
         "\xff\xfe",
         {"\x80\x81=\x82"}},
        {"only blank lines", "\r\n\r\n\r\n", "", {"", "", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), row.bytes);
        EXPECT_TRUE(settings.LoadSettings().isEmpty());
        const CurrentSettings read = settings.settings();
        EXPECT_EQ(read.frommail, row.frommail);
        settings.SaveSettings();

        const QList<QByteArray> saved = splitLines(readBytes(path(QStringLiteral("Vorlantis.vlt"))));
        qsizetype at = 0;
        for (const QByteArray& line : row.kept) {
            while (at < saved.size() && saved[at] != line)
                ++at;
            EXPECT_LT(at, saved.size()) << "lost or moved: " << line.left(60).toStdString();
            ++at;
        }
        EXPECT_TRUE(settings.LoadSettings().isEmpty());
        const CurrentSettings again = settings.settings();
        EXPECT_EQ(again.frommail, read.frommail);
        EXPECT_EQ(again.fromname, read.fromname);
        EXPECT_EQ(again.smtphost, read.smtphost);
        EXPECT_EQ(again.username, read.username);
        EXPECT_EQ(again.password, read.password);
        EXPECT_EQ(again.ifauth, read.ifauth);
        EXPECT_EQ(again.winrun, read.winrun);
        EXPECT_EQ(again.taskco, read.taskco);
    }
}

} // namespace

// The reply reader on its own: bytes in, reply lines out, whatever the pieces
// the bytes arrive in; and the number that leads a reply line.

#include "mail/SmtpReplyReader.h"

#include <QList>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct Outcome
{
    QList<QByteArray> lines;
    bool tooLong = false;
    int left = 0; // bytes still buffered at the end
};

// Feeds `stream` in pieces of at most `piece` bytes, as a connection would
// offer them, and collects the lines until the stream ends or the reader fails.
Outcome feed(const QByteArray& stream, int piece)
{
    SmtpReplyReader reader;
    Outcome out;
    qsizetype pos = 0;
    while (pos < stream.size()) {
        const int count = static_cast<int>(std::min<qsizetype>({piece, reader.spaceLeft(), stream.size() - pos}));
        std::memcpy(reader.space(), stream.constData() + pos, static_cast<size_t>(count));
        reader.received(count);
        pos += count;
        QByteArray line;
        for (;;) {
            const SmtpReplyReader::Next next = reader.next(line);
            if (next == SmtpReplyReader::NeedMore)
                break;
            if (next == SmtpReplyReader::LineTooLong) {
                out.tooLong = true;
                out.left = reader.buffered();
                return out;
            }
            out.lines.append(line);
        }
    }
    out.left = reader.buffered();
    return out;
}

TEST(SmtpReplyReader, SplitsLinesWhateverThePieces)
{
    const QByteArray longest(SmtpReplyReader::BufferSize - 2, 'x');
    struct Row
    {
        const char* name;
        QByteArray stream;
        QList<QByteArray> lines;
        bool tooLong;
        int left;
    };
    const Row rows[] = {
        {.name = "one line", .stream = "220 ready\r\n", .lines = {"220 ready"}, .tooLong = false, .left = 0},
        {.name = "multi-line reply",
         .stream = "250-a\r\n250-b\r\n250 c\r\n",
         .lines = {"250-a", "250-b", "250 c"},
         .tooLong = false,
         .left = 0},
        {.name = "unfinished line stays buffered",
         .stream = "250 ok\r\n354 go",
         .lines = {"250 ok"},
         .tooLong = false,
         .left = 6},
        {.name = "bare LF and CR are part of the line",
         .stream = "250 a\nb\rc\r\n",
         .lines = {"250 a\nb\rc"},
         .tooLong = false,
         .left = 0},
        {.name = "CR at the end waits for its LF", .stream = "250 ok\r", .lines = {}, .tooLong = false, .left = 7},
        {.name = "empty line is a line",
         .stream = "\r\n250 ok\r\n",
         .lines = {"", "250 ok"},
         .tooLong = false,
         .left = 0},
        {.name = "NUL byte is kept",
         .stream = QByteArray("250 a\0b\r\n", 9),
         .lines = {QByteArray("250 a\0b", 7)},
         .tooLong = false,
         .left = 0},
        {.name = "longest line that fits", .stream = longest + "\r\n", .lines = {longest}, .tooLong = false, .left = 0},
        {.name = "one byte more does not fit",
         .stream = longest + "x\r\n",
         .lines = {},
         .tooLong = true,
         .left = SmtpReplyReader::BufferSize},
        {.name = "full buffer without line end",
         .stream = QByteArray(5000, 'y'),
         .lines = {},
         .tooLong = true,
         .left = SmtpReplyReader::BufferSize},
        {.name = "lines before an over-long one are read",
         .stream = "250 ok\r\n" + QByteArray(5000, 'z'),
         .lines = {"250 ok"},
         .tooLong = true,
         .left = SmtpReplyReader::BufferSize},
    };
    for (const Row& row : rows) {
        for (const int piece : {1, 2, 7, 4096}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            const Outcome out = feed(row.stream, piece);
            EXPECT_EQ(out.lines, row.lines);
            EXPECT_EQ(out.tooLong, row.tooLong);
            EXPECT_EQ(out.left, row.left);
        }
    }
}

TEST(SmtpReplyReader, ClearDropsWhatIsBuffered)
{
    SmtpReplyReader reader;
    const QByteArray bytes("250 half");
    std::memcpy(reader.space(), bytes.constData(), static_cast<size_t>(bytes.size()));
    reader.received(static_cast<int>(bytes.size()));
    reader.clear();
    EXPECT_EQ(reader.buffered(), 0);
    EXPECT_EQ(reader.spaceLeft(), SmtpReplyReader::BufferSize);
    QByteArray line("unchanged");
    EXPECT_EQ(reader.next(line), SmtpReplyReader::NeedMore);
    EXPECT_EQ(line, "unchanged");
}

TEST(SmtpReplyReader, StatusOfAReplyLine)
{
    struct Row
    {
        const char* line;
        int status;
        bool continued;
    };
    const Row rows[] = {
        {"250 ok", 250, false},
        {"250-more", 250, true},
        {"250", 250, false},
        {"354 go ahead", 354, false},
        {"  220 blanks before the number", 220, false},
        {"\t421-tab", 421, true},
        {"+250 sign", 250, false},
        {"-250 negative", 500, false},
        {"099 too small", 500, false},
        {"1000 too big", 500, false},
        {"99999999999 huge", 500, false},
        {"abc", 500, false},
        {"", 500, false},
        {"-", 500, false},
        {"250x", 250, false},
        {"25-0", 500, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        bool continued = !row.continued;
        EXPECT_EQ(smtpReplyStatus(row.line, continued), row.status);
        EXPECT_EQ(continued, row.continued);
    }
}

} // namespace

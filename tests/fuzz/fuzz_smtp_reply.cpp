// What an SMTP server sends, through the client's reply reader
// (mail/SmtpReplyReader) in pieces of varying size, as the connection offers them.
//
// Input: four bytes that choose the piece sizes, then the byte stream.
//
// Properties: the lines and the failure do not depend on the pieces and are
// those of a plain reading of the whole stream (a line ends at CR LF and must
// end inside the 4096-byte buffer); no line holds CR LF; a reply number is 500
// (never continued) or the line's own 3-digit number.

#include "FuzzSupport.h"

#include "mail/SmtpReplyReader.h"

#include <algorithm>
#include <cstring>

namespace {

struct Reading
{
    QList<QByteArray> lines;
    bool tooLong = false;
    qsizetype left = 0; // bytes not yet part of a line when the stream ends
};

// The whole stream at once: from each line start, the CR LF must begin within
// the first BufferSize - 2 bytes; a stream that reaches a full buffer without
// one fails; a shorter rest waits for more.
Reading plainReading(const QByteArray& stream)
{
    constexpr qsizetype Buffer = SmtpReplyReader::BufferSize;
    Reading r;
    qsizetype start = 0;
    while (start < stream.size()) {
        const qsizetype end = stream.indexOf("\r\n", start);
        if (end >= 0 && end + 2 - start <= Buffer) {
            r.lines.append(stream.mid(start, end - start));
            start = end + 2;
            continue;
        }
        r.tooLong = stream.size() - start >= Buffer;
        r.left = r.tooLong ? Buffer : stream.size() - start;
        break;
    }
    return r;
}

Reading readInPieces(const QByteArray& stream, FuzzRandom& random)
{
    SmtpReplyReader reader;
    Reading r;
    qsizetype pos = 0;
    while (pos < stream.size()) {
        const int want = random.below(8) == 0 ? 1 + random.below(6000) : 1 + random.below(64);
        const int count = static_cast<int>(std::min<qsizetype>({want, reader.spaceLeft(), stream.size() - pos}));
        FUZZ_CHECK(count > 0); // a full buffer always ends in a line or a failure
        std::memcpy(reader.space(), stream.constData() + pos, static_cast<size_t>(count));
        reader.received(count);
        pos += count;
        QByteArray line;
        for (;;) {
            const SmtpReplyReader::Next next = reader.next(line);
            if (next == SmtpReplyReader::NeedMore)
                break;
            if (next == SmtpReplyReader::LineTooLong) {
                r.tooLong = true;
                r.left = reader.buffered();
                return r;
            }
            r.lines.append(line);
        }
        FUZZ_CHECK(reader.buffered() < SmtpReplyReader::BufferSize);
    }
    r.left = reader.buffered();
    return r;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void checkStatus(const QByteArray& line)
{
    bool continued = false;
    const int status = smtpReplyStatus(line, continued);
    FUZZ_CHECK((status >= 100 && status <= 999) || status == 500);
    // A well-formed reply line: three digits, then a blank, "-" or the end.
    if (line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) && line[0] != '0' &&
        (line.size() == 3 || line[3] == ' ' || line[3] == '-')) {
        FUZZ_CHECK(status == line.left(3).toInt());
        FUZZ_CHECK(continued == (line.size() > 3 && line[3] == '-'));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quint32 seed = 0;
    const size_t seedBytes = std::min<size_t>(size, 4);
    std::memcpy(&seed, data, seedBytes);
    const QByteArray stream = fuzzBytes(data + seedBytes, size - seedBytes);

    const Reading plain = plainReading(stream);
    FuzzRandom random(seed);
    const Reading pieces = readInPieces(stream, random);
    FUZZ_CHECK(pieces.lines == plain.lines);
    FUZZ_CHECK(pieces.tooLong == plain.tooLong);
    FUZZ_CHECK(pieces.left == plain.left);

    for (const QByteArray& line : pieces.lines) {
        FUZZ_CHECK(!line.contains("\r\n"));
        FUZZ_CHECK(line.size() <= SmtpReplyReader::BufferSize - 2);
        checkStatus(line);
    }
    return 0;
}

#pragma once

#include <QByteArray>

// Splits what an SMTP server sends into reply lines, and reads the number that
// leads a reply line. Pure: no connection, no events.
//
// The bytes come from the network and are untrusted. They are held in a fixed
// receive buffer of BufferSize bytes; a line is complete at its CR LF (RFC 5321
// section 2.3.8). A line that cannot end inside the full buffer is a protocol
// failure of the server (LineTooLong); what the caller does then is its own
// business, but it must clear() the reader before reading on.
class SmtpReplyReader
{
public:
    static constexpr int BufferSize = 4096;

    enum Next
    {
        NeedMore,    // no complete line is buffered; receive more
        Line,        // a line was taken off the buffer
        LineTooLong, // the buffer is full and holds no line end
    };

    // Where the next received bytes go and how many fit (0 when the buffer is full).
    char* space() { return m_buffer + m_length; }
    int spaceLeft() const { return BufferSize - m_length; }
    // Takes note that `count` bytes were written at space(); count <= spaceLeft().
    void received(int count) { m_length += count; }

    // Takes the first complete line off the buffer into `line`, without its CR LF.
    [[nodiscard]] Next next(QByteArray& line);

    int buffered() const { return m_length; }
    void clear() { m_length = 0; }

private:
    char m_buffer[BufferSize + 1] = {};
    int m_length = 0;
};

// The status of a complete reply line (RFC 5321 section 4.2), and whether more
// lines of the same reply follow ("250-..."). The number is read after leading
// blanks, with an optional sign; a line without a number, or with a number
// outside 100..999, counts as a failure: 500, never continued.
[[nodiscard]] int smtpReplyStatus(const QByteArray& line, bool& continued);

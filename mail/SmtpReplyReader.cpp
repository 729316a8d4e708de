/*
 * Turns received bytes into reply lines and a line into its status code. The caller repeats next()
 * until it stops returning Line, since one receive may bring several lines, then hands each to
 * smtpReplyStatus().
 */
#include "SmtpReplyReader.h"

#include <cstring>

SmtpReplyReader::Next SmtpReplyReader::next(QByteArray& line)
{
    if (m_length <= 0)
        return NeedMore;
    const char* end = nullptr;
    // A CR in the last buffered byte is no match yet; it stays until its LF arrives.
    for (int i = 0; i + 1 < m_length; ++i) {
        if (m_buffer[i] == '\r' && m_buffer[i + 1] == '\n') {
            end = m_buffer + i;
            break;
        }
    }
    if (!end)
        return m_length >= BufferSize ? LineTooLong : NeedMore;
    const int lineLength = static_cast<int>(end - m_buffer);
    line = QByteArray(m_buffer, lineLength);
    // The regions may overlap, hence memmove; bytes after the CR LF move to the front for the next
    // call.
    std::memmove(m_buffer, m_buffer + lineLength + 2, m_length - lineLength - 2);
    m_length -= lineLength + 2;
    return Line;
}

namespace {

// The reply number at the start of a line: blanks skipped, an optional sign,
// decimal digits. `digits` tells whether there was any.
int parseReplyCode(const QByteArray& text, qsizetype& pos, bool& digits)
{
    pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int value = 0;
    digits = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Growth stops at six digits, so a long digit run cannot overflow int yet stays above 999.
        if (value < 100000)
            value = value * 10 + (text[pos] - '0');
        digits = true;
        ++pos;
    }
    return negative ? -value : value;
}

} // namespace

int smtpReplyStatus(const QByteArray& line, bool& continued)
{
    qsizetype pos = 0;
    bool digits = false;
    int code = parseReplyCode(line, pos, digits);
    // "250-SIZE" leaves pos at 3, on the hyphen.
    continued = pos < line.size() && line[pos] == '-';
    if (!digits || code < 100 || code > 999) {
        continued = false;
        code = 500;
    }
    return code;
}

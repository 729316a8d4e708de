#include "AttachmentReader.h"

#include "SmtpException.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void AttachmentReader::open(QFile& file, const QByteArray& path)
{
    if (file.isOpen())
        file.close();
    m_pos = 0;
    m_end = 0;
    m_atEof = false;
    m_read = 0;
    const QByteArray shownPath = fromGbk(path).toUtf8();
    // Opened without waiting and taken only when it is a regular file: a named
    // pipe or a device would hold the send (and the program) for good.
    const QByteArray local = QFile::encodeName(fromGbk(path));
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SmtpException("Cannot open attachment '" + shownPath + "': " + QByteArray(std::strerror(errno)));
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw SmtpException("Attachment is not a regular file '" + shownPath + "'");
    }
    m_size = st.st_size;
    m_path = shownPath;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Read in large pieces into our own buffer; the device's small buffer
    // would only add a copy.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw SmtpException("Cannot open attachment '" + shownPath + "': " + file.errorString().toUtf8());
    }
}

// Tops the read-ahead buffer up from the file; false once the file has no
// more bytes and the buffer is empty.
bool AttachmentReader::fill(QFile& file)
{
    if (m_buffer.size() != ReadSize)
        m_buffer = QByteArray(ReadSize, Qt::Uninitialized); // exactly that: a resize would round it up to twice
    char* const buffer = m_buffer.data();
    const qsizetype kept = m_end - m_pos;
    if (kept > 0 && m_pos > 0)
        std::memmove(buffer, buffer + m_pos, static_cast<size_t>(kept));
    m_pos = 0;
    m_end = kept;
    while (!m_atEof && m_end < ReadSize) {
        const qint64 n = file.read(buffer + m_end, ReadSize - m_end);
        if (n < 0)
            throw SmtpException("Cannot read attachment '" + m_path + "': " + file.errorString().toUtf8());
        if (n == 0) {
            // The end must come where the file ended when it was opened: a
            // file cut short meanwhile would otherwise go out as if whole.
            if (m_read != m_size)
                throw SmtpException("Attachment '" + m_path + "' changed size during the send");
            m_atEof = true;
            break;
        }
        m_read += n;
        if (m_read > m_size)
            throw SmtpException("Attachment '" + m_path + "' changed size during the send");
        m_end += n;
        if (m_end - m_pos >= BytesPerLine)
            break; // enough for a line; a short read of a pipe-like file need not fill it all
    }
    return m_end > m_pos;
}

namespace {

const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two base64 characters of every 12-bit value: three bytes are two lookups.
struct Base64Pairs
{
    char text[4096 * 2];
    Base64Pairs()
    {
        for (int v = 0; v < 4096; ++v) {
            text[2 * v] = Base64Alphabet[v >> 6];
            text[2 * v + 1] = Base64Alphabet[v & 63];
        }
    }
};

// Base64 of `n` bytes into `out` (4 * ceil(n / 3) characters, "=" padded).
void encodeBase64(const unsigned char* in, qsizetype n, char* out)
{
    static const Base64Pairs pairs;
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(out, pairs.text + 2 * (v >> 12), 2);
        std::memcpy(out + 2, pairs.text + 2 * (v & 4095), 2);
        out += 4;
    }
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        *out++ = Base64Alphabet[v >> 18];
        *out++ = Base64Alphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        *out++ = Base64Alphabet[v >> 18];
        *out++ = Base64Alphabet[(v >> 12) & 63];
        *out++ = Base64Alphabet[(v >> 6) & 63];
        *out++ = '=';
    }
}

} // namespace

// One base64 line of 60 characters from the next 45 bytes (RFC 2045 6.8); the
// last line of a file is shorter, an empty file gives one empty line. The line
// is written into line's own storage, without a new allocation per line.
void AttachmentReader::encodeLine(QFile& file, QByteArray& line, bool& more)
{
    if (m_end - m_pos < BytesPerLine && !m_atEof)
        fill(file);
    const qsizetype n = std::min(BytesPerLine, m_end - m_pos);
    const qsizetype size = (n + 2) / 3 * 4;
    if (line.size() != size || !line.isDetached())
        line.resize(size);
    encodeBase64(reinterpret_cast<const unsigned char*>(m_buffer.constData()) + m_pos, n, line.data());
    m_pos += n;
    more = m_end > m_pos || (!m_atEof && fill(file));
}

void AttachmentReader::close(QFile& file)
{
    file.close();
    m_pos = 0;
    m_end = 0;
    m_atEof = false;
    m_buffer = QByteArray(); // an idle client holds no read-ahead
}

#include "SmtpProt.h"

#include "MimeText.h"
#include "platform/TextCodec.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TSmtpCli::TSmtpCli(QObject* parent) : TCustomSmtpClient(parent) {}

QByteArray TSmtpCli::AttachmentName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray TSmtpCli::AttachmentContentType(const QByteArray& path)
{
    const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fromGbk(path));
    const QByteArray name = type.isValid() ? type.name().toLatin1() : QByteArray();
    // A name that is no plain "type/subtype" token pair is not written into a header.
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || QByteArrayView("/.+-_").contains(c)))
            return "application/octet-stream";
    }
    return name.contains('/') ? name : QByteArray("application/octet-stream");
}

TSmtpCli::~TSmtpCli() = default;

void TSmtpCli::setEmailFiles(const QList<QByteArray>& files)
{
    m_emailFiles.clear();
    for (const QByteArray& entry : files) {
        const QByteArray path = TrimText(entry);
        if (path.isEmpty())
            continue;
        if (!QFileInfo(fromGbk(path)).isFile())
            throw SmtpException("File not found '" + path + "'");
        m_emailFiles.append(path);
    }
}

void TSmtpCli::Data()
{
    // Checked first, so that a refused call leaves a running message alone.
    RequireIdle();
    RequireConnected();
    // The name goes into the part's header lines (Content-Type, Content-Disposition).
    for (const QByteArray& path : std::as_const(m_emailFiles)) {
        if (HasLineBreak(AttachmentName(path)))
            throw SmtpException("Line break in an attachment name");
    }
    // A message that brings its own header lines goes out as given, so it must
    // already fit the transfer: no line over 998 octets (RFC 5321 4.5.3.1.6),
    // no bare CR or NUL (RFC 5321 2.3.8).
    if (OwnHeaders() && m_emailFiles.isEmpty()) {
        for (const QByteArray& line : MailMessage()) {
            if (line.size() > MimeText::MaxLineOctets)
                throw SmtpException("Message line longer than 998 octets");
            if (line.contains('\0') || HasLineBreak(line))
                throw SmtpException("NUL or line break inside a message line");
        }
    }
    BuildBodyQueue();
    TCustomSmtpClient::Data();
}

void TSmtpCli::ChooseTextEncoding()
{
    if (OwnHeaders() && m_emailFiles.isEmpty()) {
        m_textEncoding = TextEncoding::AsGiven;
        return;
    }
    // Lines still to come from OnGetData are unknown: quoted-printable takes any of them.
    if (OnGetData) {
        m_textEncoding = TextEncoding::QuotedPrintable;
        return;
    }
    bool sevenBit = true;
    qsizetype qpSize = 0;
    qsizetype size = 0;
    for (const QByteArray& line : MailMessage()) {
        sevenBit = sevenBit && MimeText::isSevenBitLine(line);
        size += line.size() + 2;
        for (char c : line) {
            const auto b = static_cast<unsigned char>(c);
            qpSize += (b >= 32 && b < 127 && b != '=') ? 1 : 3;
        }
        qpSize += 2 + line.size() / 75 * 3;
    }
    if (sevenBit)
        m_textEncoding = TextEncoding::SevenBit;
    else
        m_textEncoding = qpSize <= (size + 2) / 3 * 4 ? TextEncoding::QuotedPrintable : TextEncoding::Base64;
}

QByteArray TSmtpCli::TextTransferEncoding() const
{
    // A multipart message declares the encoding in its text part.
    if (!m_boundary.isEmpty())
        return {};
    switch (m_textEncoding) {
    case TextEncoding::AsGiven:
        return {};
    case TextEncoding::SevenBit:
        return "7bit";
    case TextEncoding::QuotedPrintable:
        return "quoted-printable";
    case TextEncoding::Base64:
        return "base64";
    }
    return {};
}

// The boundary keeps its readable stamp and gets a random part. It begins with
// "= ", which neither quoted-printable nor base64 ever writes; a 7bit text is
// searched for it.
QByteArray TSmtpCli::NewBoundary() const
{
    const QDateTime now = Now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d", now.date().month(), now.date().day(),
                  now.date().year() % 100, now.time().hour(), now.time().minute());
    for (;;) {
        const QByteArray boundary = QByteArray("= Multipart Boundary ") + stamp + "." + MimeText::randomToken(16);
        const bool inText = std::any_of(MailMessage().cbegin(), MailMessage().cend(),
                                        [&](const QByteArray& line) { return line.contains(boundary); });
        if (!inText)
            return boundary;
    }
}

void TSmtpCli::AppendText(const QByteArray& line)
{
    if (m_textEncoding == TextEncoding::QuotedPrintable)
        m_bodyQueue.append(MimeText::quotedPrintable(line));
    else
        m_bodyQueue.append(line);
}

void TSmtpCli::BuildBodyQueue()
{
    m_textPhase = true;
    m_currentFile = 0;
    m_extraLineNumber = 0;
    if (m_encodingFile)
        CloseAttachment(m_attachmentFile);
    m_encodingFile = false;
    m_bodyQueue.clear();
    ChooseTextEncoding();
    if (!m_emailFiles.isEmpty()) {
        m_boundary = NewBoundary();
        m_bodyQueue << "This is a multipart MIME message." << QByteArray() << "--" + m_boundary
                    << "Content-Type: " + ContentTypeText() + "; charset=\"" + CharSet() + "\""
                    << "Content-Transfer-Encoding: " + QByteArray(m_textEncoding == TextEncoding::Base64 ? "base64"
                                                                  : m_textEncoding == TextEncoding::QuotedPrintable
                                                                      ? "quoted-printable"
                                                                      : "7bit")
                    << QByteArray();
    } else {
        m_boundary.clear();
    }
    if (m_textEncoding == TextEncoding::Base64) {
        QByteArray text;
        for (const QByteArray& line : MailMessage())
            text += line + "\r\n";
        m_bodyQueue.append(MimeText::base64Lines(text));
    } else {
        for (const QByteArray& line : MailMessage())
            AppendText(line);
    }
}

// The line source of the message body. Four phases that never return: queued
// lines (always first), lines of OnGetData, the attachments one file at a time
// (part header through the queue, then base64 lines), the end.
void TSmtpCli::FireGetData(int LineNum, QByteArray& MsgLine, int MaxLen, bool& More)
{
    Q_UNUSED(LineNum);
    if (MaxLen > MaxLineLength)
        MaxLen = MaxLineLength;

    // Queued lines are composed here and never longer than 998 octets.
    if (!m_bodyQueue.isEmpty()) {
        MsgLine = m_bodyQueue.takeFirst();
        More = true;
        return;
    }
    if (m_textPhase) {
        ++m_extraLineNumber;
        TCustomSmtpClient::FireGetData(m_extraLineNumber, MsgLine, MaxLen, More);
        if (More) {
            if (m_textEncoding == TextEncoding::QuotedPrintable) {
                QList<QByteArray> encoded = MimeText::quotedPrintable(MsgLine);
                MsgLine = encoded.takeFirst();
                m_bodyQueue.append(encoded);
            }
            return;
        }
        m_textPhase = false;
    }
    if (m_encodingFile) {
        bool more = false;
        EncodeAttachmentLine(m_attachmentFile, MsgLine, more);
        if (!more) {
            CloseAttachment(m_attachmentFile);
            m_encodingFile = false;
            ++m_currentFile;
            if (m_currentFile >= m_emailFiles.size())
                m_bodyQueue << QByteArray() << "--" + m_boundary + "--";
        }
        More = true;
        return;
    }
    if (m_currentFile < m_emailFiles.size()) {
        MsgLine.clear();
        const QByteArray path = m_emailFiles[m_currentFile];
        OpenAttachment(m_attachmentFile, path);
        m_encodingFile = true;
        QByteArray name = AttachmentName(path);
        QByteArray contentType = AttachmentContentType(path);
        FireAttachContentType(m_currentFile, name, contentType);
        // The names are GBK bytes like the path; they go out as UTF-8
        // (RFC 2231 for filename, RFC 2047 words for the older name).
        m_bodyQueue << "--" + m_boundary << "Content-Type: " + contentType + ";";
        m_bodyQueue << MimeText::contentTypeName(fromGbk(name));
        m_bodyQueue << "Content-Transfer-Encoding: base64"
                    << "Content-Disposition: attachment;";
        m_bodyQueue.append(MimeText::dispositionFileName(fromGbk(AttachmentName(path))));
        FireAttachHeader(m_currentFile, name, m_bodyQueue);
        m_bodyQueue << QByteArray();
        More = true;
        return;
    }
    More = false;
}

void TSmtpCli::FireHeaderLine(QByteArray& Msg, int Size)
{
    if (!m_boundary.isEmpty() && Msg.left(13).toUpper() == "CONTENT-TYPE:")
        Msg = "Content-Type: multipart/mixed;\r\n\tboundary=\"" + m_boundary + "\"";
    TCustomSmtpClient::FireHeaderLine(Msg, Size);
}

void TSmtpCli::FireAttachContentType(int FileNumber, QByteArray& FileName, QByteArray& ContentType)
{
    if (OnAttachContentType)
        OnAttachContentType(this, FileNumber, FileName, ContentType);
}

void TSmtpCli::FireAttachHeader(int FileNumber, const QByteArray& FileName, QList<QByteArray>& HdrLines)
{
    if (OnAttachHeader)
        OnAttachHeader(this, FileNumber, FileName, HdrLines);
}

// ---- Attachment reading (base class hooks) --------------------------------------------

void TCustomSmtpClient::OpenAttachment(QFile& File, const QByteArray& Path)
{
    if (File.isOpen())
        File.close();
    m_readPos = 0;
    m_readEnd = 0;
    m_readAtEof = false;
    // Opened without waiting and taken only when it is a regular file: a named
    // pipe or a device would hold the send (and the program) for good.
    const QByteArray local = QFile::encodeName(fromGbk(Path));
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SmtpException("Cannot open attachment '" + Path + "': " + QByteArray(std::strerror(errno)));
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw SmtpException("Attachment is not a regular file '" + Path + "'");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Read in large pieces into our own buffer; the device's small buffer
    // would only add a copy.
    if (!File.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw SmtpException("Cannot open attachment '" + Path + "': " + File.errorString().toUtf8());
    }
}

// Tops the read-ahead buffer up from the file; false once the file has no
// more bytes and the buffer is empty.
bool TCustomSmtpClient::FillAttachmentBuffer(QFile& File)
{
    if (m_readBuffer.size() != AttachmentReadSize)
        m_readBuffer.resize(AttachmentReadSize);
    char* const buffer = m_readBuffer.data();
    const qsizetype kept = m_readEnd - m_readPos;
    if (kept > 0 && m_readPos > 0)
        std::memmove(buffer, buffer + m_readPos, static_cast<size_t>(kept));
    m_readPos = 0;
    m_readEnd = kept;
    while (!m_readAtEof && m_readEnd < AttachmentReadSize) {
        const qint64 n = File.read(buffer + m_readEnd, AttachmentReadSize - m_readEnd);
        if (n < 0)
            throw SmtpException("Cannot read attachment: " + File.errorString().toUtf8());
        if (n == 0) {
            m_readAtEof = true;
            break;
        }
        m_readEnd += n;
        if (m_readEnd - m_readPos >= 45)
            break; // enough for a line; a short read of a pipe-like file need not fill it all
    }
    return m_readEnd > m_readPos;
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
// is written into Line's own storage, without a new allocation per line.
void TCustomSmtpClient::EncodeAttachmentLine(QFile& File, QByteArray& Line, bool& More)
{
    constexpr qsizetype bytesPerLine = 45;
    if (m_readEnd - m_readPos < bytesPerLine && !m_readAtEof)
        FillAttachmentBuffer(File);
    const qsizetype n = std::min(bytesPerLine, m_readEnd - m_readPos);
    const qsizetype size = (n + 2) / 3 * 4;
    if (Line.size() != size || !Line.isDetached())
        Line.resize(size);
    encodeBase64(reinterpret_cast<const unsigned char*>(m_readBuffer.constData()) + m_readPos, n, Line.data());
    m_readPos += n;
    More = m_readEnd > m_readPos || (!m_readAtEof && FillAttachmentBuffer(File));
}

void TCustomSmtpClient::CloseAttachment(QFile& File)
{
    File.close();
    m_readPos = 0;
    m_readEnd = 0;
    m_readAtEof = false;
    m_readBuffer = QByteArray(); // an idle client holds no read-ahead
}

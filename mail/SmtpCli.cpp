#include "SmtpProt.h"

#include "platform/TextCodec.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>

TSmtpCli::TSmtpCli(QObject* parent) : TCustomSmtpClient(parent) {}

QByteArray TSmtpCli::AttachmentName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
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
    BuildBodyQueue();
    TCustomSmtpClient::Data();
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
    if (!m_emailFiles.isEmpty()) {
        const QDateTime now = Now();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d", now.date().month(), now.date().day(),
                      now.date().year() % 100, now.time().hour(), now.time().minute());
        m_boundary = QByteArray("= Multipart Boundary ") + stamp;
        m_bodyQueue << "This is a multipart MIME message." << QByteArray() << "--" + m_boundary
                    << "Content-Type: " + ContentTypeText() + "; charset=\"" + CharSet() + "\""
                    << "Content-Transfer-Encoding: 7bit" << QByteArray();
    } else {
        m_boundary.clear();
    }
    m_bodyQueue.append(MailMessage());
}

// The line source of the message body. Four phases that never return: queued
// lines (always first), lines of OnGetData, the attachments one file at a time
// (part header through the queue, then base64 lines), the end.
void TSmtpCli::FireGetData(int LineNum, QByteArray& MsgLine, int MaxLen, bool& More)
{
    Q_UNUSED(LineNum);
    if (MaxLen > MaxLineLength)
        MaxLen = MaxLineLength;

    if (!m_bodyQueue.isEmpty()) {
        MsgLine = m_bodyQueue.takeFirst();
        if (MsgLine.size() > MaxLen)
            MsgLine.truncate(MaxLen);
        More = true;
        return;
    }
    if (m_textPhase) {
        ++m_extraLineNumber;
        TCustomSmtpClient::FireGetData(m_extraLineNumber, MsgLine, MaxLen, More);
        if (More)
            return;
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
        QByteArray contentType = "application/octet-stream";
        FireAttachContentType(m_currentFile, name, contentType);
        m_bodyQueue << "--" + m_boundary << "Content-Type: " + contentType + ";"
                    << "\tname=\"" + name + "\""
                    << "Content-Transfer-Encoding: base64"
                    << "Content-Disposition: attachment;"
                    << "\tfilename=\"" + AttachmentName(path) + "\"";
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
    File.setFileName(fromGbk(Path));
    // Read in large pieces into our own buffer; the device's small buffer
    // would only add a copy.
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw SmtpException("Cannot open attachment '" + Path + "': " + File.errorString().toUtf8());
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

#include "SmtpProt.h"

#include "platform/TextCodec.h"

#include <QFileInfo>
#include <cstdio>

namespace {

QByteArray fileNamePart(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

TSmtpCli::TSmtpCli(QObject* parent) : TCustomSmtpClient(parent) {}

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
        QByteArray line;
        bool more = false;
        EncodeAttachmentLine(m_attachmentFile, line, more);
        MsgLine = line;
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
        QByteArray name = fileNamePart(path);
        QByteArray contentType = "application/octet-stream";
        FireAttachContentType(m_currentFile, name, contentType);
        m_bodyQueue << "--" + m_boundary << "Content-Type: " + contentType + ";"
                    << "\tname=\"" + name + "\"" << "Content-Transfer-Encoding: base64"
                    << "Content-Disposition: attachment;" << "\tfilename=\"" + fileNamePart(path) + "\"";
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
    File.setFileName(fromGbk(Path));
    if (!File.open(QIODevice::ReadOnly))
        throw SmtpException("Cannot open attachment '" + Path + "': " + File.errorString().toUtf8());
}

// One base64 line of 60 characters from the next 45 bytes (RFC 2045 6.8); the
// last line of a file is shorter, an empty file gives one empty line.
void TCustomSmtpClient::EncodeAttachmentLine(QFile& File, QByteArray& Line, bool& More)
{
    constexpr qint64 bytesPerLine = 45;
    char chunk[bytesPerLine];
    qint64 filled = 0;
    while (filled < bytesPerLine && !File.atEnd()) {
        const qint64 n = File.read(chunk + filled, bytesPerLine - filled);
        if (n < 0)
            throw SmtpException("Cannot read attachment: " + File.errorString().toUtf8());
        if (n == 0)
            break;
        filled += n;
    }
    Line = QByteArray(chunk, filled).toBase64();
    More = !File.atEnd();
}

void TCustomSmtpClient::CloseAttachment(QFile& File)
{
    File.close();
}

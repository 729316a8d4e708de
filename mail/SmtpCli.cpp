#include "SmtpCli.h"

#include "platform/TextCodec.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <algorithm>
#include <cctype>

TSmtpCli::TSmtpCli(QObject* parent) : TCustomSmtpClient(parent) {}

QByteArray TSmtpCli::attachmentName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray TSmtpCli::attachmentContentType(const QByteArray& path)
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
        const QByteArray path = trimText(entry);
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
    requireConnected();
    QList<QByteArray> names;
    for (const QByteArray& path : std::as_const(m_emailFiles))
        names.append(attachmentName(path));
    composer().checkBody(names);
    buildBodyQueue();
    TCustomSmtpClient::Data();
}

QByteArray TSmtpCli::textTransferEncoding() const
{
    return composer().transferEncoding();
}

// The message composed on a copy of the composer, the attachments counted
// from their sizes now; lines a host adds through OnGetData are not known.
qint64 TSmtpCli::messageSizeEstimate() const
{
    qint64 size = 0;
    const auto add = [&size](const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines)
            size += line.size() + 2;
    };
    try {
        MessageComposer probe = composer();
        add(probe.startBody(m_emailFiles.size(), false, now()));
        if (!probe.headers.ownHeaders) {
            add(headerBlockLines(probe, probe.transferEncoding()));
            size += 2;
        }
        for (const QByteArray& path : m_emailFiles) {
            const QByteArray name = attachmentName(path);
            add(probe.attachmentHeader(name, name, attachmentContentType(path)));
            size += 2 + 2; // the empty lines before and after the part header
            const qint64 bytes = QFileInfo(fromGbk(path)).size();
            const qint64 lines = std::max<qint64>(1, (bytes + 44) / 45);
            size += (bytes + 2) / 3 * 4 + 2 * lines;
        }
        if (!m_emailFiles.isEmpty())
            add(probe.closingLines());
    } catch (const std::exception&) {
        return -1; // the send itself refuses such a message
    }
    return size;
}

void TSmtpCli::buildBodyQueue()
{
    m_textPhase = true;
    m_currentFile = 0;
    m_extraLineNumber = 0;
    if (m_encodingFile)
        CloseAttachment(m_attachmentFile);
    m_encodingFile = false;
    // Lines still to come from OnGetData are unknown to the composer.
    m_bodyQueue = composer().startBody(m_emailFiles.size(), static_cast<bool>(OnGetData), now());
}

// The line source of the message body. Four phases that never return: queued
// lines (always first), lines of OnGetData, the attachments one file at a time
// (part header through the queue, then base64 lines), the end.
void TSmtpCli::FireGetData(int lineNum, QByteArray& msgLine, int maxLen, bool& more)
{
    Q_UNUSED(lineNum);
    if (maxLen > MaxLineLength)
        maxLen = MaxLineLength;

    // Queued lines are composed here and never longer than 998 octets.
    if (!m_bodyQueue.isEmpty()) {
        msgLine = m_bodyQueue.takeFirst();
        more = true;
        return;
    }
    if (m_textPhase) {
        ++m_extraLineNumber;
        TCustomSmtpClient::FireGetData(m_extraLineNumber, msgLine, maxLen, more);
        if (more) {
            if (composer().textEncoding() == TextEncoding::QuotedPrintable) {
                QList<QByteArray> encoded = composer().textLine(msgLine);
                msgLine = encoded.takeFirst();
                m_bodyQueue.append(encoded);
            }
            return;
        }
        m_textPhase = false;
    }
    if (m_encodingFile) {
        bool fileMore = false;
        EncodeAttachmentLine(m_attachmentFile, msgLine, fileMore);
        if (!fileMore) {
            CloseAttachment(m_attachmentFile);
            m_encodingFile = false;
            ++m_currentFile;
            if (m_currentFile >= m_emailFiles.size())
                m_bodyQueue << composer().closingLines();
        }
        more = true;
        return;
    }
    if (m_currentFile < m_emailFiles.size()) {
        msgLine.clear();
        const QByteArray path = m_emailFiles[m_currentFile];
        OpenAttachment(m_attachmentFile, path);
        m_encodingFile = true;
        QByteArray name = attachmentName(path);
        QByteArray contentType = attachmentContentType(path);
        FireAttachContentType(m_currentFile, name, contentType);
        // The disposition keeps the file's own name even when the handler
        // renamed it for the content type.
        m_bodyQueue << composer().attachmentHeader(name, attachmentName(path), contentType);
        FireAttachHeader(m_currentFile, name, m_bodyQueue);
        m_bodyQueue << QByteArray();
        more = true;
        return;
    }
    more = false;
}

void TSmtpCli::FireAttachContentType(int fileNumber, QByteArray& fileName, QByteArray& contentType)
{
    if (OnAttachContentType)
        OnAttachContentType(this, fileNumber, fileName, contentType);
}

void TSmtpCli::FireAttachHeader(int fileNumber, const QByteArray& fileName, QList<QByteArray>& hdrLines)
{
    if (OnAttachHeader)
        OnAttachHeader(this, fileNumber, fileName, hdrLines);
}

// ---- Attachment reading (base class hooks) --------------------------------------------

void TCustomSmtpClient::OpenAttachment(QFile& file, const QByteArray& path)
{
    m_attachmentReader.open(file, path);
}

void TCustomSmtpClient::EncodeAttachmentLine(QFile& file, QByteArray& line, bool& more)
{
    m_attachmentReader.encodeLine(file, line, more);
}

void TCustomSmtpClient::CloseAttachment(QFile& file)
{
    m_attachmentReader.close(file);
}

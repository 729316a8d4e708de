#pragma once

#include "CustomSmtpClient.h"

#include <QByteArray>
#include <QFile>
#include <QList>

// The mail composer with MIME attachments on top of the protocol engine: the
// message's body, its attachments and the header's Content-Type (see
// MessageComposer).
class TSmtpCli : public TCustomSmtpClient
{
    Q_OBJECT

public:
    explicit TSmtpCli(QObject* parent = nullptr);
    ~TSmtpCli() override;

    // How the text part goes out (see MessageComposer::TextEncoding): the
    // lines as given only in a single-part message with OwnHeaders (the host's
    // own header lines open it); quoted-printable whenever OnGetData may add lines.
    using TextEncoding = MessageComposer::TextEncoding;
    TextEncoding textEncodingUsed() const { return composer().textEncoding(); }

    // Attachment paths. Assigning a list trims every entry, skips empty ones and
    // raises SmtpException "File not found '<entry>'" at the first entry that
    // names no existing file (the entries before it stay). Editing the list
    // returned by EmailFiles() directly runs no check.
    QList<QByteArray>& EmailFiles() { return m_emailFiles; }
    const QList<QByteArray>& EmailFiles() const { return m_emailFiles; }
    void setEmailFiles(const QList<QByteArray>& files);
    const QByteArray& Boundary() const { return composer().boundary(); }
    // The name an attachment goes out under: its path after the last "/".
    static QByteArray attachmentName(const QByteArray& path);
    // The content type of an attachment from its name and its first bytes.
    static QByteArray attachmentContentType(const QByteArray& path);

    TSmtpAttachmentContentType OnAttachContentType;
    TSmtpAttachHeader OnAttachHeader;

    void Data() override;

protected:
    void FireGetData(int lineNum, QByteArray& msgLine, int maxLen, bool& more) override;
    virtual void FireAttachContentType(int fileNumber, QByteArray& fileName, QByteArray& contentType);
    virtual void FireAttachHeader(int fileNumber, const QByteArray& fileName, QList<QByteArray>& hdrLines);
    // Composer step of Data, before the header block: decides single-part or
    // multipart (the header's Content-Type follows it) and queues the MIME
    // preamble and the message lines.
    void buildBodyQueue();
    QByteArray textTransferEncoding() const override;
    qint64 messageSizeEstimate() const override;

private:
    QList<QByteArray> m_emailFiles;
    QList<QByteArray> m_bodyQueue; // lines composed ahead of the line source
    bool m_textPhase = true;
    int m_extraLineNumber = 0;
    int m_currentFile = 0;
    bool m_encodingFile = false;
    QFile m_attachmentFile;
};

#pragma once

#include "SmtpException.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

enum TSmtpContentType
{
    smtpHTML,
    smtpPlainText
};

// The header values of a message: text in charSet, as the user typed it
// (untrusted). From and Sender are one mailbox each; To, Cc and Reply-To are
// lists as typed (several separators, names).
struct MessageHeaders
{
    QByteArray from, to, cc, replyTo, returnPath, subject, sender;
    QByteArray charSet = "iso-8859-1";
    TSmtpContentType contentType = smtpPlainText;
    // The text brings its own header block; none is written.
    bool ownHeaders = false;
};

// What a header block takes besides the values, fixed per message by the client.
struct MessageStamp
{
    QDateTime date;
    // The envelope sender (else From): its domain ends the Message-ID,
    // `idFallbackDomain` when it has none.
    QByteArray idAddress;
    QByteArray idFallbackDomain;
    QByteArray mailer; // the X-Mailer value
    // Content-Transfer-Encoding of a single-part text; empty: no such line.
    QByteArray transferEncoding;
};

// The composer of a message: header values and text lines in, the lines of
// the header block and the MIME structure of the body out. It knows no
// connection: the client feeds it and sends what it returns, a test composes
// a whole message with it alone. Every line it writes is at most 998 octets;
// the header block is ASCII (words outside printable ASCII as RFC 2047
// encoded words in UTF-8).
//
// A message is composed in order: startBody (which decides single-part or
// multipart/mixed, and gives the preamble and the text), headerLines (the
// header block as it goes out, its Content-Type the one startBody decided),
// then textLine for each line a host supplies on the way, then per attachment
// attachmentHeader and its base64 lines, then closingLines.
class MessageComposer
{
public:
    // How the text goes out: the lines as given (a single-part message with
    // ownHeaders), 7bit when every line is short ASCII, else quoted-printable
    // or base64, whichever is shorter; quoted-printable whenever more lines
    // may come than the composer has seen.
    enum class TextEncoding
    {
        AsGiven,
        SevenBit,
        QuotedPrintable,
        Base64,
    };

    MessageHeaders headers;
    QList<QByteArray> text; // the message lines, text in headers.charSet

    // The header block without the empty line that ends it, as it is sent;
    // nothing with ownHeaders. Its Content-Type is multipart/mixed with the
    // boundary when startBody chose one, else the text's own. Raises
    // SmtpException "Line break in header field <name>" when a value holds a
    // CR or LF (it would add header lines of its own).
    [[nodiscard]] QList<QByteArray> headerLines(const MessageStamp& stamp) const;
    // "text/plain" or "text/html".
    [[nodiscard]] QByteArray contentTypeText() const;

    // Raises SmtpException before anything is sent: "Line break in an
    // attachment name"; for a text that goes out as given, "Message line
    // longer than 998 octets" or "NUL or line break inside a message line".
    void checkBody(const QList<QByteArray>& attachmentNames) const;
    // Chooses the text's encoding and, with attachments, a new boundary
    // stamped with `now`; returns the body's first lines: for a multipart
    // message the preamble and the text part's header, then the text encoded.
    [[nodiscard]] QList<QByteArray> startBody(qsizetype attachments, bool moreTextToCome, const QDateTime& now);
    [[nodiscard]] TextEncoding textEncoding() const { return m_textEncoding; }
    // Empty for a single-part message.
    [[nodiscard]] const QByteArray& boundary() const { return m_boundary; }
    // Content-Transfer-Encoding of a single-part message; empty: none (the
    // lines as given, or multipart, whose text part declares its own).
    [[nodiscard]] QByteArray transferEncoding() const;
    // A further text line as it goes out: one line, or the encoded lines it becomes.
    [[nodiscard]] QList<QByteArray> textLine(const QByteArray& line) const;
    // The part header of an attachment up to its own extra lines: `name` for
    // the content type's name, `fileName` for the disposition (GBK bytes,
    // written as UTF-8).
    [[nodiscard]] QList<QByteArray> attachmentHeader(const QByteArray& name, const QByteArray& fileName,
                                                     const QByteArray& contentType) const;
    // The end of a multipart body, after the last attachment.
    [[nodiscard]] QList<QByteArray> closingLines() const;

private:
    // A header value as a string.
    QString headerText(const QByteArray& value) const;
    // "Name: value" for an address list (To, Cc, Reply-To) and for one mailbox
    // (From, Sender), in ASCII.
    QByteArray addressListField(const QByteArray& name, const QByteArray& value) const;
    QByteArray mailboxField(const QByteArray& name, const QByteArray& value) const;
    void chooseTextEncoding(qsizetype attachments, bool moreTextToCome);
    QByteArray newBoundary(const QDateTime& now) const;
    // The header block's Content-Type line: a multipart message's is folded
    // before its boundary parameter.
    QByteArray contentTypeField() const;

    TextEncoding m_textEncoding = TextEncoding::SevenBit;
    QByteArray m_boundary;
};

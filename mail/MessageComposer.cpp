#include "MessageComposer.h"

#include "AddressList.h"
#include "MimeText.h"
#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdio>

namespace {

// A header value that stays as the user wrote it when it is printable ASCII;
// otherwise encoded as unstructured text, so that no 8-bit byte reaches the header.
QByteArray asciiOrEncoded(const QByteArray& name, const QString& value)
{
    bool ascii = true;
    for (QChar c : value)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() <= 0x7e;
    if (ascii && value.size() <= 900)
        return name + ": " + value.toLatin1();
    return MimeText::unstructuredField(name, value);
}

bool isAtomPhrase(QStringView name)
{
    return MimeText::displayName(name) == name.toLatin1();
}

// A value in the form "name <address>" or "address" that needs no change:
// printable ASCII, one mailbox, a name that is a run of atoms.
bool keepsItsForm(const QString& value, const AddressList& list)
{
    if (value.size() > 70)
        return false; // written anew, so that it is folded
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u',' || c == u';' || c == u'"')
            return false;
    }
    return list.addresses.size() == 1 && (list.addresses[0].name.isEmpty() || isAtomPhrase(list.addresses[0].name));
}

QByteArray encodingName(MessageComposer::TextEncoding encoding)
{
    switch (encoding) {
    case MessageComposer::TextEncoding::AsGiven:
        return {};
    case MessageComposer::TextEncoding::SevenBit:
        return "7bit";
    case MessageComposer::TextEncoding::QuotedPrintable:
        return "quoted-printable";
    case MessageComposer::TextEncoding::Base64:
        return "base64";
    }
    return {};
}

} // namespace

// ---- Header block -------------------------------------------------------------

QList<QByteArray> MessageComposer::headerLines(const MessageStamp& stamp) const
{
    if (headers.ownHeaders)
        return {};
    const MessageHeaders& h = headers;
    // A value with a CR or LF would add header lines of its own, or end the
    // header block early.
    const std::pair<const char*, const QByteArray*> values[] = {{"Reply-To", &h.replyTo},
                                                                {"Return-Path", &h.returnPath},
                                                                {"From", &h.from},
                                                                {"To", &h.to},
                                                                {"Cc", &h.cc},
                                                                {"Subject", &h.subject},
                                                                {"Sender", &h.sender},
                                                                {"Content-Type", &h.charSet}};
    for (const auto& [name, value] : values) {
        if (MimeText::hasLineBreak(*value))
            throw SmtpException(QByteArray("Line break in header field ") + name);
    }
    QList<QByteArray> lines;
    if (!MimeText::trimText(h.replyTo).isEmpty())
        lines.append(addressListField("Reply-To", h.replyTo));
    if (!MimeText::trimText(h.returnPath).isEmpty())
        lines.append(asciiOrEncoded("Return-Path", headerText(h.returnPath)));
    if (!h.from.isEmpty())
        lines.append(mailboxField("From", h.from));
    if (!h.to.isEmpty())
        lines.append(addressListField("To", h.to));
    if (!h.cc.isEmpty())
        lines.append(addressListField("Cc", h.cc));
    lines.append(MimeText::unstructuredField("Subject", headerText(h.subject)));
    if (!MimeText::trimText(h.sender).isEmpty())
        lines.append(mailboxField("Sender", h.sender));
    else if (!MimeText::trimText(h.from).isEmpty())
        lines.append(mailboxField("Sender", h.from));
    lines.append("Mime-Version: 1.0");
    lines.append(contentTypeField());
    if (!stamp.transferEncoding.isEmpty())
        lines.append("Content-Transfer-Encoding: " + stamp.transferEncoding);
    lines.append("Date: " + MimeText::mailDate(stamp.date));
    // RFC 5322 3.6.4: a unique id on the right of which stands the sender's domain.
    lines.append("Message-ID: " + MimeText::messageId(stamp.idAddress, stamp.idFallbackDomain));
    lines.append("X-Mailer: " + stamp.mailer);
    return lines;
}

QByteArray MessageComposer::contentTypeText() const
{
    return headers.contentType == smtpHTML ? "text/html" : "text/plain";
}

QByteArray MessageComposer::contentTypeField() const
{
    if (!m_boundary.isEmpty())
        return "Content-Type: multipart/mixed;\r\n\tboundary=\"" + m_boundary + "\"";
    return "Content-Type: " + contentTypeText() + "; charset=\"" + headers.charSet + "\"";
}

QString MessageComposer::headerText(const QByteArray& value) const
{
    QStringDecoder decoder(headers.charSet.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return QString::fromLatin1(value);
    return decoder.decode(value);
}

// A list of recipients as the user may type it (several separators, names):
// written as an RFC 5322 address list. A value that is no list is kept as
// ASCII text, or encoded.
QByteArray MessageComposer::addressListField(const QByteArray& name, const QByteArray& value) const
{
    const QString text = headerText(value);
    if (MimeText::trimText(value).isEmpty())
        return name + ": " + value;
    const AddressList list = parseAddressList(text);
    if (!list.ok() || list.addresses.isEmpty())
        return asciiOrEncoded(name, text);
    if (keepsItsForm(text, list))
        return name + ": " + value;
    return MimeText::addressField(name, list.addresses);
}

// One mailbox, "name<address>" or "name <address>"; the name may hold any
// character, a comma too, as the sender's name is typed in the settings.
QByteArray MessageComposer::mailboxField(const QByteArray& name, const QByteArray& value) const
{
    const QString text = headerText(value).trimmed();
    const qsizetype open = text.lastIndexOf(u'<');
    if (open < 0 || !text.endsWith(u'>'))
        return addressListField(name, value);
    const QByteArray address = normalizedAddress(QStringView(text).mid(open + 1, text.size() - open - 2).trimmed());
    if (address.isEmpty())
        return asciiOrEncoded(name, headerText(value));
    QString display = text.left(open).trimmed();
    if (display.size() >= 2 && display.startsWith(u'"') && display.endsWith(u'"')) {
        const AddressList quoted = parseAddressList(QString(display + " <" + QString::fromLatin1(address) + ">"));
        if (quoted.ok() && quoted.addresses.size() == 1)
            display = quoted.addresses[0].name;
    }
    const AddressList list{{{display, address}}, {}};
    if (keepsItsForm(headerText(value), list))
        return name + ": " + value;
    return MimeText::addressField(name, list.addresses);
}

// ---- Body ---------------------------------------------------------------------

void MessageComposer::checkBody(const QList<QByteArray>& attachmentNames) const
{
    // The name goes into the part's header lines (Content-Type, Content-Disposition).
    for (const QByteArray& name : attachmentNames) {
        if (MimeText::hasLineBreak(name))
            throw SmtpException("Line break in an attachment name");
    }
    // A message that brings its own header lines goes out as given, so it must
    // already fit the transfer: no line over 998 octets (RFC 5321 4.5.3.1.6),
    // no bare CR or NUL (RFC 5321 2.3.8).
    if (headers.ownHeaders && attachmentNames.isEmpty()) {
        for (const QByteArray& line : text) {
            if (line.size() > MimeText::MaxLineOctets)
                throw SmtpException("Message line longer than 998 octets");
            if (line.contains('\0') || MimeText::hasLineBreak(line))
                throw SmtpException("NUL or line break inside a message line");
        }
    }
}

void MessageComposer::chooseTextEncoding(qsizetype attachments, bool moreTextToCome)
{
    if (headers.ownHeaders && attachments == 0) {
        m_textEncoding = TextEncoding::AsGiven;
        return;
    }
    // Lines still to come are unknown: quoted-printable takes any of them.
    if (moreTextToCome) {
        m_textEncoding = TextEncoding::QuotedPrintable;
        return;
    }
    bool sevenBit = true;
    qsizetype qpSize = 0;
    qsizetype size = 0;
    for (const QByteArray& line : text) {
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

// The boundary keeps its readable stamp and gets a random part. It begins with
// "= ", which neither quoted-printable nor base64 ever writes; a 7bit text is
// searched for it.
QByteArray MessageComposer::newBoundary(const QDateTime& now) const
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d", now.date().month(), now.date().day(),
                  now.date().year() % 100, now.time().hour(), now.time().minute());
    for (;;) {
        const QByteArray boundary = QByteArray("= Multipart Boundary ") + stamp + "." + MimeText::randomToken(16);
        const bool inText =
            std::any_of(text.cbegin(), text.cend(), [&](const QByteArray& line) { return line.contains(boundary); });
        if (!inText)
            return boundary;
    }
}

QList<QByteArray> MessageComposer::startBody(qsizetype attachments, bool moreTextToCome, const QDateTime& now)
{
    chooseTextEncoding(attachments, moreTextToCome);
    QList<QByteArray> lines;
    if (attachments > 0) {
        m_boundary = newBoundary(now);
        const QByteArray declared =
            m_textEncoding == TextEncoding::AsGiven ? QByteArray("7bit") : encodingName(m_textEncoding);
        lines << "This is a multipart MIME message." << QByteArray() << "--" + m_boundary
              << "Content-Type: " + contentTypeText() + "; charset=\"" + headers.charSet + "\""
              << "Content-Transfer-Encoding: " + declared << QByteArray();
    } else {
        m_boundary.clear();
    }
    if (m_textEncoding == TextEncoding::Base64) {
        QByteArray bytes;
        for (const QByteArray& line : text)
            bytes += line + "\r\n";
        lines.append(MimeText::base64Lines(bytes));
    } else {
        for (const QByteArray& line : text)
            lines.append(textLine(line));
    }
    return lines;
}

QByteArray MessageComposer::transferEncoding() const
{
    // A multipart message declares the encoding in its text part.
    if (!m_boundary.isEmpty())
        return {};
    return encodingName(m_textEncoding);
}

QList<QByteArray> MessageComposer::textLine(const QByteArray& line) const
{
    if (m_textEncoding == TextEncoding::QuotedPrintable)
        return MimeText::quotedPrintable(line);
    return {line};
}

// The names are GBK bytes like the path; they go out as UTF-8 (RFC 2231 for
// filename, RFC 2047 words for the older name).
QList<QByteArray> MessageComposer::attachmentHeader(const QByteArray& name, const QByteArray& fileName,
                                                    const QByteArray& contentType) const
{
    QList<QByteArray> lines{"--" + m_boundary, "Content-Type: " + contentType + ";"};
    lines << MimeText::contentTypeName(fromGbk(name));
    lines << "Content-Transfer-Encoding: base64"
          << "Content-Disposition: attachment;";
    lines << MimeText::dispositionFileName(fromGbk(fileName));
    return lines;
}

QList<QByteArray> MessageComposer::closingLines() const
{
    return {QByteArray(), "--" + m_boundary + "--"};
}

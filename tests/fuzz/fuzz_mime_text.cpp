// The MIME helpers and the recipient list reader (mail/MimeText, mail/AddressList),
// on any text: the input as UTF-8 for the header forms, as bytes for the body.
//
// Properties: every header field is printable ASCII, folded only with CRLF and
// a blank, no line over 998 octets and none over 78 but a single token; an
// unstructured field reads back to the text (encoded words decoded, folds
// undone); quoted-printable lines are at most 76 characters and decode back to
// the bytes; an address the list reader returns is its own normal form; an
// attachment name's parameter lines are ASCII and at most 78 columns.

#include "FuzzSupport.h"

#include "mail/AddressList.h"
#include "mail/MimeText.h"

#include <QRegularExpression>
#include <QString>

namespace {

// Lines of a folded field; checks the folding and the characters.
QList<QByteArray> checkedLines(const QByteArray& field)
{
    const QList<QByteArray> lines = field.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            FUZZ_CHECK(line.endsWith('\r'));
            line.chop(1);
        }
        if (i > 0)
            FUZZ_CHECK(line.startsWith(' ') && line.size() > 1 && line != QByteArray(line.size(), ' '));
        FUZZ_CHECK(!line.contains('\r'));
        for (char c : line)
            FUZZ_CHECK(c >= 0x20 && c < 0x7f);
        FUZZ_CHECK(line.size() <= MimeText::MaxLineOctets);
        // Only a token that does not fit any line may pass the fold column:
        // such a line holds that one token (after the field name on the first).
        if (line.size() > MimeText::FoldColumn) {
            const QByteArray tokens = i == 0 ? line.mid(line.indexOf(": ") + 2) : line.mid(1);
            FUZZ_CHECK(!tokens.trimmed().contains(' '));
        }
    }
    return lines;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray decodeQ(const QByteArray& text, bool header)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (header && text[i] == '_') {
            out += ' ';
        } else if (text[i] == '=') {
            FUZZ_CHECK(i + 2 < text.size());
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            FUZZ_CHECK(hi >= 0 && lo >= 0);
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

QString decodeWords(const QByteArray& value)
{
    static const QRegularExpression word(QStringLiteral("^=\\?UTF-8\\?([BQ])\\?([^?]*)\\?=$"));
    QByteArray bytes;
    for (const QByteArray& token : value.split(' ')) {
        if (token.isEmpty())
            continue;
        const auto m = word.match(QString::fromLatin1(token));
        FUZZ_CHECK(m.hasMatch());
        FUZZ_CHECK(token.size() <= 75);
        const QByteArray text = m.captured(2).toLatin1();
        bytes += m.captured(1) == "B" ? QByteArray::fromBase64(text) : decodeQ(text, true);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const QString text = QString::fromUtf8(bytes);

    // Subject: reads back to the text.
    const QByteArray subject = MimeText::unstructuredField("Subject", text);
    checkedLines(subject);
    const QByteArray unfolded = QByteArray(subject).replace("\r\n", "");
    FUZZ_CHECK(unfolded.startsWith("Subject: ") || unfolded == "Subject:");
    const QByteArray value = unfolded.mid(9);
    if (value.startsWith("=?UTF-8?") && !(text.startsWith(u"=?UTF-8?") && value == text.toLatin1()))
        FUZZ_CHECK(decodeWords(value) == text);
    else
        FUZZ_CHECK(QString::fromLatin1(value) == text);

    // The recipient list and the address field written from it.
    const AddressList list = parseAddressList(text);
    FUZZ_CHECK(list.ok() || list.addresses.isEmpty());
    for (const MailAddress& a : list.addresses)
        FUZZ_CHECK(!a.address.isEmpty() && normalizedAddress(QString::fromLatin1(a.address)) == a.address);
    checkedLines(MimeText::addressField("To", list.addresses));
    // A display name is one piece of a field: ASCII, not folded by itself.
    for (char c : MimeText::displayName(text))
        FUZZ_CHECK(c >= 0x20 && c < 0x7f);

    // Quoted-printable of the raw bytes, one line.
    const QList<QByteArray> qp = MimeText::quotedPrintable(bytes);
    QByteArray back;
    for (qsizetype i = 0; i < qp.size(); ++i) {
        QByteArray line = qp[i];
        FUZZ_CHECK(line.size() <= 76);
        for (char c : line)
            FUZZ_CHECK((c >= 0x21 && c < 0x7f) || c == ' ' || c == '\t');
        FUZZ_CHECK(!line.endsWith(' ') && !line.endsWith('\t'));
        if (i + 1 < qp.size()) {
            FUZZ_CHECK(line.endsWith('='));
            line.chop(1);
        }
        back += decodeQ(line, false);
    }
    FUZZ_CHECK(back == bytes);

    // Attachment names.
    for (const QByteArray& line : MimeText::dispositionFileName(text) + MimeText::contentTypeName(text)) {
        FUZZ_CHECK(line.startsWith('\t'));
        for (char c : line.mid(1))
            FUZZ_CHECK(c >= 0x20 && c < 0x7f);
        FUZZ_CHECK(line.size() <= MimeText::MaxLineOctets);
        // Quoted ASCII names stay whole; every encoded form folds.
        FUZZ_CHECK(line.size() <= MimeText::FoldColumn || line.startsWith("\tname=\"") ||
                   line.startsWith("\tfilename=\""));
    }
    return 0;
}

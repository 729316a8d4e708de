#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

class QDateTime;
struct MailAddress;

// The pieces of a MIME message (RFC 2045, 2047, 2231, 5322) that need no
// connection: header values in ASCII, folded, and body encodings. Every line
// they return is ASCII and at most 998 octets; header lines are folded at 78
// columns wherever the value leaves room.
namespace MimeText {

constexpr int FoldColumn = 78;
constexpr int MaxLineOctets = 998;

// "Name: value" for an unstructured field (Subject): the text as it is when it
// is printable ASCII whose words fit a line, otherwise RFC 2047 encoded words
// in UTF-8 (B or Q, whichever is shorter). Folded lines are joined by CRLF and
// a blank, so the result is one header line in the sense of the line pump.
[[nodiscard]] QByteArray unstructuredField(const QByteArray& name, QStringView text);

// "Name: mailbox, mailbox" for an address field. A display name that is a run
// of atoms stays as it is, one with other printable ASCII is quoted, one
// with anything else is encoded.
[[nodiscard]] QByteArray addressField(const QByteArray& name, const QList<MailAddress>& addresses);

// A display name as it may stand before "<address>" (for the tests and the
// address field): atoms, a quoted string or encoded words separated by blanks.
[[nodiscard]] QByteArray displayName(QStringView name);

// RFC 2047 encoded words for `text`: "=?UTF-8?B?...?=" or "=?UTF-8?Q?...?=", each
// at most `maxWord` characters, never splitting a character. Q words use only
// the characters allowed in a phrase (RFC 2047 5.3).
[[nodiscard]] QList<QByteArray> encodedWords(QStringView text, int maxWord = 66);

// True when `line` may go out in a 7bit part: no byte above 127, no NUL, CR or
// LF, at most 998 octets.
[[nodiscard]] bool isSevenBitLine(const QByteArray& line);

// Quoted-printable of one text line (RFC 2045 6.7): the encoded lines, at most
// 76 characters each, all but the last ending in a soft line break "=". Bytes
// other than printable ASCII (CR, NUL, ...) and "=" are escaped, a blank or
// tab at the end of an encoded line too.
[[nodiscard]] QList<QByteArray> quotedPrintable(const QByteArray& line);

// Base64 in lines of `width` characters (the last one shorter).
[[nodiscard]] QList<QByteArray> base64Lines(const QByteArray& bytes, int width = 76);

// The parameter lines that name an attachment, each starting with a TAB:
// `contentTypeName` gives `name="..."` (quoted ASCII, or encoded words inside
// the quotes for readers that know only those, on several lines when long); `dispositionFileName` gives
// `filename="..."` for printable ASCII (up to 200 characters), else RFC 2231 `filename*=UTF-8''...`,
// split into `filename*0*=`, `filename*1*=`, ... lines when it is long.
[[nodiscard]] QList<QByteArray> contentTypeName(QStringView name);
[[nodiscard]] QList<QByteArray> dispositionFileName(QStringView name);

// A new Message-ID "<unique@domain>" with the domain of `address` (a bare
// address or one in angle brackets); `fallbackDomain` when it has none.
[[nodiscard]] QByteArray messageId(const QByteArray& address, const QByteArray& fallbackDomain);

// Random characters from the set that is safe in a MIME boundary.
[[nodiscard]] QByteArray randomToken(int length);

// The Date header value: `time` in UTC, e.g. "Mon, 5 Mar 2012 01:02:03 GMT".
[[nodiscard]] QByteArray mailDate(const QDateTime& time);

// Bytes with the leading and trailing blanks and control characters removed.
[[nodiscard]] QByteArray trimText(const QByteArray& text);
// True when `text` holds a CR or LF: in a command or a header line it would
// end the line early.
[[nodiscard]] bool hasLineBreak(const QByteArray& text);

} // namespace MimeText

/*
 * Turns text and bytes into the ASCII pieces of a mail message: header fields, attachment
 * parameters, encoded body lines, and the date and identifier values. Header text is first judged
 * as a whole. Printable ASCII stays readable where its layout allows, and the rest goes through
 * encodedWords, which cuts UTF-8 only at character boundaries. The field builders then hand their
 * tokens one by one to appendToken, which folds the header using a column count and a flag that
 * the caller keeps between calls. The functions keep no state between calls, so they need no set
 * order.
 */
#include "MimeText.h"

#include "AddressList.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <cstdio>

namespace MimeText {

namespace {

// Upper-case digits, as RFC 2045 requires for quoted-printable. They are indexed by the high half
// of the byte, then the low half, so byte 0xE9 gives "E9".
const char Hex[] = "0123456789ABCDEF";

// TAB, CR and LF fail the test as well, and an empty text passes. Callers rely on this result
// before they narrow each character to one byte.
bool isPrintableAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// Text a reader could take for an encoded word of its own.
bool looksEncoded(QStringView text)
{
    // ASCII text holding this mark is encoded too; otherwise a reader would decode what was meant
    // literally.
    return text.contains(u"=?");
}

// RFC 2047 5.3: the characters a Q-encoded word in a phrase may carry as they are.
bool isQSafe(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' || b == '*' ||
           b == '+' || b == '-' || b == '/';
}

int qLength(unsigned char b)
{
    // Must agree with appendQ, since encodedWords measures a word with this before writing it: one
    // character for a safe byte or a blank, three for "=XX".
    return isQSafe(b) || b == ' ' ? 1 : 3;
}

void appendQ(QByteArray& out, unsigned char b)
{
    if (isQSafe(b)) {
        out += char(b);
    } else if (b == ' ') {
        // In Q encoding an underscore stands for a blank. A real underscore is not in isQSafe, so
        // it goes out as =5F and the two stay distinct.
        out += '_';
    } else {
        out += '=';
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
}

// The length of the UTF-8 sequence that starts at `i`.
qsizetype charLength(const QByteArray& utf8, qsizetype i)
{
    qsizetype j = i + 1;
    // Continuation bytes have the bits 10xxxxxx. The result is at least 1 even for a stray byte,
    // so loops that advance by it come to an end.
    while (j < utf8.size() && (static_cast<unsigned char>(utf8[j]) & 0xC0) == 0x80)
        ++j;
    return j - i;
}

QByteArray quotedString(QStringView text)
{
    QByteArray out = "\"";
    for (QChar c : text) {
        // Only the quote and the backslash need escaping inside a quoted string. The narrowing
        // below is lossless because callers pass printable ASCII only.
        if (c == u'"' || c == u'\\')
            out += '\\';
        out += char(c.unicode());
    }
    return out + '"';
}

bool isAtomText(QStringView text)
{
    static const QByteArrayView specials = "!#$%&'*+-/=?^_`{|}~";
    // Blanks at the ends or in a row would give empty tokens when nameTokens splits at blanks, and
    // folding could change their number. Such a name is quoted instead.
    if (text.isEmpty() || text.front() == u' ' || text.back() == u' ' || text.contains(u"  "))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool atext = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           (u < 128 && specials.contains(char(u)));
        if (!atext && u != ' ')
            return false;
    }
    return true;
}

// Words of a display name that folding may separate.
QList<QByteArray> nameTokens(QStringView name)
{
    if (name.isEmpty())
        return {};
    if (isPrintableAscii(name) && !looksEncoded(name)) {
        if (isAtomText(name))
            return name.toLatin1().split(' ');
        // A quoted string is not folded; a long one is written as encoded words, which are.
        const QByteArray quoted = quotedString(name);
        // The limit counts the two quotes and any backslashes, so 58 plain characters still fit.
        if (quoted.size() <= 60)
            return {quoted};
    }
    return encodedWords(name);
}

// Appends `token` to a header being built, folding before it when the line
// would pass the fold column. `separator` is what stands between the previous
// token and this one: " " (folded into the line break) or ", " (the comma stays).
// `reserve` keeps room behind the token for a list's comma.
void appendToken(QByteArray& out, qsizetype& column, const QByteArray& separator, const QByteArray& token,
                 bool& lineHasText, int reserve = 0)
{
    // With lineHasText false there is no fold, so a first token too long for the line stays beside
    // the field name and no line holds the name alone. Example: at column 70, a 10-character token
    // after ", " with reserve 1 gives 83, over 78, so the comma ends the old line and the column
    // restarts at 11.
    if (lineHasText && !token.isEmpty() && column + separator.size() + token.size() + reserve > FoldColumn) {
        const QByteArray kept = separator.trimmed(); // "," of a list
        out += kept + "\r\n " + token;
        column = 1 + token.size();
    } else {
        out += separator + token;
        column += separator.size() + token.size();
    }
    lineHasText = lineHasText || !token.isEmpty();
}

} // namespace

QList<QByteArray> encodedWords(QStringView text, int maxWord)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return {};
    qsizetype qCost = 0;
    for (char c : utf8)
        qCost += qLength(static_cast<unsigned char>(c));
    // Compares the Q length with the base64 length, padding included; a tie goes to Q. "Café au
    // lait" is 13 bytes and costs 17 in Q against 20 in base64, so Q is used. "Grüße" is 7 bytes
    // and costs 15 against 12, so it becomes base64.
    const bool useQ = qCost <= (utf8.size() + 2) / 3 * 4;
    const QByteArray prefix = useQ ? "=?UTF-8?Q?" : "=?UTF-8?B?";
    // What is left for the encoded text after the 10-character prefix and the closing "?=": 54
    // with the default maxWord of 66.
    const qsizetype room = maxWord - prefix.size() - 2;

    QList<QByteArray> words;
    qsizetype begin = 0;
    while (begin < utf8.size()) {
        qsizetype end = begin;
        qsizetype cost = 0;
        while (end < utf8.size()) {
            const qsizetype len = charLength(utf8, end);
            qsizetype next = 0;
            if (useQ) {
                for (qsizetype k = end; k < end + len; ++k)
                    next += qLength(static_cast<unsigned char>(utf8[k]));
                next += cost;
            } else {
                // Base64 grows in steps of four, so the length is worked out afresh from the
                // word's first byte. With room 54, 39 bytes give 52 and fit, while 40 bytes give
                // 56 and do not: 13 three-byte characters per word.
                next = (end + len - begin + 2) / 3 * 4;
            }
            // The second condition lets a word take its first character even when that exceeds the
            // room; without it a small maxWord would loop forever.
            if (next > room && end > begin)
                break;
            cost = next;
            end += len;
        }
        QByteArray word = prefix;
        if (useQ) {
            for (qsizetype k = begin; k < end; ++k)
                appendQ(word, static_cast<unsigned char>(utf8[k]));
        } else {
            word += utf8.mid(begin, end - begin).toBase64();
        }
        words.append(word + "?=");
        begin = end;
    }
    return words;
}

QByteArray unstructuredField(const QByteArray& name, QStringView text)
{
    QByteArray out = name + ":";
    qsizetype column = out.size();
    bool lineHasText = false;
    const QList<QStringView> words = text.split(u' ');
    // Blanks at either end also force encoding, as they could be lost from a plain header value.
    bool plain = isPrintableAscii(text) && !looksEncoded(text) && !text.startsWith(u' ') && !text.endsWith(u' ');
    for (QStringView word : words)
        plain = plain && word.size() <= MaxLineOctets - FoldColumn;
    if (plain) {
        out += ' ';
        ++column;
        // A run of blanks stays with the word after it, so that a fold never
        // leaves a line of blanks or a blank past the fold column.
        bool first = true;
        QByteArray blanks;
        for (QStringView word : words) {
            // Splitting "a  b" gives "a", an empty word and "b". The empty word becomes one kept
            // blank, and the separator supplies the other.
            if (word.isEmpty() && !first) {
                blanks += ' ';
                continue;
            }
            // The first word gets no separator because the blank after the colon is already
            // written and counted.
            appendToken(out, column, first ? QByteArray() : QByteArray(" "), blanks + word.toLatin1(), lineHasText);
            blanks.clear();
            first = false;
        }
        return out;
    }
    for (const QByteArray& word : encodedWords(text))
        appendToken(out, column, " ", word, lineHasText);
    if (!lineHasText)
        out += ' ';
    return out;
}

QByteArray displayName(QStringView name)
{
    return nameTokens(name).join(' ');
}

QByteArray addressField(const QByteArray& name, const QList<MailAddress>& addresses)
{
    QByteArray out = name + ":";
    qsizetype column = out.size();
    bool lineHasText = false;
    bool first = true;
    for (const MailAddress& a : addresses) {
        QByteArray separator = first ? QByteArray(" ") : QByteArray(", ");
        first = false;
        // Empty for an address without a name, which is then written bare below, without angle
        // brackets.
        const QList<QByteArray> tokens = nameTokens(a.name);
        for (const QByteArray& token : tokens) {
            appendToken(out, column, separator, token, lineHasText, 1);
            // The comma belongs only before a mailbox's first token; its later tokens and the
            // address follow after a blank.
            separator = " ";
        }
        appendToken(out, column, separator, tokens.isEmpty() ? a.address : "<" + a.address + ">", lineHasText, 1);
    }
    // An empty list still gives the colon and a blank.
    if (!lineHasText)
        out += ' ';
    return out;
}

bool isSevenBitLine(const QByteArray& line)
{
    if (line.size() > MaxLineOctets)
        return false;
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || b == 0 || b == '\r' || b == '\n')
            return false;
    }
    return true;
}

QList<QByteArray> quotedPrintable(const QByteArray& line)
{
    // A full line holds 75 characters plus the "=" of the soft break. An escape is never split: at
    // 73 characters a three-character piece would make 76, so it starts the next line.
    constexpr qsizetype room = 75; // 76 with the soft line break
    QList<QByteArray> out;
    QByteArray current;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        char piece[3];
        int size = 1;
        // A blank or tab is escaped only as the very last byte of the input. At an inner break the
        // soft "=" follows it, so it does not end the encoded line.
        if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last)) {
            piece[0] = char(b);
        } else {
            piece[0] = '=';
            piece[1] = Hex[b >> 4];
            piece[2] = Hex[b & 15];
            size = 3;
        }
        if (current.size() + size > room) {
            out.append(current + '=');
            current.clear();
        }
        current.append(piece, size);
    }
    // Runs for an empty input too, so a blank text line still yields one empty line.
    out.append(current);
    return out;
}

QList<QByteArray> base64Lines(const QByteArray& bytes, int width)
{
    const QByteArray all = bytes.toBase64();
    QList<QByteArray> lines;
    // The width must be positive for the loop to advance. Empty input gives no lines.
    for (qsizetype i = 0; i < all.size(); i += width)
        lines.append(all.mid(i, width));
    return lines;
}

QList<QByteArray> contentTypeName(QStringView name)
{
    if (isPrintableAscii(name) && !looksEncoded(name) && name.size() <= 200)
        return {"\tname=" + quotedString(name)};
    // Encoded words inside the quotes; a long name goes on on folded lines,
    // whose blank between two encoded words readers drop.
    QList<QByteArray> lines{"\tname=\""};
    for (const QByteArray& word : encodedWords(name)) {
        QByteArray& line = lines.last();
        // Only the opening line ends in a quote, since encoded words end in "?=". The first word
        // therefore follows the quote directly, with no blank.
        const bool first = line.endsWith('"');
        if (!first && line.size() + 1 + word.size() + 1 > FoldColumn)
            lines.append("\t" + word);
        else
            line += (first ? QByteArray() : QByteArray(" ")) + word;
    }
    lines.last() += '"';
    return lines;
}

QList<QByteArray> dispositionFileName(QStringView name)
{
    if (isPrintableAscii(name) && !looksEncoded(name) && name.size() <= 200)
        return {"\tfilename=" + quotedString(name)};
    // RFC 2231 4: attribute characters as they are, every other octet as %XX.
    static const QByteArrayView kept = "!#$&+-.^_`|~";
    // One piece per character: a continuation line never splits a character,
    // as readers decode each section on its own.
    QList<QByteArray> pieces;
    const QByteArray utf8 = name.toUtf8();
    for (qsizetype i = 0; i < utf8.size();) {
        const qsizetype len = charLength(utf8, i);
        QByteArray piece;
        for (qsizetype k = i; k < i + len; ++k) {
            const auto b = static_cast<unsigned char>(utf8[k]);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || kept.contains(char(b)))
                piece += char(b);
            else
                piece += QByteArray("%") + Hex[b >> 4] + Hex[b & 15];
        }
        pieces.append(piece);
        i += len;
    }
    // The fixed part takes 18 columns, which leaves 60 for the value. Six three-byte characters at
    // 9 columns each still fit on one line; seven do not.
    const QByteArray whole = "\tfilename*=UTF-8''" + pieces.join();
    if (whole.size() <= FoldColumn)
        return {whole};
    QList<QByteArray> lines;
    QByteArray value = "UTF-8''";
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray head = "\tfilename*" + QByteArray::number(lines.size()) + "*=";
        // The 1 is for the semicolon that ends each section but the last. Section 0 also carries
        // the charset prefix, so it takes six 9-column characters where section 1 takes seven.
        if (head.size() + value.size() + pieces[i].size() + 1 > FoldColumn) {
            lines.append(head + value + ";");
            value.clear();
        }
        value += pieces[i];
    }
    lines.append("\tfilename*" + QByteArray::number(lines.size()) + "*=" + value);
    return lines;
}

QByteArray randomToken(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(length, Qt::Uninitialized);
    for (char& c : out)
        c = alphabet[QRandomGenerator::system()->bounded(62)];
    return out;
}

QByteArray messageId(const QByteArray& address, const QByteArray& fallbackDomain)
{
    QByteArray text = address;
    const qsizetype open = text.lastIndexOf('<');
    if (open >= 0)
        text = text.mid(open + 1, text.indexOf('>', open) - open - 1);
    QByteArray domain;
    const qsizetype at = text.lastIndexOf('@');
    if (at >= 0) {
        // The dummy local part "x" makes a full address, so the domain goes through the same check
        // as a real mailbox; the two characters are cut off again below.
        const QByteArray checked = normalizedAddress(QString::fromUtf8("x@" + text.mid(at + 1).trimmed()));
        domain = checked.mid(2);
    }
    // A domain literal in square brackets is replaced by the fallback just like a missing domain.
    if (domain.isEmpty() || domain.startsWith('['))
        domain = fallbackDomain;
    // The time in milliseconds, in base 36, together with 20 random characters keeps two
    // identifiers made in the same millisecond apart.
    return "<" + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + "." + randomToken(20) + "@" + domain +
           ">";
}

QByteArray mailDate(const QDateTime& time)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime u = time.toUTC();
    const QDate d = u.date();
    const QTime t = u.time();
    char text[64];
    // Qt numbers Monday 1 to Sunday 7, so the remainder by 7 puts Sunday at index 0. The names
    // come from fixed tables because the header needs English ones whatever the locale.
    std::snprintf(text, sizeof text, "%s, %d %s %4d %02d:%02d:%02d GMT", days[d.dayOfWeek() % 7], d.day(),
                  months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
    return QByteArray(text);
}

QByteArray trimText(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The unsigned comparison matters: where char is signed, bytes from 0x80 up would count as
    // negative and be trimmed, cutting into non-ASCII text.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return text.mid(begin, end - begin);
}

bool hasLineBreak(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n');
}

} // namespace MimeText

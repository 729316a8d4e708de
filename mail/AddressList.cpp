/*
 * Turns the text of a recipient field into checked ASCII addresses with optional names.
 * parseAddressList makes one pass over the text and collects words in a pending list, since a word
 * can only be judged as a name or an address once a separator, an angle bracket or the end
 * follows. Each candidate then goes through normalizedAddress, which checks the part before the
 * last "@" as a dot-atom and hands the rest to asciiDomain. The first entry that fails stops the
 * pass, and the result then carries that entry and no addresses.
 */
#include "AddressList.h"

#include <QUrl>

namespace {

bool isSeparator(QChar c)
{
    return c == u',' || c == u';' || c == u'\uFF0C' || c == u'\uFF1B';
}

// RFC 5322 3.2.3 atext.
bool isAtext(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    // The range test must come before the narrowing to char: U+0121 would otherwise be cut to 0x21
    // and pass as "!".
    return u < 128 && QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(char(u));
}

bool isDotAtom(QStringView text)
{
    if (text.isEmpty() || text.front() == u'.' || text.back() == u'.' || text.contains(u".."))
        return false;
    for (QChar c : text) {
        if (c != u'.' && !isAtext(c))
            return false;
    }
    return true;
}

bool isDomainLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    for (QChar c : label) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'))
            return false;
    }
    return true;
}

// The domain in ASCII, or empty when it is none. An address literal
// ("[127.0.0.1]") is kept as written.
QByteArray asciiDomain(QStringView domain)
{
    if (domain.startsWith(u'[') && domain.endsWith(u']') && domain.size() > 2) {
        for (QChar c : domain.mid(1, domain.size() - 2)) {
            const char16_t u = c.unicode();
            if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '.' || u == ':'))
                return {};
        }
        return domain.toLatin1();
    }
    QByteArray ace;
    bool ascii = true;
    for (QChar c : domain)
        ascii = ascii && c.unicode() < 128;
    // Only a domain with a character outside ASCII goes through the IDN conversion; a plain one
    // keeps its spelling, letter case included.
    if (ascii)
        ace = domain.toLatin1();
    else
        ace = QUrl::toAce(domain.toString());
    if (ace.isEmpty() || ace.size() > 253)
        return {};
    const QString text = QString::fromLatin1(ace);
    // Empty labels fail too, so "x..com" and "x.com." are refused, while a single label such as
    // "localhost" passes.
    for (QStringView label : QStringView(text).split(u'.')) {
        if (!isDomainLabel(label))
            return {};
    }
    return ace;
}

// A piece of the field not yet assigned to an entry; the range is half-open, and offsets rather
// than copies let a name be cut from the text with its inner spacing intact.
struct Word
{
    qsizetype begin, end; // in the text, quotes included
    bool quoted;
};

QString unquoted(QStringView word)
{
    QString out;
    for (qsizetype i = 1; i + 1 < word.size(); ++i) {
        // A backslash yields the character after it, but never the closing quote: the bound keeps
        // i + 1 inside the quotes.
        if (word[i] == u'\\' && i + 2 < word.size())
            ++i;
        out += word[i];
    }
    return out;
}

} // namespace

QByteArray normalizedAddress(QStringView text)
{
    const qsizetype at = text.lastIndexOf(u'@');
    // Covers both a missing "@" (-1) and an empty local part (0).
    if (at <= 0 || at == text.size() - 1 || text.size() > 254)
        return {};
    const QStringView local = text.left(at);
    if (local.size() > 64 || !isDotAtom(local))
        return {};
    const QByteArray domain = asciiDomain(text.mid(at + 1));
    if (domain.isEmpty())
        return {};
    // Latin-1 loses nothing here, as isDotAtom let only ASCII through.
    return local.toLatin1() + '@' + domain;
}

AddressList parseAddressList(QStringView text)
{
    AddressList result;
    QList<Word> pending;
    const qsizetype n = text.size();

    auto wordText = [&](const Word& w) { return text.mid(w.begin, w.end - w.begin); };
    // Bare words before a separator, an angle address or the end: each must be an address.
    auto takeBare = [&](qsizetype count) {
        for (qsizetype k = 0; k < count && result.ok(); ++k) {
            const QStringView word = wordText(pending[k]);
            // A quoted word can only be a name, so without an angle address after it the entry is
            // malformed.
            const QByteArray address = pending[k].quoted ? QByteArray() : normalizedAddress(word);
            if (address.isEmpty())
                result.malformed = word.toString();
            else
                result.addresses.append({QString(), address});
        }
        pending.remove(0, std::min(count, pending.size()));
    };

    qsizetype i = 0;
    while (i < n && result.ok()) {
        const QChar c = text[i];
        if (isSeparator(c)) {
            takeBare(pending.size());
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            // An escape is skipped as a pair, so \" does not end the word; a trailing backslash
            // moves j past n, which counts as unterminated.
            while (j < n && text[j] != u'"')
                j += text[j] == u'\\' ? 2 : 1;
            if (j >= n) {
                result.malformed = text.mid(i).trimmed().toString();
                break;
            }
            pending.append({i, j + 1, true});
            i = j + 1;
        } else if (c == u'<') {
            const qsizetype close = text.indexOf(u'>', i);
            // The name is what follows the last bare address among the words before.
            qsizetype nameFrom = 0;
            for (qsizetype k = 0; k < pending.size(); ++k) {
                if (!pending[k].quoted && wordText(pending[k]).contains(u'@'))
                    nameFrom = k + 1;
            }
            // Taken before takeBare removes words, because nameFrom indexes the list as it stands
            // now.
            const qsizetype entryBegin = nameFrom < pending.size() ? pending[nameFrom].begin : i;
            if (close < 0) {
                takeBare(nameFrom);
                if (result.ok())
                    result.malformed = text.mid(entryBegin).trimmed().toString();
                break;
            }
            takeBare(nameFrom);
            if (!result.ok())
                break;
            QString name;
            // A lone quoted word loses its quotes and escapes; several words are copied as typed,
            // from the first to the last.
            if (pending.size() == 1 && pending[0].quoted)
                name = unquoted(wordText(pending[0]));
            else if (!pending.isEmpty())
                name = text.mid(pending.first().begin, pending.last().end - pending.first().begin).toString();
            const QByteArray address = normalizedAddress(text.mid(i + 1, close - i - 1).trimmed());
            if (address.isEmpty()) {
                result.malformed = text.mid(entryBegin, close + 1 - entryBegin).toString();
                break;
            }
            result.addresses.append({name, address});
            pending.clear();
            i = close + 1;
        } else {
            qsizetype j = i;
            while (j < n && !text[j].isSpace() && !isSeparator(text[j]) && text[j] != u'<' && text[j] != u'"')
                ++j;
            pending.append({i, j, false});
            i = j;
        }
    }
    if (result.ok())
        takeBare(pending.size());
    // Callers get either the full list or the malformed entry, not the addresses read before the
    // failure.
    if (!result.ok())
        result.addresses.clear();
    return result;
}

#include "ProfileFile.h"

#include "LineFile.h"

namespace {

constexpr qsizetype MaxValueBytes = 2047;

bool sectionName(const QByteArray& line, QByteArray* name)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('['))
        return false;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return false;
    *name = trimmed.mid(1, close - 1).trimmed();
    return true;
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

ProfileFile::ProfileFile(const QByteArray& bytes)
{
    // A UTF-8 byte-order mark, which an editor may put in front of the first
    // section, is no part of it; the file is written back without one.
    static const QByteArray Bom("\xEF\xBB\xBF");
    m_lines = splitLines(bytes.startsWith(Bom) ? bytes.mid(Bom.size()) : bytes);
}

qsizetype ProfileFile::findSection(const QByteArray& section) const
{
    QByteArray name;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (sectionName(m_lines[i], &name) && sameName(name, section.trimmed()))
            return i;
    }
    return -1;
}

qsizetype ProfileFile::sectionEnd(qsizetype sectionLine) const
{
    QByteArray name;
    qsizetype i = sectionLine + 1;
    while (i < m_lines.size() && !sectionName(m_lines[i], &name))
        ++i;
    return i;
}

qsizetype ProfileFile::findKey(qsizetype sectionLine, const QByteArray& key) const
{
    const qsizetype end = sectionEnd(sectionLine);
    for (qsizetype i = sectionLine + 1; i < end; ++i) {
        const qsizetype eq = m_lines[i].indexOf('=');
        if (eq > 0 && sameName(m_lines[i].left(eq).trimmed(), key.trimmed()))
            return i;
    }
    return -1;
}

QByteArray ProfileFile::readString(const QByteArray& section, const QByteArray& key, const QByteArray& fallback) const
{
    const qsizetype sectionLine = findSection(section);
    if (sectionLine < 0)
        return fallback;
    const qsizetype keyLine = findKey(sectionLine, key);
    if (keyLine < 0)
        return fallback;
    const QByteArray& line = m_lines[keyLine];
    QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(MaxValueBytes);
}

bool parseProfileInteger(const QByteArray& raw, int* result)
{
    const QByteArray value = raw.trimmed();
    bool ok = false;
    qlonglong number = 0;
    if (value.startsWith("0x") || value.startsWith("0X")) {
        const QByteArray digits = value.mid(2);
        // toLongLong would accept a sign or blanks after the prefix.
        if (digits.isEmpty() || digits.front() == '+' || digits.front() == '-')
            return false;
        number = digits.toLongLong(&ok, 16);
        // A full 32-bit pattern such as 0xFFFFFFFF reads as a negative number.
        if (ok && number > 0xFFFFFFFFLL)
            ok = false;
        if (ok && number > 0x7FFFFFFFLL)
            number -= 0x100000000LL;
    } else {
        number = value.toLongLong(&ok, 10);
        if (ok && (number < INT32_MIN || number > INT32_MAX))
            ok = false;
    }
    if (ok)
        *result = static_cast<int>(number);
    return ok;
}

int ProfileFile::readInteger(const QByteArray& section, const QByteArray& key, int fallback) const
{
    int number = 0;
    return parseProfileInteger(readString(section, key, QByteArray()), &number) ? number : fallback;
}

void ProfileFile::writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    const QByteArray line = key + '=' + value;
    qsizetype sectionLine = findSection(section);
    if (sectionLine < 0) {
        m_lines.append('[' + section + ']');
        m_lines.append(line);
        return;
    }
    const qsizetype keyLine = findKey(sectionLine, key);
    if (keyLine >= 0) {
        m_lines[keyLine] = line;
        return;
    }
    // After the section's last non-blank line, so that a blank line that
    // separates it from the next section stays where it is.
    qsizetype insertAt = sectionEnd(sectionLine);
    while (insertAt > sectionLine + 1 && m_lines[insertAt - 1].trimmed().isEmpty())
        --insertAt;
    m_lines.insert(insertAt, line);
}

QByteArray ProfileFile::bytes() const
{
    return joinLines(m_lines);
}

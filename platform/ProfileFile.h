#pragma once

#include <QByteArray>
#include <QList>

// An INI (profile) file held in memory, with the rules of the classic profile
// functions: section and key names match without regard to case, a write
// replaces the line of its key or adds one at the end of its section (the
// section is added at the end of the file when missing), and every other line
// stays byte for byte as it was. Values are GBK bytes.
class ProfileFile
{
public:
    ProfileFile() = default;
    // A UTF-8 byte-order mark at the start is dropped.
    explicit ProfileFile(const QByteArray& bytes);

    // The value of the key: blanks around it removed, one pair of matching
    // quotes around it removed, cut to its first 2047 bytes. `fallback` when
    // the section or key is missing.
    QByteArray readString(const QByteArray& section, const QByteArray& key, const QByteArray& fallback) const;
    // The value read as a 32-bit integer: decimal with an optional sign, or
    // hexadecimal after "0x"/"0X". `fallback` when missing or not a number.
    int readInteger(const QByteArray& section, const QByteArray& key, int fallback) const;

    void writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value);

    // The file's content, every line ended by CR LF.
    QByteArray bytes() const;

private:
    qsizetype findSection(const QByteArray& section) const;
    qsizetype sectionEnd(qsizetype sectionLine) const;
    qsizetype findKey(qsizetype sectionLine, const QByteArray& key) const;

    QList<QByteArray> m_lines;
};

// Parses a whole value as a 32-bit integer by the rules of readInteger.
bool parseProfileInteger(const QByteArray& value, int* result);

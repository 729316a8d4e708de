// The profile (INI) reader and writer, platform/ProfileFile, on any bytes.
//
// Input: the file's bytes, then NUL-separated a section, a key and a value to
// write into it.
//
// Properties: reading keeps every line (only the line ends become CR LF, and a
// UTF-8 byte-order mark at the start goes);
// writing a key changes exactly one line, adds one to its section, or adds the
// section and the line at the end, and leaves every other line byte for byte;
// a plain value written reads back as itself, also as a number when it is one.

#include "FuzzSupport.h"

#include "platform/LineFile.h"
#include "platform/ProfileFile.h"

namespace {

// A fallback no line of a file can hold as a value.
const QByteArray Fallback("\x01no value\n");

bool hasLineBreak(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n');
}

// Names and values that the file's own syntax can hold unchanged: one line, no
// blanks at the ends, a key that neither holds "=" nor looks like a section
// header, a section name without "]", a value without a pair of quotes around
// it and within the 2047 bytes a value is read to.
bool plainInput(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    if (section.trimmed().isEmpty() || section.contains(']'))
        return false;
    if (key.trimmed().isEmpty() || key != key.trimmed() || key.contains('=') || key.startsWith('['))
        return false;
    if (value != value.trimmed() || value.size() > 2047)
        return false;
    const bool quoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return !quoted;
}

// True when `after` is `before` with one line changed to `line`, one line
// `line` inserted, or the lines "[section]" and `line` added at the end.
bool oneLineWritten(const QList<QByteArray>& before, const QList<QByteArray>& after, const QByteArray& section,
                    const QByteArray& line)
{
    if (after.size() == before.size()) {
        int changed = 0;
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (after[i] != before[i]) {
                if (after[i] != line)
                    return false;
                ++changed;
            }
        }
        return changed <= 1;
    }
    if (after.size() == before.size() + 1) {
        for (qsizetype i = 0; i < after.size(); ++i) {
            if (after[i] == line) {
                QList<QByteArray> without = after;
                without.removeAt(i);
                if (without == before)
                    return true;
            }
        }
        return false;
    }
    return after.size() == before.size() + 2 && after.mid(0, before.size()) == before &&
           after[before.size()] == '[' + section + ']' && after.back() == line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = fuzzParts(fuzzBytes(data, size), 4);
    const QByteArray& bytes = parts[0];
    const QByteArray& section = parts[1];
    const QByteArray& key = parts[2];
    const QByteArray& value = parts[3];

    ProfileFile file(bytes);
    // A UTF-8 byte-order mark at the start is dropped.
    const QList<QByteArray> before = splitLines(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    FUZZ_CHECK(file.bytes() == joinLines(before));
    FUZZ_CHECK(ProfileFile(file.bytes()).bytes() == file.bytes());

    const QByteArray read = file.readString(section, key, Fallback);
    FUZZ_CHECK(read == Fallback || read.size() <= 2047);
    int number = 0;
    if (parseProfileInteger(read, &number)) {
        int again = 0;
        FUZZ_CHECK(parseProfileInteger(QByteArray::number(number), &again) && again == number);
    }
    (void)file.readInteger(section, key, 7);

    if (!plainInput(section, key, value))
        return 0;
    file.writeString(section, key, value);
    FUZZ_CHECK(oneLineWritten(before, splitLines(file.bytes()), section, key + '=' + value));
    FUZZ_CHECK(file.readString(section, key, Fallback) == value);
    if (parseProfileInteger(value, &number))
        FUZZ_CHECK(file.readInteger(section, key, ~number) == number);
    // The written file reads the same from its bytes.
    FUZZ_CHECK(ProfileFile(file.bytes()).readString(section, key, Fallback) == value);
    return 0;
}

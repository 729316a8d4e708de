#include "LineFile.h"

QList<QByteArray> splitLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            // A last line that ends in a lone CR lost its LF when the file was
            // cut: the CR ends the line and is not part of it.
            qsizetype lastEnd = bytes.size();
            while (lastEnd > start && bytes.at(lastEnd - 1) == '\r')
                --lastEnd;
            lines.append(bytes.mid(start, lastEnd - start));
            break;
        }
        // CR LF, and the CR CR LF that a text-mode write of CR LF lines gives.
        qsizetype lineEnd = end;
        while (lineEnd > start && bytes.at(lineEnd - 1) == '\r')
            --lineEnd;
        lines.append(bytes.mid(start, lineEnd - start));
        start = end + 1;
    }
    return lines;
}

QByteArray joinLines(const QList<QByteArray>& lines)
{
    qsizetype size = 0;
    for (const QByteArray& line : lines)
        size += line.size() + 2;
    QByteArray bytes;
    bytes.reserve(size);
    for (const QByteArray& line : lines) {
        bytes.append(line);
        bytes.append("\r\n", 2);
    }
    return bytes;
}

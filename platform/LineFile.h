#pragma once

#include <QByteArray>
#include <QList>

// Line-list files: every line ends with CR LF, the last one too; an empty list
// is an empty file. Reading also accepts LF-only line ends and a last line
// without an end or ended by a CR alone.
QList<QByteArray> splitLines(const QByteArray& bytes);
QByteArray joinLines(const QList<QByteArray>& lines);

#pragma once

#include <QByteArray>
#include <QList>

// Line-list files: every line ends with CR LF, the last one too; an empty list
// is an empty file. Reading also accepts LF-only and CR CR LF line ends (every
// CR before the LF ends the line) and a last line without an end or ended by
// CRs alone.
QList<QByteArray> splitLines(const QByteArray& bytes);
QByteArray joinLines(const QList<QByteArray>& lines);

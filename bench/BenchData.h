#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Task lines as a user's lists hold them: GBK text, realistic subjects, a mix
// of frequencies, none due at the benchmark's minute.
QList<QByteArray> benchPendingLines(int count);
QList<QByteArray> benchCompletedLines(int count);
// Writes the two list files of `count` lines each into `folder`.
void writeBenchLists(const QString& folder, int count);

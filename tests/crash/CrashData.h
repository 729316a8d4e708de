#pragma once

#include "store/TaskEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The content of version `v` of every data file that the crash test writes.
// Every file carries its version, and each is large enough that writing it
// takes a while, so that kills fall in the middle of writes.
namespace CrashData {

constexpr int BodyNumber = 1;

QList<QByteArray> pendingLines(int v);
QList<QByteArray> completedLines(int v);
TaskBody body(int v);

// The settings fields of version `v`.
QByteArray fromName(int v);
QByteArray password(int v);
int taskCounter(int v);

// Lines of another section that the settings file holds from the start and
// must keep through every save: long, odd and many.
QByteArray foreignSection();

// The data files in the order in which one round writes them.
QStringList fileOrder();

// The helper's work: loads the folder as the program does, then saves
// version `first`, `first` + 1, ... through the real stores and the real
// disk, until killed (or after one round when `once`). Before each round it
// writes "saving N\n" to `announceFd`, unbuffered. Returns 0 after one round,
// 1 when the folder did not load cleanly or a save failed.
int runSaves(const QString& folder, const QString& keyFile, int first, bool once, int announceFd);

} // namespace CrashData

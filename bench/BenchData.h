#pragma once

#include "platform/Autostart.h"
#include "platform/DataFiles.h"
#include "platform/PowerOff.h"
#include "platform/SecretBox.h"
#include "platform/WriteBehind.h"
#include "store/RunLedger.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Task lines as a user's lists hold them: GBK text, realistic subjects, a mix
// of frequencies, none due at the benchmark's minute.
QList<QByteArray> benchPendingLines(int count);
QList<QByteArray> benchCompletedLines(int count);
// Writes the two list files of `count` lines each into `folder`.
void writeBenchLists(const QString& folder, int count);

class NoAutostart : public Autostart
{
public:
    void write(bool) override {}
};

class NoPowerOff : public PowerOff
{
public:
    void powerOff() override {}
};

// The stores of the program folder `folder` as the program has them: the
// saves after a run are written behind, on a thread of their own.
struct BenchStores
{
    explicit BenchStores(const QString& folder);

    DiskFiles disk;
    WriteBehind files{disk};
    const SecretBox secrets;
    NoAutostart autostart;
    SettingsStore settings;
    TaskStore tasks;
    RunLedger ledger;
};

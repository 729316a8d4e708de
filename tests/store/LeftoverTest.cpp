#include "StoreFixture.h"

#include "store/DataFolder.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using LeftoverTest = StoreTest;

// The number of a process that has ended.
qint64 endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(LeftoverTest, StartRemovesOnlyTheTemporaryFilesOfOurDataFilesWhoseWriterIsGone)
{
    const QString ended = QString::number(endedProcess());
    const QString self = QString::number(::getpid());
    const QString running = QString::number(::getppid());
    const struct
    {
        QString name;
        bool folder;
        bool removed;
    } rows[] = {
        {".Vorlanttask.ini.tmp-" + ended + "-AbC123", false, true},
        {".Havingtask.ini.tmp-" + self + "-xyz789", false, true},
        {".Task12.ini.tmp-" + ended + "-q1w2e3", false, true},
        {".Vorlantis.vlt.tmp-" + ended + "-000000", false, true},
        {".Vorlanttask.ini.tmp-" + running + "-AbC123", false, false}, // another copy may be writing it now
        {".notes.txt.tmp-" + ended + "-AbC123", false, false},
        {".Task.ini.tmp-" + ended + "-AbC123", false, false},
        {".Vorlanttask.ini.tmp-" + ended + "-AbC12", false, false},
        {".Vorlanttask.ini.tmp-x" + ended + "-AbC123", false, false},
        {"Vorlanttask.ini.tmp-" + ended + "-AbC123", false, false},
        {"Vorlanttask.ini.AbC123", false, false},
        {"Task3.ini.backup", false, false},
        {".Task7.ini.tmp-" + ended + "-Folder", true, false},
    };
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    copyFixture(QStringLiteral("Vorlantis.vlt"));
    QStringList expectRemoved;
    for (const auto& row : rows) {
        if (row.folder)
            QDir(folder.path()).mkdir(row.name);
        else
            writeBytes(path(row.name), "half written");
        if (row.removed)
            expectRemoved.append(row.name);
    }
    expectRemoved.sort();
    QStringList removed = removeLeftoverTempFiles(files, folder.path());
    removed.sort();
    EXPECT_EQ(removed, expectRemoved);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(path(row.name)), !row.removed);
    }
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), fixture(QStringLiteral("store/Vorlanttask.ini")));
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlantis.vlt"))), fixture(QStringLiteral("store/Vorlantis.vlt")));
}

} // namespace

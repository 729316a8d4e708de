#include "TestFiles.h"

#include "platform/AppError.h"
#include "platform/DataFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(DiskFiles, RemovingManyFilesDeletesExactlyThoseThatAreThere)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    QStringList paths;
    for (int i = 0; i < 300; ++i) {
        const QString path = dir.filePath(QStringLiteral("Task%1.ini").arg(i));
        if (i % 2 == 0)
            writeBytes(path, "x\r\n");
        if (i < 200)
            paths.append(path); // half of them missing
    }
    DiskFiles disk;
    for (const QStringList& batch : {paths.mid(0, 10), paths.mid(10)}) {
        SCOPED_TRACE(batch.size());
        disk.removeEach(batch);
        for (const QString& path : batch)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    // The files not named stay.
    EXPECT_EQ(dir.entryList(QDir::Files).size(), 50);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Task200.ini"))));
}

TEST(DiskFiles, WritingOneContentToManyFilesWritesEachWholeAndLeavesNoTemporary)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    QStringList paths;
    for (int i = 0; i < 200; ++i) {
        const QString path = dir.filePath(QStringLiteral("Task%1.ini").arg(i));
        if (i % 3 == 0)
            writeBytes(path, "old\r\n"); // some are there already
        paths.append(path);
    }
    DiskFiles disk;
    for (const QStringList& batch : {paths.mid(0, 10), paths.mid(10)}) {
        SCOPED_TRACE(batch.size());
        disk.replaceEach(batch, "to@example.com\r\n\r\n\r\ntext\r\n");
        for (const QString& path : batch)
            EXPECT_EQ(readBytes(path), "to@example.com\r\n\r\n\r\ntext\r\n") << path.toStdString();
    }
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden).size(), 200);
    // A file that cannot be written stops it with its name.
    dir.mkdir(QStringLiteral("Task500.ini"));
    QStringList blocked = paths;
    blocked.append(dir.filePath(QStringLiteral("Task500.ini")));
    try {
        disk.replaceEach(blocked, "x");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("Task500.ini"))) << e.text().toStdString();
    }
}

} // namespace

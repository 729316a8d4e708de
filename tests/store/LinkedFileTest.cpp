#include "DailyReminder.h"
#include "StoreFixture.h"

#include <QFile>
#include <QFileInfo>

namespace {

using LinkedFileTest = StoreTest;

TEST_F(LinkedFileTest, ReadOnlyDataFilesAreRefusedNotReplaced)
{
    load();
    tasks.AddTask(dailyReminder("08:00", "a"), {"a@example.com", "", "", {}});
    const QString names[] = {QStringLiteral("Vorlantis.vlt"), QStringLiteral("Vorlanttask.ini"),
                             QStringLiteral("Havingtask.ini"), QStringLiteral("Task0.ini")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray before = readBytes(path(name));
        ASSERT_TRUE(QFile::setPermissions(path(name), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QFile::Permissions readOnly = QFile::permissions(path(name));
        try {
            if (name == QStringLiteral("Task0.ini"))
                tasks.ReplaceTask(0, dailyReminder("09:00", "b"), {"b@example.com", "", "", {}});
            else
                tasks.SaveAll();
            ADD_FAILURE() << "the read-only file was written";
        } catch (const AppError& e) {
            EXPECT_EQ(e.problem(), Problem::NoWritePermission);
            EXPECT_EQ(e.file(), path(name));
        }
        EXPECT_EQ(readBytes(path(name)), before);
        EXPECT_EQ(QFile::permissions(path(name)), readOnly);
        ASSERT_TRUE(QFile::setPermissions(path(name), QFile::ReadOwner | QFile::WriteOwner));
    }
    EXPECT_EQ(filesInFolder().filter(QStringLiteral(".tmp-")), QStringList()) << "a temporary file was left";
}

TEST_F(LinkedFileTest, LinkedDataFilesAreWrittenThroughTheirLinks)
{
    QTemporaryDir elsewhere;
    const QString real = QDir(elsewhere.path()).filePath(QStringLiteral("tasks.ini"));
    const QString middle = QDir(elsewhere.path()).filePath(QStringLiteral("middle.ini"));
    const QString settingsReal = QDir(elsewhere.path()).filePath(QStringLiteral("settings.vlt"));
    writeBytes(real, "");
    // The pending list through two links (one relative), the settings file
    // through a link whose file does not exist yet.
    ASSERT_TRUE(QFile::link(real, middle));
    ASSERT_EQ(::symlink(qPrintable(QDir(folder.path()).relativeFilePath(middle)), qPrintable(path("Vorlanttask.ini"))),
              0);
    ASSERT_TRUE(QFile::link(settingsReal, path(QStringLiteral("Vorlantis.vlt"))));
    load();
    tasks.AddTask(dailyReminder("08:00", "linked"), {});

    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Vorlanttask.ini"))).isSymLink());
    EXPECT_TRUE(QFileInfo(middle).isSymLink());
    EXPECT_EQ(readBytes(real), tasks.pending().line(0) + "\r\n");
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Vorlantis.vlt"))).isSymLink());
    EXPECT_TRUE(readBytes(settingsReal).contains("taskco=1\r\n"));

    // A read-only file behind a link is refused too.
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner));
    EXPECT_THROW(tasks.AddTask(dailyReminder("09:00", "refused"), {}), AppError);
    EXPECT_EQ(tasks.pending().size(), 1);
    QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

#include "store/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

TEST(DataFolder, ChosenOrBesideTheProgramOrTheUsersFolder)
{
    QTemporaryDir root;
    const QDir dir(root.path());
    const QString user = dir.filePath(QStringLiteral("home/.local/share/Vorlantis"));
    for (const char* name : {"empty", "lists", "settings", "other"})
        dir.mkdir(QLatin1String(name));
    QFile(dir.filePath(QStringLiteral("lists/Havingtask.ini"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("settings/Vorlantis.vlt"))).open(QIODevice::WriteOnly);
    // Another program's files do not make a data folder.
    QFile(dir.filePath(QStringLiteral("other/Task1.ini"))).open(QIODevice::WriteOnly);
    QFile::setPermissions(dir.filePath(QStringLiteral("other")), QFile::ReadOwner | QFile::ExeOwner);

    struct Row
    {
        const char* name;
        QString programFolder;
        QString chosen;
        QString expected;
    };
    const Row rows[] = {
        {"a folder the user may write",
         dir.filePath(QStringLiteral("empty")),
         {},
         dir.filePath(QStringLiteral("empty"))},
        {"a folder holding the lists",
         dir.filePath(QStringLiteral("lists")),
         {},
         dir.filePath(QStringLiteral("lists"))},
        {"a folder holding the settings",
         dir.filePath(QStringLiteral("settings")),
         {},
         dir.filePath(QStringLiteral("settings"))},
        {"the system's program folder", QStringLiteral("/usr/bin"), {}, user},
        {"another system folder", QStringLiteral("/opt/vorlantis/bin"), {}, user},
        {"a folder that is gone", dir.filePath(QStringLiteral("gone")), {}, user},
        {"chosen, over a folder with data", dir.filePath(QStringLiteral("lists")),
         dir.filePath(QStringLiteral("mine/../chosen")), dir.filePath(QStringLiteral("chosen"))},
        {"chosen, relative", QStringLiteral("/usr/bin"), QStringLiteral("rel"), QDir::current().filePath("rel")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(chooseDataFolder(row.programFolder, row.chosen, user), QDir::cleanPath(row.expected));
    }
    // A read-only folder without data is not the data folder; root may write anywhere.
    if (::geteuid() != 0) {
        EXPECT_EQ(chooseDataFolder(dir.filePath(QStringLiteral("other")), {}, user), user);
    }
    QFile::setPermissions(dir.filePath(QStringLiteral("other")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(DataFolder, MadeOnlyForItsOwner)
{
    QTemporaryDir root;
    const QString folder = QDir(root.path()).filePath(QStringLiteral("share/deeper/Vorlantis"));
    ASSERT_TRUE(makeDataFolder(folder));
    EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                            QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(makeDataFolder(folder)) << "a folder already there";
    QFile(QDir(root.path()).filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    EXPECT_FALSE(makeDataFolder(QDir(root.path()).filePath(QStringLiteral("file/Vorlantis"))));
}

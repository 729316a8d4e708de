#include "DailyReminder.h"
#include "FakeAutostart.h"
#include "FakePrompts.h"
#include "FaultyFiles.h"
#include "TestFiles.h"

#include "platform/LineFile.h"
#include "platform/SecretBox.h"
#include "platform/WriteBehind.h"
#include "store/DataFolder.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The user's steps as the program makes them: the stores over the files
// written behind, which report a failure to a handler rather than throwing.
class UserStepsBehindTest : public ::testing::Test
{
protected:
    UserStepsBehindTest()
    {
        files->setFailureHandler([this](const QString& text) { reported.append(text); });
        settings.LoadSettings();
        tasks.LoadTaskLists();
        // Task 0 pending (it has run once), task 1 run and gone: both completed.
        tasks.AddTask(dailyReminder("08:00", "daily"), {"a@example.com", "", "", {"text"}});
        tasks.AddTask(dailyReminder("09:00", "once"), {"b@example.com", "", "", {}});
        tasks.MoveExecutedToCompleted(tasks.pending().line(0));
        tasks.MoveExecutedToCompleted(tasks.pending().line(1));
        tasks.pending().removeAt(1);
        tasks.SaveAll();
    }
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    QList<QByteArray> linesOf(const QString& name) const { return splitLines(readBytes(path(name))); }
    // What the program does before it hands on a failure: the writer's report
    // comes through the event loop.
    void settle()
    {
        tasks.waitForWrites();
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    FaultyFiles disk;
    std::unique_ptr<WriteBehind> files = std::make_unique<WriteBehind>(disk);
    const SecretBox secrets{keyFolder.filePath(QStringLiteral("secret.key"))};
    FakeAutostart autostart;
    FakePrompts prompts;
    SettingsStore settings{folder.path(), *files, secrets, autostart};
    TaskStore tasks{folder.path(), *files, settings};
    QStringList reported;
};

TEST_F(UserStepsBehindTest, ABodyFileThatCannotBeRemovedIsNamedAndTheClearGoesOn)
{
    // Task 1's body is a folder now: it cannot be deleted, even by root.
    QFile::remove(path(taskBodyName(1)));
    QDir(folder.path()).mkpath(taskBodyName(1) + QStringLiteral("/inside"));
    tasks.completed().append(tasks.completed().line(1), tasks.completed().row(1)); // and a third entry
    tasks.ClearCompleted(prompts);
    EXPECT_TRUE(tasks.completed().isEmpty());
    settle();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(path(taskBodyName(1)))) << reported[0].toStdString();
    EXPECT_TRUE(linesOf(CompletedListName).isEmpty());
    EXPECT_EQ(linesOf(PendingListName), tasks.pending().lines());
    EXPECT_TRUE(QFileInfo::exists(path(taskBodyName(0)))) << "the pending task keeps its body";
    EXPECT_TRUE(QFileInfo(path(taskBodyName(1))).isDir());
}

TEST_F(UserStepsBehindTest, AListThatCannotBeWrittenIsNamedAndNothingOnDiskIsLost)
{
    struct Row
    {
        const char* name;
        QLatin1String failing;
        std::function<void()> step;
    };
    const Row rows[] = {
        {"add", PendingListName,
         [&] {
             tasks.AddTask(dailyReminder("10:00", "new"), {"c@example.com", "", "", {}});
         }},
        {"replace", PendingListName,
         [&] {
             tasks.ReplaceTask(0, dailyReminder("11:00", "changed"), {"d@example.com", "", "", {}});
         }},
        {"delete", PendingListName, [&] { tasks.DeleteSelectedTask(ShownList::Pending, 0, prompts); }},
        {"clear", CompletedListName, [&] { tasks.ClearCompleted(prompts); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reported.clear();
        const QList<QByteArray> onDisk = linesOf(row.failing);
        disk.failing = QStringList{row.failing};
        row.step(); // in memory at once; the failure comes from the writer
        settle();
        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(reported[0].contains(path(row.failing))) << reported[0].toStdString();
        EXPECT_EQ(linesOf(row.failing), onDisk);
        // Every body that a list on disk names is still there.
        EXPECT_TRUE(QFileInfo::exists(path(taskBodyName(0))));
        EXPECT_TRUE(QFileInfo::exists(path(taskBodyName(1))));
    }
    // Once the file can be written, the next save writes what memory holds.
    disk.failing.clear();
    tasks.saveAllLater();
    settle();
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(linesOf(PendingListName), tasks.pending().lines());
    EXPECT_EQ(linesOf(CompletedListName), tasks.completed().lines());
}

TEST_F(UserStepsBehindTest, TheWritesOfEveryStepAreOnDiskOnceTheWriterHasEnded)
{
    tasks.AddTask(dailyReminder("10:00", "new"), {"c@example.com", "", "", {}});
    tasks.ReplaceTask(0, dailyReminder("11:00", "changed"), {"d@example.com", "", "", {"new text"}});
    tasks.DeleteSelectedTask(ShownList::Pending, 1, prompts);
    tasks.ClearCompleted(prompts);
    // The program's exit: the writer is let go of last and writes what waits.
    files.reset();
    EXPECT_TRUE(reported.isEmpty()) << reported.join(u'\n').toStdString();
    EXPECT_EQ(linesOf(PendingListName), tasks.pending().lines());
    EXPECT_TRUE(linesOf(CompletedListName).isEmpty());
    EXPECT_EQ(splitLines(readBytes(path(taskBodyName(0)))), (QList<QByteArray>{"d@example.com", "", "", "new text"}));
    // Task 1 ran and left; the new task 2 was deleted: no line names them.
    EXPECT_FALSE(QFileInfo::exists(path(taskBodyName(1))));
    EXPECT_FALSE(QFileInfo::exists(path(taskBodyName(2))));
}

} // namespace

#include "DailyReminder.h"
#include "StoreFixture.h"

#include "platform/LineFile.h"
#include "store/DataFolder.h"

#include <QDir>
#include <functional>

namespace {

// Every file of the program folder with its bytes.
QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names)
        contents.insert(name, readBytes(QDir(folder).filePath(name)));
    return contents;
}

class SaveAtOnceTest : public StoreTest
{
protected:
    // Two pending tasks (0 daily, 1 one-off that has run once) and two
    // completed entries, all on disk.
    void prepare()
    {
        load();
        tasks.AddTask(dailyReminder("08:00", "daily"), {"a@example.com", "", "", {"text"}});
        tasks.AddTask(dailyReminder("09:00", "other"), {"b@example.com", "", "", {}});
        tasks.MoveExecutedToCompleted(tasks.pending().line(0));
        tasks.MoveExecutedToCompleted(tasks.pending().line(1));
    }
};

TEST_F(SaveAtOnceTest, EveryChangeIsOnDiskWhenItReturns)
{
    prepare();
    struct Row
    {
        const char* name;
        std::function<void()> change;
    };
    const Row rows[] = {
        {"add",
         [&] {
             tasks.AddTask(dailyReminder("10:00", "new"), {"c@example.com", "", "", {}});
         }},
        {"replace",
         [&] {
             tasks.ReplaceTask(0, dailyReminder("11:00", "changed"), {"d@example.com", "", "", {}});
         }},
        {"delete pending", [&] { tasks.DeleteSelectedTask(ShownList::Pending, 1, prompts); }},
        {"delete completed", [&] { tasks.DeleteSelectedTask(ShownList::Completed, 0, prompts); }},
        {"clear", [&] { tasks.ClearCompleted(prompts); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        // A fresh store over the same folder sees exactly what memory holds.
        FaultyFiles otherFiles;
        SettingsStore otherSettings{folder.path(), otherFiles, secrets, autostart};
        TaskStore reread{folder.path(), otherFiles, otherSettings};
        otherSettings.LoadSettings();
        reread.LoadTaskLists();
        EXPECT_EQ(reread.pending().lines(), tasks.pending().lines());
        EXPECT_EQ(reread.completed().lines(), tasks.completed().lines());
        EXPECT_EQ(otherSettings.settings().taskco, settings.settings().taskco);
    }
    // Clearing removed the body of task 1, which no pending line names any more.
    EXPECT_TRUE(files.exists(path(QStringLiteral("Task0.ini"))));
    EXPECT_FALSE(files.exists(path(QStringLiteral("Task1.ini"))));
}

TEST_F(SaveAtOnceTest, AFailedSaveUndoesTheChangeInMemoryAndOnDisk)
{
    struct Row
    {
        const char* name;
        std::function<void(TaskStore&, Prompts&)> change;
        const char* list; // the list the change writes; the other one is left alone
    };
    const Row changes[] = {
        {"add",
         [](TaskStore& t, Prompts&) {
             t.AddTask(dailyReminder("10:00", "new"), {"c@example.com", "", "", {}});
         },
         "Vorlanttask.ini"},
        {"replace",
         [](TaskStore& t, Prompts&) {
             t.ReplaceTask(0, dailyReminder("11:00", "changed"), {"x", "", "", {}});
         },
         "Vorlanttask.ini"},
        {"delete pending", [](TaskStore& t, Prompts& p) { t.DeleteSelectedTask(ShownList::Pending, 1, p); },
         "Vorlanttask.ini"},
        {"delete completed", [](TaskStore& t, Prompts& p) { t.DeleteSelectedTask(ShownList::Completed, 1, p); },
         "Havingtask.ini"},
        {"clear", [](TaskStore& t, Prompts& p) { t.ClearCompleted(p); }, "Havingtask.ini"},
    };
    for (const Row& change : changes) {
        // The list file fails, or the list is written and the settings file fails.
        for (const QString& failing : {QString::fromLatin1(change.list), QStringLiteral("Vorlantis.vlt")}) {
            SCOPED_TRACE(std::string(change.name) + " with " + failing.toStdString());
            QTemporaryDir dir;
            FaultyFiles disk;
            FakePrompts answers;
            SettingsStore s{dir.path(), disk, secrets, autostart};
            TaskStore t{dir.path(), disk, s};
            s.LoadSettings();
            t.LoadTaskLists();
            t.AddTask(dailyReminder("08:00", "daily"), {"a@example.com", "", "", {"text"}});
            t.AddTask(dailyReminder("09:00", "other"), {"b@example.com", "", "", {}});
            t.MoveExecutedToCompleted(t.pending().line(0));
            t.MoveExecutedToCompleted(t.pending().line(1));
            const QMap<QString, QByteArray> before = folderContents(dir.path());
            const QList<QByteArray> pendingBefore = t.pending().lines();
            const QList<QByteArray> completedBefore = t.completed().lines();
            const int counterBefore = s.settings().taskco;

            disk.failing = QStringList{failing};
            try {
                change.change(t, answers);
                ADD_FAILURE() << "the change reported success";
            } catch (const AppError& e) {
                EXPECT_TRUE(e.text().contains(failing)) << e.text().toStdString();
            }
            EXPECT_EQ(t.pending().lines(), pendingBefore);
            EXPECT_EQ(t.completed().lines(), completedBefore);
            EXPECT_EQ(s.settings().taskco, counterBefore);
            EXPECT_EQ(folderContents(dir.path()), before) << "the files differ from before the change";
        }
    }
}

TEST_F(SaveAtOnceTest, ABodyFileGoesOnlyAfterTheListWithoutItIsOnDisk)
{
    // Killed at any moment, the folder then holds the old list with the body
    // file, or the new list with or without it: never a line without its body.
    prepare();
    tasks.pending().removeAt(1); // task 1 ran once and left the pending list
    tasks.SaveAll();
    files.operations.clear();
    tasks.ClearCompleted(prompts);
    EXPECT_EQ(files.operations,
              (QStringList{QStringLiteral("write Havingtask.ini"), QStringLiteral("write Vorlantis.vlt"),
                           QStringLiteral("remove Task1.ini")}));

    files.operations.clear();
    tasks.DeleteSelectedTask(ShownList::Pending, 0, prompts);
    EXPECT_EQ(files.operations,
              (QStringList{QStringLiteral("write Vorlanttask.ini"), QStringLiteral("write Vorlantis.vlt"),
                           QStringLiteral("remove Task0.ini")}));
}

TEST_F(SaveAtOnceTest, AddTwiceOverAFailingSaveGivesOneTask)
{
    load();
    files.failing = QStringList{QStringLiteral("Vorlantis.vlt")};
    EXPECT_THROW(tasks.AddTask(dailyReminder("08:00", "mail"), {"to@example.com", "", "", {}}), AppError);
    EXPECT_EQ(tasks.pending().size(), 0);
    files.failing.clear();
    const int number = tasks.AddTask(dailyReminder("08:00", "mail"), {"to@example.com", "", "", {}});
    EXPECT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(splitLines(readBytes(path(QStringLiteral("Vorlanttask.ini")))).size(), 1);
    EXPECT_EQ(filesInFolder(), (QStringList{QStringLiteral("Havingtask.ini"), taskBodyName(number),
                                            QStringLiteral("Vorlantis.vlt"), QStringLiteral("Vorlanttask.ini")}));
}

TEST_F(SaveAtOnceTest, AListThatCouldNotBeReadRefusesEveryChangeNamingItsFile)
{
    // Folders where the list files should be cannot be read.
    copyFixture(QStringLiteral("Havingtask.ini"));
    QDir(folder.path()).mkdir(QStringLiteral("Vorlanttask.ini"));
    load();
    ASSERT_EQ(loadErrors.size(), 1);
    try {
        tasks.AddTask(dailyReminder("08:00", "lost"), {"to@example.com", "", "", {}});
        ADD_FAILURE() << "AddTask reported success";
    } catch (const AppError& e) {
        EXPECT_EQ(e.problem(), Problem::ListLeftUnread);
        EXPECT_EQ(e.file(), path(QStringLiteral("Vorlanttask.ini")));
    }
    EXPECT_EQ(tasks.pending().size(), 0);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("Havingtask.ini")}) << "nothing is written";

    // The other way round: a run recorded in an unreadable completed list says so.
    QTemporaryDir other;
    FaultyFiles disk;
    SettingsStore s{other.path(), disk, secrets, autostart};
    TaskStore t{other.path(), disk, s};
    QDir(other.path()).mkdir(QStringLiteral("Havingtask.ini"));
    s.LoadSettings();
    t.LoadTaskLists();
    t.AddTask(dailyReminder("08:00", "runs"), {});
    for (const auto& change : std::initializer_list<std::function<void()>>{
             [&] { t.MoveExecutedToCompleted(t.pending().line(0)); },
             [&] { t.ClearCompleted(prompts); },
         }) {
        try {
            change();
            ADD_FAILURE() << "the change reported success";
        } catch (const AppError& e) {
            EXPECT_EQ(e.problem(), Problem::ListLeftUnread);
            EXPECT_EQ(e.file(), QDir(other.path()).filePath("Havingtask.ini"));
        }
    }
}

} // namespace

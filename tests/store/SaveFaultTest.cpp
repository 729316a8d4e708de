#include "DailyReminder.h"
#include "FailingCalls.h"
#include "FakeAutostart.h"
#include "TestFiles.h"

#include "platform/AppError.h"
#include "platform/LineFile.h"
#include "platform/SecretBox.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"
#include "store/Words.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Real stores over the real DiskFiles, whose system calls fail where a test says.
class SaveFaultTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    QStringList filesInFolder() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> bytes;
        for (const QString& name : filesInFolder())
            bytes.insert(name, readBytes(path(name)));
        return bytes;
    }

    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    FailingCalls calls;
    DiskFiles files{&calls};
    SecretBox secrets{keyFolder.filePath(QStringLiteral("secret.key"))};
    FakeAutostart autostart;
    SettingsStore settings{folder.path(), files, secrets, autostart};
    TaskStore tasks{folder.path(), files, settings};
};

TEST_F(SaveFaultTest, AFailedStepKeepsTheOldFileLeavesNoTemporaryAndTheNextSaveWorks)
{
    const struct
    {
        const char* name;
        FileStep step;
        bool persistent;
        Problem problem; // what the user is told, by the step's error number
    } rows[] = {
        {"open once", FileStep::Open, false, Problem::NoWritePermission},
        {"open always", FileStep::Open, true, Problem::NoWritePermission},
        {"write once", FileStep::Write, false, Problem::DiskFull},
        {"write always", FileStep::Write, true, Problem::DiskFull},
        {"flush once", FileStep::Flush, false, Problem::CannotWrite},
        {"flush always", FileStep::Flush, true, Problem::CannotWrite},
        {"close once", FileStep::Close, false, Problem::CannotWrite},
        {"close always", FileStep::Close, true, Problem::CannotWrite},
        {"rename once", FileStep::Rename, false, Problem::NoWritePermission},
        {"rename always", FileStep::Rename, true, Problem::NoWritePermission},
    };
    // Each save changes every file it writes; SaveAll writes the three files
    // in this order, and ReplaceTask writes the body before it.
    const QStringList saveAllOrder{"Vorlanttask.ini", "Havingtask.ini", "Vorlantis.vlt"};
    const QStringList targets{"Task0.ini", "Vorlanttask.ini", "Havingtask.ini", "Vorlantis.vlt"};
    int round = 0;
    const auto change = [&] {
        ++round;
        const QByteArray mark = QByteArray::number(round);
        tasks.completed().append("run " + mark, {});
        settings.settings().fromname = gbk(u"张三") + mark;
        settings.settings().password = "pw" + mark;
        return TaskBody{"to" + mark + "@example.com", "", "", {gbk(u"第") + mark}};
    };
    const auto save = [&](const QString& target, const TaskBody& body) {
        if (target == QStringLiteral("Task0.ini"))
            tasks.ReplaceTask(0, dailyReminder("08:00", "r" + QByteArray::number(round)), body);
        else
            tasks.SaveAll();
    };

    settings.LoadSettings();
    tasks.LoadTaskLists();
    tasks.AddTask(dailyReminder("08:00", gbk(u"每日提醒")), {"a@example.com", "", "", {"x"}});

    for (const auto& row : rows) {
        for (const QString& target : targets) {
            SCOPED_TRACE(std::string(row.name) + " " + target.toStdString());
            const QMap<QString, QByteArray> before = snapshot();
            ASSERT_EQ(before.keys(), QStringList({"Havingtask.ini", "Task0.ini", "Vorlantis.vlt", "Vorlanttask.ini"}));
            const TaskBody body = change();
            calls.failAt(row.step, target, row.persistent);
            for (int attempt = 0; attempt < (row.persistent ? 2 : 1); ++attempt) {
                try {
                    save(target, body);
                    ADD_FAILURE() << "the save succeeded";
                } catch (const AppError& e) {
                    EXPECT_EQ(e.problem(), row.problem);
                    EXPECT_EQ(e.file(), path(target));
                }
                const QMap<QString, QByteArray> after = snapshot();
                EXPECT_EQ(after.keys(), before.keys()) << "no temporary file is left";
                EXPECT_EQ(after.value(target), before.value(target)) << "the old file stays byte for byte";
                // The files after the failed one are not written either.
                const qsizetype at = saveAllOrder.indexOf(target);
                for (qsizetype i = at + 1; at >= 0 && i < saveAllOrder.size(); ++i) {
                    EXPECT_EQ(after.value(saveAllOrder[i]), before.value(saveAllOrder[i]))
                        << saveAllOrder[i].toStdString();
                }
                if (target == QStringLiteral("Task0.ini")) {
                    EXPECT_EQ(after, before) << "a failed body write stops the change";
                }
            }
            EXPECT_GE(calls.failures, 1);
            calls.heal();
            calls.failures = 0;

            save(target, body);
            EXPECT_EQ(filesInFolder(), before.keys());
            EXPECT_EQ(readBytes(path(QStringLiteral("Havingtask.ini"))), joinLines(tasks.completed().lines()));
            EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), joinLines(tasks.pending().lines()));
            if (target == QStringLiteral("Task0.ini")) {
                EXPECT_EQ(tasks.ReadTaskBody(0), body);
            }
            SettingsStore reread(folder.path(), files, secrets, autostart);
            EXPECT_TRUE(reread.LoadSettings().isEmpty());
            EXPECT_EQ(reread.settings().fromname, settings.settings().fromname);
            EXPECT_EQ(reread.settings().password, settings.settings().password);
        }
    }
}

} // namespace

#include "DailyReminder.h"
#include "StoreFixture.h"

#include "platform/LineFile.h"
#include "platform/ProfileFile.h"
#include "store/DataFolder.h"

#include <climits>

namespace {

using TaskNumberTest = StoreTest;

QByteArray lineWithNumber(int number, const QByteArray& subject)
{
    return "****-**-**|" + gbk(u"星期**") + "|08:00|" + gbk(u"每天") + "|" + gbk(u"提醒") + "|ON|" +
           QByteArray::number(number) + "|" + subject;
}

TEST_F(TaskNumberTest, NewNumbersAreFreeWhateverTheCounterSays)
{
    struct Row
    {
        const char* name;
        QByteArray taskco;    // the settings file's value; empty: no key
        QList<int> pending;   // numbers the pending lines carry
        QList<int> completed; // numbers the completed lines carry
        QList<int> bodies;    // body files already on disk
        QList<int> expected;  // numbers of two tasks added one after the other
        int counterAfter;
    };
    const Row rows[] = {
        {.name = "fresh folder",
         .taskco = "",
         .pending = {},
         .completed = {},
         .bodies = {},
         .expected = {0, 1},
         .counterAfter = 2},
        {.name = "counter below the lines",
         .taskco = "2",
         .pending = {12, 5},
         .completed = {14},
         .bodies = {},
         .expected = {15, 16},
         .counterAfter = 17},
        {.name = "negative counter",
         .taskco = "-5",
         .pending = {},
         .completed = {},
         .bodies = {},
         .expected = {0, 1},
         .counterAfter = 2},
        {.name = "most negative counter",
         .taskco = "-2147483648",
         .pending = {3},
         .completed = {},
         .bodies = {},
         .expected = {4, 5},
         .counterAfter = 6},
        {.name = "body file where the counter points",
         .taskco = "3",
         .pending = {},
         .completed = {},
         .bodies = {3, 4},
         .expected = {5, 6},
         .counterAfter = 7},
        {.name = "counter just below the top",
         .taskco = "2147483646",
         .pending = {0},
         .completed = {},
         .bodies = {},
         .expected = {2147483646, 1},
         .counterAfter = INT_MAX},
        {.name = "counter at the top",
         .taskco = "2147483647",
         .pending = {0, 2},
         .completed = {1},
         .bodies = {3},
         .expected = {4, 5},
         .counterAfter = INT_MAX},
        {.name = "hexadecimal top",
         .taskco = "0x7FFFFFFF",
         .pending = {},
         .completed = {},
         .bodies = {},
         .expected = {0, 1},
         .counterAfter = INT_MAX},
        {.name = "a line carries the top number",
         .taskco = "5",
         .pending = {INT_MAX},
         .completed = {},
         .bodies = {},
         .expected = {5, 6},
         .counterAfter = 7},
        {.name = "counter that is no number",
         .taskco = "many",
         .pending = {},
         .completed = {},
         .bodies = {0},
         .expected = {1, 2},
         .counterAfter = 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        FaultyFiles disk;
        SettingsStore s{dir.path(), disk, secrets, autostart};
        TaskStore t{dir.path(), disk, s};
        const QDir folderDir(dir.path());
        if (!row.taskco.isEmpty())
            writeBytes(folderDir.filePath("Vorlantis.vlt"), "[smtpconfig]\r\ntaskco=" + row.taskco + "\r\n");
        QList<QByteArray> pending, completed;
        for (int n : row.pending)
            pending.append(lineWithNumber(n, "p"));
        for (int n : row.completed)
            completed.append(lineWithNumber(n, "c"));
        writeBytes(folderDir.filePath("Vorlanttask.ini"), joinLines(pending));
        writeBytes(folderDir.filePath("Havingtask.ini"), joinLines(completed));
        for (int n : row.bodies)
            writeBytes(folderDir.filePath(taskBodyName(n)), "keep\r\n");
        s.LoadSettings();
        ASSERT_TRUE(t.LoadTaskLists().isEmpty());
        EXPECT_GE(s.settings().taskco, 0);

        for (int expected : row.expected) {
            const int number = t.AddTask(dailyReminder("08:00", "new"), {"new@example.com", "", "", {}});
            EXPECT_EQ(number, expected);
            EXPECT_GE(s.settings().taskco, 0) << "the counter wrapped";
        }
        EXPECT_EQ(s.settings().taskco, row.counterAfter);
        EXPECT_EQ(ProfileFile(readBytes(folderDir.filePath("Vorlantis.vlt"))).readInteger("smtpconfig", "taskco", -1),
                  row.counterAfter);
        for (int n : row.bodies)
            EXPECT_EQ(readBytes(folderDir.filePath(taskBodyName(n))), "keep\r\n")
                << "body file " << n << " overwritten";
        // Every new task reads back under its own number.
        SettingsStore s2{dir.path(), disk, secrets, autostart};
        TaskStore t2{dir.path(), disk, s2};
        s2.LoadSettings();
        t2.LoadTaskLists();
        for (int expected : row.expected) {
            const qsizetype i = t2.pending().indexOfNumber(expected);
            ASSERT_GE(i, 0);
            EXPECT_EQ(t2.ReadTaskBody(expected).recipients, "new@example.com");
        }
    }
}

TEST_F(TaskNumberTest, DuplicateNumbersInTheFilesAreToldApartAtLoad)
{
    // Task 3 twice in the pending list (files of an older version), with
    // completed runs under 3; the counter says 4.
    const QByteArray first = lineWithNumber(3, "first");
    const QByteArray second = "2024-05-20|" + gbk(u"星期**") + "|09:30|" + gbk(u"一次") + "|" + gbk(u"邮件") +
                              "|OFF|3|" + gbk(u"第二个|主题");
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), joinLines({first, second, lineWithNumber(3, "third")}));
    writeBytes(path(QStringLiteral("Havingtask.ini")), joinLines({lineWithNumber(3, "ran")}));
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ntaskco=4\r\n");
    writeBytes(path(QStringLiteral("Task3.ini")), "to@example.com\r\n\r\n\r\ntext\r\n");
    load();

    // One notice for all of them, each named with its new number and body file.
    ASSERT_EQ(loadErrors.size(), 1);
    EXPECT_TRUE(loadErrors[0].contains(QStringLiteral("“第二个|主题”：3 → 4（Task3.ini 复制为 Task4.ini）")))
        << loadErrors[0].toStdString();
    EXPECT_TRUE(loadErrors[0].contains(QStringLiteral("“third”：3 → 5"))) << loadErrors[0].toStdString();
    // Only the number field changes; the line keeps every other byte.
    EXPECT_EQ(tasks.pending().line(0), first);
    EXPECT_EQ(tasks.pending().line(1), QByteArray(second).replace("|3|", "|4|"));
    EXPECT_EQ(tasks.pending().row(2).taskNumber, 5);
    EXPECT_EQ(tasks.completed().row(0).taskNumber, 3);
    // Each has its own body file, the copies written before the list that names them.
    EXPECT_EQ(readBytes(path(QStringLiteral("Task4.ini"))), readBytes(path(QStringLiteral("Task3.ini"))));
    EXPECT_EQ(readBytes(path(QStringLiteral("Task5.ini"))), readBytes(path(QStringLiteral("Task3.ini"))));
    EXPECT_EQ(splitLines(readBytes(path(QStringLiteral("Vorlanttask.ini")))), tasks.pending().lines());
    EXPECT_EQ(settings.settings().taskco, 6);

    // Editing the second no longer touches the first.
    ASSERT_TRUE(tasks.ReplaceTask(4, dailyReminder("10:00", "second changed"), {"other@example.com", "", "", {}}));
    EXPECT_EQ(tasks.pending().line(0), first);
    EXPECT_EQ(tasks.ReadTaskBody(3).recipients, "to@example.com");
    EXPECT_EQ(tasks.ReadTaskBody(4).recipients, "other@example.com");
}

} // namespace

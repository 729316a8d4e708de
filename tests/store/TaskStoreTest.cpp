/*
 * Runs the task store against real files in a test folder: a test prepares list, settings or body
 * files, loads them, changes the lists through the store's calls, and compares rows, counter and
 * file bytes. Files must be in place before load(), because the store works on its lists in memory
 * from then on. Write failures come from names put into files.failing, and boxes are answered by
 * prompts, whose hooks change the lists while a question is open. The tests tie three things
 * together: entries in the lists, the TaskN.ini body each number points to, and the counter
 * taskco.
 */
#include "DailyReminder.h"
#include "StoreFixture.h"

#include "platform/TextCodec.h"
#include "store/Words.h"

namespace {

using TaskStoreTest = StoreTest;

TEST_F(TaskStoreTest, LoadAndSaveGiveEveryFileBackByteForByte)
{
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    copyFixture(QStringLiteral("Havingtask.ini"));
    load();
    ASSERT_TRUE(loadErrors.isEmpty());
    // ASSERT instead of EXPECT: rows up to index 3 are read below, so a shorter list has to end
    // the test here.
    ASSERT_EQ(tasks.pending().size(), 5);
    ASSERT_EQ(tasks.completed().size(), 1);
    for (qsizetype i = 0; i < tasks.pending().size(); ++i)
        EXPECT_EQ(tasks.pending().row(i).status, Words::statusWaiting());
    EXPECT_EQ(tasks.completed().row(0).status, Words::statusCompleted());
    // The caption contains the bar that also separates the fields, so a plain split at every bar
    // would lose its second half.
    EXPECT_EQ(tasks.pending().row(1).caption, gbk(u"主题|含有竖线"));
    // The long subject is seen cut, but its line is kept whole.
    EXPECT_LT(tasks.pending().row(2).caption.size(), 300);
    // Date, weekday and clock time are joined by single spaces; where the line holds stars instead
    // of a date, the weekday is shown as stars too.
    EXPECT_EQ(tasks.pending().row(2).nextTimeText, "****-**-** " + gbk(u"星期**") + " 08:00");
    // The line whose number does not parse stays at its place, paired with its row.
    EXPECT_FALSE(tasks.pending().row(3).numberValid);
    EXPECT_EQ(tasks.pending().row(3).caption, gbk(u"坏行"));

    // Nothing was changed, so the save has to give back the long line and the badly numbered one
    // from their kept bytes. Rebuilding them from the rows would write the cut caption.
    tasks.SaveAll();
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), fixture(QStringLiteral("store/Vorlanttask.ini")));
    EXPECT_EQ(readBytes(path(QStringLiteral("Havingtask.ini"))), fixture(QStringLiteral("store/Havingtask.ini")));
}

TEST_F(TaskStoreTest, LoadingAcceptsLfOnlyFilesAndWritesCrLf)
{
    // The second line has no line end at all. It still counts as a line, and the save ends both
    // with CR LF.
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), "a|b|c|d|e|ON|1|x\nf|g|h|i|j|ON|2|y");
    load();
    ASSERT_EQ(tasks.pending().size(), 2);
    tasks.SaveAll();
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), "a|b|c|d|e|ON|1|x\r\nf|g|h|i|j|ON|2|y\r\n");
}

TEST_F(TaskStoreTest, FirstStartWritesNothingAndFirstSaveCreatesThreeFiles)
{
    load();
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_EQ(tasks.pending().size(), 0);
    EXPECT_TRUE(settings.settings().winrun);
    EXPECT_FALSE(settings.settings().ifauth);
    EXPECT_EQ(settings.settings().taskco, 0);

    tasks.SaveAll();
    EXPECT_EQ(filesInFolder(), QStringList({"Havingtask.ini", "Vorlantis.vlt", "Vorlanttask.ini"}));
    // An empty list is a file of zero bytes, not a file with one blank line.
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), QByteArray());
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlantis.vlt"))),
              "[smtpconfig]\r\nfrommail=\r\nfromname=\r\nsmtphost=\r\nusername=\r\npassword=\r\nifauth=0\r\n"
              "winrun=1\r\ntaskco=0\r\n");
}

TEST_F(TaskStoreTest, NumbersAreNeverHandedOutTwice)
{
    load();
    // In the body file each value takes a line, then the text follows line by line. The empty last
    // text line must survive as a bare CR LF, or the body read back would differ from this one.
    TaskBody body{"to@example.com", "cc@example.com", "/tmp/a.txt", {gbk(u"第一行"), ""}};
    EXPECT_EQ(tasks.AddTask(dailyReminder("08:00", "first"), body), 0);
    EXPECT_EQ(readBytes(path(QStringLiteral("Task0.ini"))),
              "to@example.com\r\ncc@example.com\r\n/tmp/a.txt\r\n" + gbk(u"第一行") + "\r\n\r\n");
    EXPECT_EQ(tasks.ReadTaskBody(0), body);
    EXPECT_EQ(settings.settings().taskco, 1);
    EXPECT_EQ(tasks.AddTask(dailyReminder("09:00", "second"), {}), 1);

    // Deleting frees the row but not the number: the counter stands at 2 after two tasks, so the
    // next task gets 2 although 1 is no longer in the list.
    tasks.DeleteSelectedTask(ShownList::Pending, 1, prompts);
    EXPECT_FALSE(files.exists(path(QStringLiteral("Task1.ini"))));
    EXPECT_EQ(tasks.AddTask(dailyReminder("10:00", "third"), {}), 2);
    // The third task moved up to position 1, yet its line carries number 2: position and number
    // are separate things.
    EXPECT_EQ(ParseTaskEntry(tasks.pending().line(1)).taskNumber, 2);
}

TEST_F(TaskStoreTest, CounterStartsAboveEveryNumberInTheLists)
{
    // An older settings file says 2, but the lists already carry 12 and 5.
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    copyFixture(QStringLiteral("Havingtask.ini"));
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ntaskco=2\r\n");
    writeBytes(path(QStringLiteral("Task12.ini")), "keep\r\n");
    load();
    // The highest number listed is 12, so the next is 13 and not the 2 from the settings. Counting
    // on from 2 would reach 12 later and overwrite that task's body.
    EXPECT_EQ(tasks.AddTask(dailyReminder("08:00", "new"), {}), 13);
    EXPECT_EQ(readBytes(path(QStringLiteral("Task12.ini"))), "keep\r\n");
}

TEST_F(TaskStoreTest, ReplaceFindsTheTaskByNumberWhereverItIsNow)
{
    load();
    tasks.AddTask(dailyReminder("08:00", "a"), {});
    tasks.AddTask(dailyReminder("09:00", "b"), {});
    tasks.pending().removeAt(0); // as if task 0 had run and left the list meanwhile
    // The argument is the task number, not the position: task 1 now stands at position 0.
    ASSERT_TRUE(tasks.ReplaceTask(1, dailyReminder("11:11", "b2"), {"x", "", "", {}}));
    EXPECT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(ParseTaskEntry(tasks.pending().line(0)).timeText, "11:11");
    EXPECT_EQ(tasks.pending().row(0).caption, "b2");

    // Counts from zero, so that only writes made by the refused replacement would show.
    files.writes = 0;
    EXPECT_FALSE(tasks.ReplaceTask(0, dailyReminder("12:00", "gone"), {}));
    EXPECT_EQ(files.writes, 0) << "a task that left the list is not written back";
}

TEST_F(TaskStoreTest, DeletingAndClearingKeepBodiesThatPendingTasksStillUse)
{
    load();
    tasks.AddTask(dailyReminder("08:00", "daily"), {"x", "", "", {}});   // 0 stays pending
    tasks.AddTask(dailyReminder("09:00", "one-off"), {"y", "", "", {}}); // 1 has run and left
    // Records task 0 twice and task 1 once. The call copies a line to the completed list and
    // leaves the pending one alone, which is why line(1) is still task 1 two calls later and has
    // to be removed by hand.
    tasks.MoveExecutedToCompleted(tasks.pending().line(0));
    tasks.MoveExecutedToCompleted(tasks.pending().line(0));
    tasks.MoveExecutedToCompleted(tasks.pending().line(1));
    tasks.pending().removeAt(1);

    prompts.answer = false;
    tasks.ClearCompleted(prompts);
    EXPECT_EQ(tasks.completed().size(), 3);

    // Entries recorded while the box is open are cleared too.
    prompts.answer = true;
    // Adds a fourth completed entry after the question was asked, so clearing must work on the
    // list as it is after the answer.
    prompts.onConfirm = [&] { tasks.MoveExecutedToCompleted(tasks.pending().line(0)); };
    tasks.ClearCompleted(prompts);
    EXPECT_EQ(prompts.confirmations.last(), QStringLiteral("确认清空已经完成任务列表吗？"));
    EXPECT_EQ(tasks.completed().size(), 0);
    // Task 0 is still pending and needs its body for the next run; task 1 was named by completed
    // entries alone, so its body goes with them.
    EXPECT_TRUE(files.exists(path(QStringLiteral("Task0.ini"))));
    EXPECT_FALSE(files.exists(path(QStringLiteral("Task1.ini"))));

    // Without a selection deleting only complains and writes nothing.
    prompts.onConfirm = nullptr;
    const int before = files.writes;
    tasks.DeleteSelectedTask(ShownList::Pending, -1, prompts);
    EXPECT_EQ(prompts.informations, QStringList{QStringLiteral("信息 / 请先选择要删除的定时任务")});
    // Position 0 does exist in the pending list, but with neither list shown it must not be taken
    // as a selection.
    tasks.DeleteSelectedTask(ShownList::Neither, 0, prompts);
    EXPECT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(files.writes, before);
    // Deleting saves the list at once.
    tasks.DeleteSelectedTask(ShownList::Pending, 0, prompts);
    EXPECT_EQ(tasks.pending().size(), 0);
    // The completed list is already empty, so after this no entry names task 0 and its body can
    // go.
    EXPECT_FALSE(files.exists(path(QStringLiteral("Task0.ini"))));
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), QByteArray());
}

TEST_F(TaskStoreTest, UnreadableListFileIsReportedAndNeverOverwritten)
{
    // A folder where the file should be cannot be read (as root, modes don't stop us).
    QDir(folder.path()).mkdir(QStringLiteral("Vorlanttask.ini"));
    copyFixture(QStringLiteral("Havingtask.ini"));
    // A list that cannot be read does not stop the load: the problem is collected and the other
    // list is still read.
    load();
    ASSERT_EQ(loadErrors.size(), 1);
    EXPECT_TRUE(loadErrors[0].contains(QStringLiteral("Vorlanttask.ini")));
    EXPECT_EQ(tasks.completed().size(), 1);
    // The save must pass over the unread list, since memory does not hold its contents and writing
    // would replace them.
    tasks.SaveAll();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Vorlanttask.ini"))).isDir());
    EXPECT_FALSE(files.written.contains(QStringLiteral("Vorlanttask.ini")));
    EXPECT_TRUE(files.written.contains(QStringLiteral("Havingtask.ini")));
}

TEST_F(TaskStoreTest, FailedWriteKeepsTheOldFileAndNamesIt)
{
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    load();
    // Makes memory differ from the disk, so that the old bytes found below prove the failed write
    // touched nothing.
    tasks.pending().removeAt(0);
    files.failing = QStringList{QStringLiteral("Vorlanttask.ini")};
    try {
        tasks.SaveAll();
        // Reached only if no exception came; otherwise the checks in the handler would be skipped
        // silently.
        FAIL() << "SaveAll succeeded";
    } catch (const AppError& e) {
        EXPECT_EQ(e.problem(), Problem::DiskFull);
        EXPECT_EQ(e.file(), path(QStringLiteral("Vorlanttask.ini")));
    }
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), fixture(QStringLiteral("store/Vorlanttask.ini")));

    // AddTask that cannot write the body changes nothing at all.
    files.failing = QStringList{QStringLiteral("Task12.ini"), QStringLiteral("Task13.ini")};
    const qsizetype rows = tasks.pending().size();
    const int counter = settings.settings().taskco;
    // A failure here must leave neither a row without a body nor a raised counter.
    EXPECT_THROW(tasks.AddTask(dailyReminder("08:00", "x"), {}), AppError);
    EXPECT_EQ(tasks.pending().size(), rows);
    EXPECT_EQ(settings.settings().taskco, counter);
}

TEST_F(TaskStoreTest, RealDiskReplacementLeavesNoTemporaryFileAndKeepsTheMode)
{
    DiskFiles disk;
    const QString missingFolder = path(QStringLiteral("no/such/folder/Vorlanttask.ini"));
    EXPECT_THROW(disk.replace(missingFolder, "x"), AppError);
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), "old\r\n");
    QFile::setPermissions(path(QStringLiteral("Vorlanttask.ini")), QFile::ReadOwner | QFile::WriteOwner);
    disk.replace(path(QStringLiteral("Vorlanttask.ini")), "new\r\n");
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), "new\r\n");
    // Two flags were set but four are expected: Qt also reports the rights of the current user,
    // who owns the file here.
    EXPECT_EQ(QFile::permissions(path(QStringLiteral("Vorlanttask.ini"))),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
        << "a replaced file keeps its mode";
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("Vorlanttask.ini")});
}

} // namespace

TEST_F(TaskStoreTest, DeletingAsksNamingTheTaskAndNeverDeletesAnotherInItsPlace)
{
    load();
    tasks.AddTask(dailyReminder("08:00", "first"), {"x", "", "", {}});
    tasks.AddTask(dailyReminder("09:00", "second"), {"y", "", "", {}});

    prompts.answer = false;
    tasks.DeleteSelectedTask(ShownList::Pending, 1, prompts);
    ASSERT_EQ(prompts.confirmations.size(), 1);
    EXPECT_TRUE(prompts.confirmations.first().contains(QStringLiteral("“second”")));
    EXPECT_EQ(tasks.pending().size(), 2);
    EXPECT_TRUE(files.exists(path(QStringLiteral("Task1.ini"))));

    // The entry moves up while the box is open: that entry goes, not its neighbour.
    prompts.answer = true;
    // After the answer position 1 no longer exists, so the entry has to be found again instead of
    // being deleted by its old position.
    prompts.onConfirm = [&] { tasks.pending().removeAt(0); };
    tasks.DeleteSelectedTask(ShownList::Pending, 1, prompts);
    EXPECT_TRUE(tasks.pending().isEmpty());
    EXPECT_FALSE(files.exists(path(QStringLiteral("Task1.ini"))));

    // The entry leaves while the box is open: the one now in its place stays.
    tasks.AddTask(dailyReminder("10:00", "third"), {});
    tasks.AddTask(dailyReminder("11:00", "fourth"), {});
    // The list holds third and fourth. Third leaves during the question, fourth moves to position
    // 0, and a deletion by position would take it.
    prompts.onConfirm = [&] { tasks.pending().removeAt(0); };
    tasks.DeleteSelectedTask(ShownList::Pending, 0, prompts);
    ASSERT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(tasks.pending().row(0).caption, "fourth");
}

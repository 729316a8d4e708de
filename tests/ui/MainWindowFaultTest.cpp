/*
 * Runs the whole main window against trouble on disk: a save that fails, the remains of a killed
 * one, a password under another key and damaged list lines. Each test puts its files into the
 * temporary folder before it starts the window, because the start is what loads them. It then acts
 * through the window, the core or the scheduler and compares boxes, notices and file bytes. The
 * on-disk tests replace the fixture's file service with real files whose system calls can be made
 * to fail; the others use the fixture's start().
 */
#include "FailingCalls.h"
#include "MainWindowFixture.h"

#include "platform/LineFile.h"
#include "platform/TextCodec.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTest>
#include <QTreeView>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The main window over the real DiskFiles, whose system calls fail where a
// test says.
class MainWindowOnDiskTest : public MainWindowTest
{
protected:
    // Passes the same services as the fixture's start(), but with `disk` in place of `files` and a
    // page opener that ignores its address.
    TForm1& startOnDisk()
    {
        AppServices services{folder.path(),
                             disk,
                             secrets,
                             autostart,
                             clock,
                             prompts,
                             powerOff,
                             [](QTextBrowser*, const QString&) {},
                             [this] { return trayAvailable; }};
        return startWith(services);
    }

    // Must stay above `disk`, which is built with its address: members are made in this order and
    // destroyed in reverse.
    FailingCalls calls;
    DiskFiles disk{&calls};
};

TEST_F(MainWindowOnDiskTest, FailedWriteShowsTheBoxKeepsTheFileAndTheNextCloseSaves)
{
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    const QByteArray old = readBytes(path(QStringLiteral("Vorlanttask.ini")));
    TForm1& form = startOnDisk();
    form.show();
    // Makes the list in memory differ from the file, so the bytes tell whether a close has saved.
    core->tasks().pending().removeAt(0);

    calls.failAt(FileStep::Rename, QStringLiteral("Vorlanttask.ini"), true);
    form.close();
    EXPECT_EQ(prompts.errors,
              QStringList{problemText(Problem::NoWritePermission, path(QStringLiteral("Vorlanttask.ini")))});
    EXPECT_FALSE(form.isVisible()) << "the window still goes to the tray";
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), old);
    // filesInFolder() lists hidden names too, so a temporary file with a leading dot would show up
    // here.
    EXPECT_EQ(filesInFolder(), QStringList({"Vorlanttask.ini"})) << "no temporary file, and nothing after the failure";

    calls.heal();
    form.ShowMainWindow();
    form.close();
    // The count still includes the box of the first close, so 1 means that the second close added
    // none.
    EXPECT_EQ(prompts.errors.size(), 1);
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), joinLines(core->tasks().pending().lines()));
    EXPECT_EQ(filesInFolder(), QStringList({"Havingtask.ini", "Vorlantis.vlt", "Vorlanttask.ini"}));
}

TEST_F(MainWindowOnDiskTest, StartRemovesWhatAKilledSaveLeftAndLoadsTheWholeFiles)
{
    // Gets the number of a process that has ended. waitpid() clears the child's entry, which would
    // otherwise linger as a zombie, and _exit() skips the exit handlers and buffered output copied
    // from the test process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    const QString leftover = QStringLiteral(".Vorlanttask.ini.tmp-%1-k1LLed").arg(child);
    writeBytes(path(leftover), "2010-07-04|half a li");
    startOnDisk();
    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("Vorlanttask.ini")});
    EXPECT_EQ(core->tasks().pending().size(), 5);
}

TEST_F(MainWindowTest, PasswordOfAnotherUserIsReportedAtStartAndNotUsed)
{
    QTemporaryDir otherKey;
    // Protected with a key file other than the fixture's secret.key, so `secrets` cannot recover
    // the text.
    const QByteArray foreign = SecretBox(otherKey.filePath(QStringLiteral("k"))).protect("theirs");
    writeBytes(path(QStringLiteral("Vorlantis.vlt")),
               "[smtpconfig]\r\nsmtphost=127.0.0.1\r\nusername=u\r\nifauth=1\r\npassword=" + foreign + "\r\n");
    TForm1& form = start();
    const QStringList notices = startNotices(form);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(path(QStringLiteral("Vorlantis.vlt")))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("请在“设置”中重新输入 SMTP 密码"))) << notices[0].toStdString();
    EXPECT_TRUE(prompts.errors.isEmpty()) << "no box holds the start";
    EXPECT_TRUE(core->settingsStore().settings().password.isEmpty());
    EXPECT_TRUE(filesInFolder() == QStringList{QStringLiteral("Vorlantis.vlt")}) << "nothing is written at start";
}

TEST_F(MainWindowTest, AStartUpNoticeHoldsNoRunAndNoWindow)
{
    // The moved-folder start: the password was saved under another user's key,
    // and a reminder is due a minute after the start.
    QTemporaryDir otherKey;
    const QByteArray foreign = SecretBox(otherKey.filePath(QStringLiteral("k"))).protect("theirs");
    writeBytes(path(QStringLiteral("Vorlantis.vlt")),
               "[smtpconfig]\r\nsmtphost=127.0.0.1\r\nusername=u\r\nifauth=1\r\npassword=" + foreign + "\r\n");
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), "****-**-**|" + gbk(u"星期**") + "|10:35|" + gbk(u"每天") +
                                                            "|" + gbk(u"提醒") + "|ON|0|" + gbk(u"开会") + "\r\n");
    TForm1& form = start();
    form.show();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(startNotices(form).size(), 1);

    // The scheduler is under way; Timer1 and the first pass at the reminder's
    // minute come while the notice is still open.
    EXPECT_TRUE(core->scheduler().timer1().isActive());
    // The clock starts at 10:34:25, so this makes it 10:34:35, and the 45 below make it 10:35:20,
    // inside the reminder's minute.
    clock.pass(10);
    core->scheduler().EvaluateToday();
    clock.pass(45);
    core->scheduler().CheckDueTasks();
    core->scheduler().ShowReminder();
    QStringList captions;
    for (NoticeWindow* window : form.notices().openWindows()) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isModal());
        captions.append(window->windowTitle());
    }
    EXPECT_EQ(captions, QStringList({QStringLiteral("启动提示"), QStringLiteral("提醒:开会")}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, DamagedListLinesAreShownAndKept)
{
    const QByteArray subject = gbk(u"会议通知");
    // The length is given because of the NUL: without it the first line would stop after its `x`,
    // at 16 bytes of 20. The last line has no line end and breaks off inside a character: the
    // subject takes two bytes a character, so five bytes are two characters and half of the third.
    const QByteArray bytes = QByteArray("a|b|c|d|e|ON|1|x\0y\r\n", 20) + "\xff\xfe|\x81|\r\n" + "****-**-**|" +
                             gbk(u"星期**") + "|08:00|x|y|ON|2|" + subject.left(5);
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), bytes);
    TForm1& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* view = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->model()->rowCount(), 3);
    // Asks for each cell so that the damaged bytes are turned into text in every column; the
    // results are not compared here.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < view->model()->columnCount(); ++c)
            view->model()->data(view->model()->index(r, c)).toString();
    }
    EXPECT_EQ(view->model()->data(view->model()->index(2, 0)).toString(), QStringLiteral("会议"))
        << "the half character is not shown";
    form.grab(); // paints every row
    form.close();
    // NUL and invalid codes come back as they were; the one difference is the line end that the
    // last line lacked.
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), bytes + "\r\n");
}

} // namespace

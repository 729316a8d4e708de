/*
 * Drives the main window through its tray menu, its clock, its close box and its delete and clear
 * actions, and checks what comes out on the fakes the fixture holds for time, files, prompts and
 * autostart. A test prepares the folder and the fakes, calls start() to get the form, acts on it
 * and then reads the recorded writes, prompts and autostart calls. What is prepared has to be in
 * place before start(), because the lists and settings are read there. Widgets are found by their
 * object names, so renaming one in the form breaks the lookups here.
 */
#include "MainWindowFixture.h"

#include "app/TrayController.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace {

// The window's visibility and the two menu items are compared as one value, because the menu has
// to mirror the window: a shown window goes with {true, false, true}, a hidden one with {false,
// true, false}.
struct TrayState
{
    bool visible;
    bool showItemEnabled;
    bool minimiseItemEnabled;
};

// The braces fill TrayState by position, and its three fields are all bool, so a changed order
// here or there would still compile and compare the wrong values.
TrayState stateOf(TForm1& form)
{
    return {form.isVisible(), form.tray().showItem()->isEnabled(), form.tray().minimiseItem()->isEnabled()};
}

// The checks are not fatal, so a wrong visibility still lets the two menu items be reported in the
// same run.
void expectState(TForm1& form, TrayState expected)
{
    const TrayState s = stateOf(form);
    EXPECT_EQ(s.visible, expected.visible);
    EXPECT_EQ(s.showItemEnabled, expected.showItemEnabled);
    EXPECT_EQ(s.minimiseItemEnabled, expected.minimiseItemEnabled);
}

TEST_F(MainWindowTest, FirstStartWritesNothingAndShowsTheWindowsParts)
{
    TForm1& form = start();
    form.show();
    // Nothing was copied into the folder before start(), so a file found here would have been made
    // by starting or showing the window.
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Vorlantis V1.0"));
    // The comparison is exact and takes in the blank at the end of the clock text.
    EXPECT_EQ(form.clockText(), QStringLiteral("2024-05-16 星期四 10:34 "));
    expectState(form, {true, false, true});
    EXPECT_EQ(form.tray().trayIcon().toolTip(), QStringLiteral("Vorlantis V1.0"));
    auto* view = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    ASSERT_TRUE(view);
    QStringList headers;
    for (int c = 0; c < 5; ++c)
        headers << view->model()->headerData(c, Qt::Horizontal).toString();
    // The last header begins with a blank, which belongs to the expected text.
    EXPECT_EQ(headers, QStringList({"定时主题", "定时状态", "频率", "动作", " 下次时间"}));
    auto* completed = form.findChild<QTreeView*>(QStringLiteral("ListView2"));
    ASSERT_TRUE(completed);
    // Column 4 carries different headers in the two lists: the next time for pending tasks, the
    // time of execution for completed ones.
    EXPECT_EQ(completed->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("执行时间"));
}

TEST_F(MainWindowTest, TheClockTicksOnlyWhileTheWindowIsShownOnTheMinute)
{
    TForm1& form = start();
    EXPECT_FALSE(form.clockTicking()); // never shown yet
    form.show();
    ASSERT_TRUE(form.clockTicking());
    auto* timer2 = form.findChild<QTimer*>(QStringLiteral("Timer2"));
    ASSERT_TRUE(timer2);
    // 10:34:25: the next tick comes just after 10:35:00.
    EXPECT_GE(timer2->remainingTime(), 34000);
    // At 10:34:25 there are 35 seconds, or 35000 ms, left to the minute. The lower bound gives
    // 1000 ms for the time already run, the upper one 100 ms for a tick set just after the minute.
    EXPECT_LE(timer2->remainingTime(), 35100);

    form.HideToTray();
    EXPECT_FALSE(form.clockTicking());
    // The hour passes while the ticking is stopped, so it is ShowMainWindow() that has to bring
    // the text from 10:34 to 11:34, without waiting for a tick.
    clock.pass(3600);
    form.ShowMainWindow();
    EXPECT_TRUE(form.clockTicking());
    EXPECT_EQ(form.clockText(), QStringLiteral("2024-05-16 星期四 11:34 ")); // current at once
}

// The program idles with its window shown: each minute's tick repaints the
// clock and asks nothing else of the window, not a new layout of it.
TEST_F(MainWindowTest, AClockTickShowsTheNewMinuteWithoutLayingOutTheWindow)
{
    TForm1& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Showing the window leaves layout requests of its own in the queue. They are delivered before
    // the filter goes in, or they would be counted as the tick's.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label6"));
    ASSERT_TRUE(label);
    const QRect before = label->geometry();

    struct LayoutRequests : QObject
    {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The comparison adds 1 for a layout request and 0 for other events. Returning false
            // lets the event go on to its receiver, so counting does not change what the window
            // does.
            count += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    // A filter on the application object sees the events of the child widgets too, so a layout
    // request counts whichever part of the window it is sent to.
    qApp->installEventFilter(&requests);
    auto* timer2 = form.findChild<QTimer*>(QStringLiteral("Timer2"));
    ASSERT_TRUE(timer2);
    // 10:34:25 plus 35 seconds is 10:35:00, so the tick finds a new minute to show.
    clock.pass(35);
    // The timer runs in real time and does not follow the fake clock. An interval of 0 makes it
    // fire as soon as the event loop runs.
    timer2->start(0); // the tick, now
    QTRY_COMPARE(form.clockText(), QStringLiteral("2024-05-16 星期四 10:35 "));
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&requests);
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(label->geometry(), before);
    EXPECT_TRUE(form.clockTicking()); // for 10:36, a minute on
    // At 10:35:00 the next minute is 60000 ms away; 1000 ms are allowed for the time since the
    // tick. A timer still at its interval of 0 would fail here.
    EXPECT_GE(timer2->remainingTime(), 59000);
}

TEST_F(MainWindowTest, TheTimeColumnSaysTheScheduleInWords)
{
    TForm1& form = start();
    TaskEntry weekly;
    weekly.dateText = "****-**-**";
    // Task fields hold GBK bytes, so Chinese text is converted before it is put into an entry.
    weekly.weekdayText = gbk(u"星期四");
    weekly.timeText = "15:02";
    weekly.frequency = gbk(u"每周");
    weekly.action = gbk(u"提醒");
    weekly.shutdownFlag = "ON";
    weekly.subject = "weekly";
    core->tasks().AddTask(weekly, {});
    // The weekday is all that differs from the first task, so the fallback to the raw date,
    // weekday and time, joined by blanks, comes from 星期3 alone.
    TaskEntry odd = weekly;
    odd.weekdayText = gbk(u"星期3");
    core->tasks().AddTask(odd, {});
    auto* pending = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->model()->index(0, 4).data().toString(), QStringLiteral("每周四 15:02"));
    EXPECT_EQ(pending->model()->index(1, 4).data().toString(), QStringLiteral("****-**-** 星期3 15:02"));
}

TEST_F(MainWindowTest, CloseMinimiseAndTrayMenuFollowTheStateTable)
{
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    TForm1& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // The minimise button: to the tray, nothing written.
    form.showMinimized();
    // The window may hide only once the event loop has handled the change of state, so this waits
    // instead of checking at once.
    QTRY_VERIFY(!form.isVisible());
    expectState(form, {false, true, false});
    EXPECT_EQ(files.writes, 0);

    form.tray().showItem()->trigger();
    expectState(form, {true, false, true});

    // "最小化": the same, without saving.
    form.tray().minimiseItem()->trigger();
    expectState(form, {false, true, false});
    EXPECT_EQ(files.writes, 0);

    // A tray click brings the window back.
    emit form.tray().trayIcon().activated(QSystemTrayIcon::Trigger);
    expectState(form, {true, false, true});

    // The close box saves the three files and goes to the tray.
    form.close();
    expectState(form, {false, true, false});
    // The lists are compared in order: the pending tasks are written first, then the completed
    // ones, then the settings.
    EXPECT_EQ(files.written, QStringList({"Vorlanttask.ini", "Havingtask.ini", "Vorlantis.vlt"}));
    // A list that was loaded and not edited goes back to disk byte for byte.
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), fixture(QStringLiteral("store/Vorlanttask.ini")));
    // Going to the tray is not an exit, so the mark stays 0; the exit item in the next test leaves
    // 8.
    EXPECT_EQ(form.exitMark(), 0);
}

TEST_F(MainWindowTest, ExitFromTheTrayWritesAutostartAndSavesOnce)
{
    TForm1& form = start();
    form.show();
    form.tray().minimiseItem()->trigger();
    EXPECT_TRUE(endsTheProgram([&] { form.tray().exitItem()->trigger(); }));
    EXPECT_EQ(form.exitMark(), 8);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(files.writes, 0) << "closing on the exit path does not save; the exit steps do";
    // The test runs the exit steps itself. As nothing was written before this call, the three
    // names below, each listed once, show that there was a single save.
    core->exitSteps();
    // The folder holds no settings file, and autostart is on by default, hence one call with true.
    EXPECT_EQ(autostart.calls, QList<bool>{true});
    EXPECT_EQ(files.written, QStringList({"Vorlanttask.ini", "Havingtask.ini", "Vorlantis.vlt"}));
}

TEST_F(MainWindowTest, ExitStepsSaveEvenWhenTheAutostartEntryFails)
{
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\nwinrun=1\r\n");
    autostart.refuse = true;
    start();
    // Told on standard error and in a desktop notice by the caller: no box holds the exit.
    EXPECT_EQ(core->exitSteps(), QStringList{FakeAutostart::refusal()});
    EXPECT_TRUE(prompts.errors.isEmpty());
    // The settings are written although the autostart entry was refused, so that failure does not
    // cut the remaining exit steps short.
    EXPECT_TRUE(files.written.contains(QStringLiteral("Vorlantis.vlt")));

    // With autostart off the entry is left as it is.
    autostart.calls.clear();
    // This changes the setting in memory alone. The exit steps go by the held settings, so no call
    // reaches the autostart entry.
    core->settingsStore().settings().winrun = false;
    core->exitSteps();
    EXPECT_TRUE(autostart.calls.isEmpty());
}

TEST_F(MainWindowTest, UnreadableListIsReportedAndStartGoesOn)
{
    // A folder bearing the list's name makes reading fail while the name still exists, which is a
    // different case from a missing file.
    QDir(folder.path()).mkdir(QStringLiteral("Havingtask.ini"));
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    TForm1& form = start();
    const QStringList notices = startNotices(form);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Havingtask.ini")));
    EXPECT_TRUE(prompts.errors.isEmpty()) << "no box holds the start";
    // The other list is loaded in full: one unreadable file does not keep the rest from being
    // read.
    EXPECT_EQ(core->tasks().pending().size(), 5);
    form.close();
    // A list that could not be read is left out of the save, or the empty list in memory would
    // replace the tasks on disk.
    EXPECT_FALSE(files.written.contains(QStringLiteral("Havingtask.ini")));
}

TEST_F(MainWindowTest, UnreadableSettingsFileChangesNoSettingAtExit)
{
    // Autostart is off in a file the program cannot read at start.
    QDir(folder.path()).mkdir(QStringLiteral("Vorlantis.vlt"));
    TForm1& form = start();
    const QStringList notices = startNotices(form);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Vorlantis.vlt")));
    core->exitSteps();
    EXPECT_TRUE(autostart.calls.isEmpty()) << "autostart was turned back on";
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Vorlantis.vlt"))).isDir());
    EXPECT_TRUE(files.written.contains(QStringLiteral("Vorlanttask.ini"))) << "the lists are still saved";
}

TEST_F(MainWindowTest, WithoutATrayClosingMinimisesAndExitStaysOnTheToolbar)
{
    // This is set before start(), so that the window is built knowing that there is no tray to
    // hide in.
    trayAvailable = false;
    TForm1& form = start();
    form.show();
    auto* exitButton = form.findChild<QToolButton*>(QStringLiteral("ExitButton"));
    ASSERT_NE(exitButton, nullptr);
    EXPECT_TRUE(exitButton->isVisible());
    // The second round is there for the warning: two closes have to leave one entry in
    // prompts.warnings.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        form.close();
        EXPECT_TRUE(form.isVisible()) << "hidden with no way back";
        EXPECT_TRUE(form.isMinimized());
        EXPECT_TRUE(files.written.contains(QStringLiteral("Vorlanttask.ini")));
        form.ShowMainWindow();
        EXPECT_FALSE(form.isMinimized());
    }
    ASSERT_EQ(prompts.warnings.size(), 1) << "the user is told once";
    // The warning has to mention 退出, the way to end the program when closing just minimises it.
    EXPECT_TRUE(prompts.warnings[0].contains(QStringLiteral("退出")));

    // Minimising leaves it in the taskbar too.
    form.showMinimized();
    // A change of window state can have effects that arrive as events. They are run first, so that
    // a window about to hide would be hidden by the time of the check.
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());

    EXPECT_TRUE(endsTheProgram([&] { exitButton->click(); }));
    EXPECT_EQ(form.exitMark(), 8);

    // With a tray the button is not there.
    trayAvailable = true;
    TForm1& other = start();
    other.show();
    // The button exists with a tray as well and differs just in being hidden, so looking it up by
    // name still finds it.
    EXPECT_FALSE(other.findChild<QToolButton*>(QStringLiteral("ExitButton"))->isVisible());
}

TEST_F(MainWindowTest, FailedSaveOnCloseIsShownAndTheWindowStillGoesToTheTray)
{
    TForm1& form = start();
    form.show();
    files.failing = QStringList{QStringLiteral("Vorlanttask.ini")};
    form.close();
    ASSERT_EQ(prompts.errors.size(), 1);
    // The prompt carries the reason and the full path of the file that could not be written.
    EXPECT_EQ(prompts.errors[0], problemText(Problem::DiskFull, path(QStringLiteral("Vorlanttask.ini"))));
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindowTest, DeleteActsOnTheShownListAndClearAsks)
{
    copyFixture(QStringLiteral("Vorlanttask.ini"));
    copyFixture(QStringLiteral("Havingtask.ini"));
    TForm1& form = start();
    auto* pending = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    // Nothing is selected yet, so this click has to end in the notice and leave the list as it is.
    form.deleteTaskClicked();
    EXPECT_EQ(prompts.informations, QStringList{QStringLiteral("信息 / 请先选择要删除的定时任务")});
    pending->setCurrentIndex(pending->model()->index(0, 0));
    form.deleteTaskClicked();
    // The copied list holds five tasks; deleting the selected one leaves four.
    EXPECT_EQ(core->tasks().pending().size(), 4);

    auto* clear = form.findChild<QAction*>(QStringLiteral("N5"));
    ASSERT_TRUE(clear);
    // The fake prompt gives this answer to the question. A refusal has to keep the one completed
    // task, and the same action with true then empties the list.
    prompts.answer = false;
    clear->trigger();
    EXPECT_EQ(core->tasks().completed().size(), 1);
    prompts.answer = true;
    clear->trigger();
    EXPECT_EQ(core->tasks().completed().size(), 0);
}

} // namespace

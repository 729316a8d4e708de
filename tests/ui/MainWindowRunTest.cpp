/*
 * Drives the main window and the core behind it from files on disk to the windows, lists and
 * dialogs a user sees. A due-task test writes its lists and Task files, calls start(), then runs
 * EvaluateToday followed by CheckDueTasks. Mail goes on from the event loop after that pass, so
 * its outcome is read once mailsOnTheirWay() is back at 0. ShowReminder puts up the notice
 * windows, which form.notices() lists. Minutes pass when a test moves the fixture's clock, and
 * modal dialogs are closed by a timer queued before they open.
 */
#include "ChildLookup.h"
#include "MainWindowFixture.h"

#include "app/NoticeWindows.h"
#include "app/TrayController.h"
#include "dialogs/HelpWindow.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"
#include "mail/SmtpProt.h"
#include "platform/LineFile.h"
#include "platform/TextCodec.h"
#include "scheduler/Scheduler.h"
#include "tests/support/FakeUrlOpener.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <functional>

namespace {

class MainWindowRunTest : public MainWindowTest
{
protected:
    // Ends every line with CRLF, the last one too, so an empty list gives an empty file. A line
    // reads date, weekday, time, repetition, kind, ON, number and subject, split by bars; the
    // number picks the task's own file, so "ON|1|" goes with Task1.ini. The tests call this before
    // start().
    void writePending(const QList<QByteArray>& lines)
    {
        QByteArray bytes;
        for (const QByteArray& line : lines)
            bytes += line + "\r\n";
        writeBytes(path(QStringLiteral("Vorlanttask.ini")), bytes);
    }
    // Ten seconds after start, then the first pass at the clock's minute.
    void evaluateAndRunPass()
    {
        // Mail handed over in this pass may still be on its way on return; a test that needs its
        // outcome must then wait for mailsOnTheirWay() to reach 0.
        core->scheduler().EvaluateToday();
        core->scheduler().CheckDueTasks();
    }
};

TEST_F(MainWindowRunTest, AReminderDueWhileInTheTrayBringsTheWindowBackAndShowsItsBox)
{
    // The starred date leaves the day open and the task repeats daily, so 10:34, the minute of the
    // fixture's clock, is enough to make it due.
    writePending(
        {"****-**-**|" + gbk(u"星期**") + "|10:34|" + gbk(u"每天") + "|" + gbk(u"提醒") + "|ON|0|" + gbk(u"喝水")});
    // A Task file holds the recipient on its first line and the attachment on its third, with the
    // text from the fourth on. A reminder needs neither, hence the three empty lines before the
    // text.
    writeBytes(path(QStringLiteral("Task0.ini")), "\r\n\r\n\r\n" + gbk(u"起来走走") + "\r\n");
    TForm1& form = start();
    form.show();
    form.HideToTray();
    evaluateAndRunPass();
    // The pass alone has to bring the window back: ShowReminder has not been called yet, and the
    // reminder's box opens later.
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.tray().showItem()->isEnabled());
    // A daily task stays in the pending list with its status changed, while the run itself is
    // recorded as a row in the completed list. A one-off would leave the pending list instead.
    EXPECT_EQ(core->tasks().pending().row(0).status, gbk(u"已经执行"));
    EXPECT_EQ(core->tasks().completed().size(), 1);
    // Called directly so that the test need not wait for the timer that otherwise shows the
    // windows.
    core->scheduler().ShowReminder();
    const QList<NoticeWindow*> windows = form.notices().openWindows();
    ASSERT_EQ(windows.size(), 1);
    auto* reminder = qobject_cast<ReminderWindow*>(windows[0]);
    ASSERT_NE(reminder, nullptr);
    EXPECT_EQ(reminder->windowTitle(), QStringLiteral("提醒:喝水"));
    EXPECT_EQ(reminder->subject(), QStringLiteral("喝水"));
    // The line break that ends the text in the file belongs to the text and is kept.
    EXPECT_EQ(reminder->text(), QStringLiteral("起来走走\r\n"));
    EXPECT_TRUE(reminder->isVisible());
    EXPECT_FALSE(reminder->isModal());
    EXPECT_TRUE(prompts.warnings.isEmpty());
    // No daily page is set: nothing is fetched.
    EXPECT_TRUE(pages.isEmpty());
}

TEST_F(MainWindowRunTest, RunsAfterTheWindowHasGoneAreRecordedAndAskNothingOfIt)
{
    // At exit the main window goes before the core it shows; what the
    // scheduler still does then must not reach the window.
    writeSender(closedPort());
    writePending(
        {"****-**-**|" + gbk(u"星期**") + "|10:34|" + gbk(u"每天") + "|" + gbk(u"提醒") + "|ON|0|" + gbk(u"喝水"),
         "2024-05-16|" + gbk(u"星期**") + "|10:34|" + gbk(u"一次") + "|" + gbk(u"邮件") + "|ON|1|" + gbk(u"报告")});
    writeBytes(path(QStringLiteral("Task0.ini")), "\r\n\r\n\r\nhello\r\n");
    writeBytes(path(QStringLiteral("Task1.ini")), "boss@example.com\r\n\r\n\r\nhello\r\n");
    start();
    // Destroys the window while the core lives on. The reference start() returned would dangle
    // from here, which is why it was not kept above.
    form.reset();
    Scheduler& scheduler = core->scheduler();
    scheduler.EvaluateToday();
    scheduler.CheckDueTasks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.mailsOnTheirWay() == 0; }, 20000));
    scheduler.ShowReminder();
    EXPECT_EQ(core->tasks().pending().row(0).status, gbk(u"已经执行"));
    // The closed port refuses the connection, which leaves mail task 1 waiting for another
    // attempt. It has not failed for good, so there is nothing to report yet either.
    EXPECT_EQ(scheduler.retriesWaiting(), QList<int>{1});
    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_TRUE(prompts.warnings.isEmpty());
}

TEST_F(MainWindowRunTest, ARemindersSubjectAndTextStandInItsBodyAndSnoozeBringsItBackOnce)
{
    TForm1& form = start();
    WidgetNotices& notices = form.notices();
    // Markup shows whether the label takes the subject as plain text, and 120 characters without a
    // space make it far too long for a short single line.
    const QString subject = QStringLiteral("<b>喝水</b> ") + QString(120, u'长');
    const QString text = QStringLiteral("起来走走\r\n<i>第二行</i>");
    // Either clock may say the minutes are over: the wall clock after a
    // suspend, the monotonic one after the wall clock was set back.
    const struct
    {
        const char* name;
        int choice; // index in the minutes box
        // Moves the time on by secs in the row's own way. The suspend row sets the wall clock
        // forward and leaves the monotonic one where it was, so the wall clock alone has to make
        // the reminder due.
        std::function<void(int secs)> goBy;
    } rows[] = {
        {"5 minutes go by", 0, [&](int secs) { clock.pass(secs); }},
        {"10 minutes after a suspend", 1,
         [&](int secs) { clock.set(clock.current.date(), clock.current.time().addSecs(secs)); }},
        {"30 minutes with the wall clock set back", 2,
         [&](int secs) {
             // With 30 minutes, secs is 1799: the monotonic clock goes on by 1799 s, then the wall
             // clock is put back 3600 s and stands 1801 s before the moment of the snooze. By the
             // wall clock the reminder would be far from due, so the monotonic one must decide.
             clock.pass(secs);
             // QTime::addSecs wraps at midnight and the date is passed on unchanged, so this holds
             // as long as the rows stay within one day.
             clock.set(clock.current.date(), clock.current.time().addSecs(-3600));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The same index is used for the array and for the box below, so both must keep one order:
        // 5, 10, 30.
        const int minutes = ReminderWindow::SnoozeMinutes[row.choice];
        notices.reminder(QStringLiteral("提醒:喝水"), subject, text, false);
        ASSERT_EQ(notices.openWindows().size(), 1);
        auto* reminder = qobject_cast<ReminderWindow*>(notices.openWindows()[0]);
        ASSERT_NE(reminder, nullptr);
        auto* heading = reminder->findChild<QLabel*>(QStringLiteral("reminderSubject"));
        auto* body = reminder->findChild<QLabel*>(QStringLiteral("noticeText"));
        ASSERT_TRUE(heading && body);
        for (QLabel* label : {heading, body}) {
            // As rich text the label would swallow the tags; plain text shows "<b>" as the user
            // typed it.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(label->wordWrap());
            EXPECT_TRUE(label->isVisible());
        }
        EXPECT_EQ(heading->text(), subject);
        EXPECT_EQ(body->text(), text);

        auto* choice = reminder->findChild<QComboBox*>(QStringLiteral("snoozeMinutes"));
        ASSERT_TRUE(choice);
        ASSERT_EQ(choice->count(), 3);
        EXPECT_EQ(choice->itemText(row.choice), QStringLiteral("%1 分钟").arg(minutes));
        choice->setCurrentIndex(row.choice);
        QTest::mouseClick(reminder->findChild<QPushButton*>(QStringLiteral("snoozeButton")), Qt::LeftButton);
        // The window is deleted after it closes, not within the click, so the raw pointer may
        // dangle at any turn of the event loop. The QPointer turns null at that moment and tells
        // when the window is really gone.
        const QPointer<ReminderWindow> snoozed = reminder;
        ASSERT_TRUE(QTest::qWaitFor([&] { return snoozed.isNull(); }, 5000)) << "the window closes and goes";
        EXPECT_TRUE(notices.openWindows().isEmpty());
        EXPECT_TRUE(notices.snoozeTimer().isActive());
        // The clock is read again within a minute (a coarse timer may slip by 5 %).
        EXPECT_LE(notices.snoozeTimer().remainingTime(), WidgetNotices::SnoozeLookMs * 21 / 20);

        // One second short of the time: 5 minutes give 299 s, and nothing may open. The single
        // second added below makes it exactly 300 s, so the limit itself already counts as due.
        // showDueReminders is called by hand because the real timer does not follow the test's
        // clock.
        row.goBy(minutes * 60 - 1);
        notices.showDueReminders();
        EXPECT_TRUE(notices.openWindows().isEmpty()) << "a second early";
        clock.pass(1);
        notices.showDueReminders();
        ASSERT_EQ(notices.openWindows().size(), 1);
        auto* again = qobject_cast<ReminderWindow*>(notices.openWindows()[0]);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->windowTitle(), QStringLiteral("提醒:喝水"));
        EXPECT_EQ(again->subject(), subject);
        EXPECT_EQ(again->text(), text);
        EXPECT_TRUE(again->isVisible());
        EXPECT_FALSE(again->isModal());
        // The timer runs while a reminder is snoozed; with the last one shown again it has nothing
        // to look for and must be stopped.
        EXPECT_FALSE(notices.snoozeTimer().isActive());
        // Once: more time and more ticks bring no other window.
        clock.pass(3600);
        notices.showDueReminders();
        EXPECT_EQ(notices.openWindows().size(), 1);
        again->close();
        // The next row expects exactly one open window, so this one has to be gone before the loop
        // goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notices.openWindows().isEmpty(); }, 5000));
    }
    EXPECT_TRUE(prompts.warnings.isEmpty());
}

TEST_F(MainWindowRunTest, TheStripFetchesOnlyAPageTheUserSetAndOtherwiseLeadsToTheGuide)
{
    // This reference, and the strip and help pointers found through it, end with the form.reset()
    // further down and must not be used after it.
    TForm1& first = start();
    auto* strip = first.findChild<QTextBrowser*>(QStringLiteral("WebBrowser1"));
    ASSERT_TRUE(strip);
    // The daily page would be asked for here. The fixture keeps the addresses asked for in pages,
    // so an empty list means no fetch.
    core->scheduler().EvaluateToday();
    EXPECT_TRUE(pages.isEmpty());
    EXPECT_TRUE(strip->toHtml().contains(QStringLiteral("qrc:/help/guide.html")));
    // Emitting the signal stands for a click on the link, without having to find the link's place
    // in the laid-out text.
    emit strip->anchorClicked(QUrl(QStringLiteral("qrc:/help/guide.html")));
    auto* help = first.findChild<HelpWindow*>();
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(HelpWindow::guideHtml().contains(QStringLiteral("465")));

    form.reset();
    // Written between the two starts, so that the second one finds the key.
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ndailypage=http://127.0.0.1:9/today.htm\r\n");
    start();
    core->scheduler().EvaluateToday();
    // Comparing the whole list checks the number of fetches as well as the address: a second fetch
    // would fail here.
    EXPECT_EQ(pages, QStringList{QStringLiteral("http://127.0.0.1:9/today.htm")});
    // A save keeps the key.
    core->settingsStore().SaveSettings();
    EXPECT_TRUE(
        readBytes(path(QStringLiteral("Vorlantis.vlt"))).contains("dailypage=http://127.0.0.1:9/today.htm\r\n"));
}

TEST_F(MainWindowRunTest, AFailedMailShowsItsTextsAndUserChangesDoNotWaitForIt)
{
    writeSender(closedPort());
    writeOneOffsDue({{u"邮件", u"报告", "boss@example.com", "hello"}});
    TForm1& form = start();
    giveDialogs(form);

    // The pass has ended with the mail still on its way: "新建任务" opens
    // the editor at once.
    evaluateAndRunPass();
    // busy() speaks of the pass, not of the mail: the pass is over while one mail is still open.
    // That difference lets the user's changes go ahead at once.
    EXPECT_FALSE(core->scheduler().busy());
    EXPECT_EQ(core->scheduler().mailsOnTheirWay(), 1);
    bool editorOpened = false;
    // newTaskClicked does not return until the editor closes, so the closing must be queued before
    // the call. The zero timer then fires inside the dialog's own event loop; queued afterwards it
    // would never run and the test would hang.
    QTimer::singleShot(0, [&] {
        if (QApplication::activeModalWidget() == editor.get()) {
            editorOpened = true;
            editor->close();
        }
    });
    form.newTaskClicked();
    EXPECT_TRUE(editorOpened);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->scheduler().mailsOnTheirWay() == 0; }, 20000));

    // A refused connection may pass: tried again after 1, 5 and 15 minutes,
    // and only then shown as failed.
    core->scheduler().ShowReminder();
    EXPECT_TRUE(form.notices().openWindows().isEmpty());
    EXPECT_EQ(core->scheduler().retriesWaiting(), QList<int>{0});
    // The waits follow one another: from 10:34:25 the attempts come at 10:35:25, 10:40:25 and
    // 10:55:25. With the first one that makes four, the number the window's text ends with. Each
    // attempt must be over before the clock moves, since the next wait begins with its failure.
    for (const int minutes : {1, 5, 15}) {
        clock.current = clock.current.addSecs(60 * minutes);
        core->scheduler().CheckDueTasks();
        ASSERT_TRUE(QTest::qWaitFor([&] { return core->scheduler().mailsOnTheirWay() == 0; }, 20000));
    }
    EXPECT_TRUE(core->scheduler().retriesWaiting().isEmpty());
    core->scheduler().ShowReminder();
    const QList<NoticeWindow*> windows = form.notices().openWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("邮件发送提示"));
    EXPECT_TRUE(windows[0]->text().endsWith(QStringLiteral("\n已尝试 4 次"))) << windows[0]->text().toStdString();
    EXPECT_TRUE(prompts.warnings.isEmpty());
    // Compared by its beginning because the port that follows differs from run to run.
    EXPECT_TRUE(form.statusText().startsWith(
        QStringLiteral("<boss@example.com>邮件发送失败... 邮件服务器“127.0.0.1”拒绝了端口")))
        << form.statusText().toStdString();
    // The one-off task counts as run: recorded and gone from the pending list.
    EXPECT_EQ(core->tasks().pending().size(), 0);
    EXPECT_EQ(core->tasks().completed().size(), 1);
}

TEST_F(MainWindowRunTest, TwoRemindersAndAFailedMailInOneMinuteGiveThreeWindowsThatHoldNothing)
{
    writeBytes(path(QStringLiteral("Vorlantis.vlt")),
               "[smtpconfig]\r\nfrommail=me@example.com\r\nsmtphost=127.0.0.1\r\n");
    // The mail stands between the two reminders so that the order of the windows shows what waits
    // for what. Task2.ini is not written, and the third task must get its window even so. Its
    // subject is 200 letters without a break, to try the wrapping.
    writePending(
        {"****-**-**|" + gbk(u"星期**") + "|10:34|" + gbk(u"每天") + "|" + gbk(u"提醒") + "|ON|0|<b>x</b>",
         "2024-05-16|" + gbk(u"星期**") + "|10:34|" + gbk(u"一次") + "|" + gbk(u"邮件") + "|ON|1|" + gbk(u"报告"),
         "****-**-**|" + gbk(u"星期**") + "|10:34|" + gbk(u"每天") + "|" + gbk(u"提醒") + "|ON|2|" +
             QByteArray(200, 'y')});
    writeBytes(path(QStringLiteral("Task0.ini")), "\r\n\r\n\r\n<a@x.com>\r\n");
    // The attachment is gone: a failure no later attempt mends.
    writeBytes(path(QStringLiteral("Task1.ini")),
               "boss@example.com\r\n\r\n" + path(QStringLiteral("gone.bin")).toUtf8() + "\r\nhello\r\n");
    TForm1& form = start();
    form.show();
    evaluateAndRunPass();
    // Timer4 shows the windows by itself; nobody closes any. The reminders
    // do not wait for the mail: its failure comes after them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.notices().openWindows().size() == 3; }, 10000));
    EXPECT_FALSE(core->scheduler().busy()); // the pass has ended with all three open
    EXPECT_TRUE(core->scheduler().timer3().isActive());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(core->tasks().completed().size(), 3);

    // A copy taken while three windows are open. The indexes used for closing at the end refer to
    // it, not to the longer list the later sends produce, and an entry must not be touched once
    // its window has closed.
    const QList<NoticeWindow*> windows = form.notices().openWindows();
    QStringList titles;
    // A set drops equal positions, so two windows lying exactly on each other would leave fewer
    // than three corners.
    QSet<QPoint> corners;
    for (NoticeWindow* window : windows) {
        titles << window->windowTitle();
        corners.insert(window->pos());
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isModal());
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                EXPECT_TRUE(label->wordWrap());
            }
        }
    }
    // Windows stand in the order they were opened: both reminders first, then the failure of the
    // mail, although the mail is the second line of the task file.
    EXPECT_EQ(titles, QStringList({QStringLiteral("提醒:<b>x</b>"), QStringLiteral("提醒:") + QString(200, u'y'),
                                   QStringLiteral("邮件发送提示")}));
    EXPECT_EQ(corners.size(), 3) << "each window stands a step from the others";
    auto* first = qobject_cast<ReminderWindow*>(windows[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->subject(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(first->text(), QStringLiteral("<a@x.com>\r\n"));
    ASSERT_NE(qobject_cast<ReminderWindow*>(windows[1]), nullptr);
    EXPECT_EQ(qobject_cast<ReminderWindow*>(windows[1])->subject(), QString(200, u'y'));
    EXPECT_TRUE(windows[2]->text().contains(QStringLiteral("gone.bin"))) << windows[2]->text().toStdString();

    // The completed list shows when each ran and how it ended, from the
    // outcome file beside the lists.
    auto* completedView = form.findChild<QTreeView*>(QStringLiteral("ListView2"));
    QAbstractItemModel* model = completedView->model();
    ASSERT_EQ(model->columnCount(), 6);
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("执行时间"));
    EXPECT_EQ(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("结果"));
    EXPECT_EQ(model->index(0, 4).data().toString(), QStringLiteral("2024-05-16 10:34"));
    EXPECT_EQ(model->index(0, 5).data().toString(), QStringLiteral("已提醒"));
    // Row 2 is the mail: the completed list follows the order in which the runs ended, so the
    // failure comes after the reminders in rows 0 and 1.
    EXPECT_TRUE(model->index(2, 5).data().toString().startsWith(QStringLiteral("发送失败 附件“")))
        << model->index(2, 5).data().toString().toStdString();
    const QList<QByteArray> outcomeLines = splitLines(readBytes(path(QStringLiteral("Vorlantisresult.ini"))));
    ASSERT_EQ(outcomeLines.size(), 3);
    // A line starts with the time and the outcome and ends with the task's own line from the
    // pending list. A reminder has no message, so two bars meet before the starred date.
    EXPECT_TRUE(outcomeLines[0].startsWith("2024-05-16 10:34:25|reminder|1|0||****-**-**|"));
    // The attachment's path lies in the temporary folder and differs from run to run, so the
    // beginning and the end of the line are checked apart.
    EXPECT_TRUE(outcomeLines[2].startsWith("2024-05-16 10:34:25|failed|1|500|" + gbk(u"附件“")));
    EXPECT_TRUE(outcomeLines[2].endsWith("|ON|1|" + gbk(u"报告")));

    // "立即发送" sends the failed mail once more (the attachment is still
    // gone: its second attempt fails too) and runs a pending task now.
    completedView->setCurrentIndex(model->index(2, 0));
    // Works on the list's current row, so the failed mail in row 2 has to be selected first.
    ASSERT_TRUE(form.sendNowCompleted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->scheduler().mailsOnTheirWay() == 0; }, 10000));
    core->scheduler().ShowReminder();
    EXPECT_EQ(form.notices().openWindows().size(), 4);
    EXPECT_TRUE(model->index(2, 5).data().toString().startsWith(QStringLiteral("发送失败（已尝试 2 次） 附件“")));
    EXPECT_EQ(core->tasks().completed().size(), 3); // the same run, one more attempt
    auto* pendingView = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    // The one-off mail has left the pending list, which leaves the two daily reminders; row 0 is
    // the one with the markup.
    pendingView->setCurrentIndex(pendingView->model()->index(0, 0));
    ASSERT_TRUE(form.sendNowPending());
    core->scheduler().ShowReminder();
    // Running a pending task is a new run and adds a record, 3 to 4, whereas sending the failed
    // mail again only raised the attempts of the record it had.
    EXPECT_EQ(core->tasks().completed().size(), 4);
    EXPECT_EQ(form.notices().openWindows().size(), 5);

    // Closing one leaves the others.
    QTest::mouseClick(windows[1]->findChild<QPushButton*>(QStringLiteral("noticeOk")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.notices().openWindows().size() == 4; }, 5000));
    // Enter closes one, as it closes a message box.
    QTest::keyClick(windows[0], Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.notices().openWindows().size() == 3; }, 5000));
}

TEST_F(MainWindowRunTest, ToolbarButtonsOpenTheirDialogs)
{
    TForm1& form = start();
    giveDialogs(form);
    const struct
    {
        const char* button;
        QString text;
        QString caption;
        // True where the click opens a dialog that blocks until it is closed, false for the guide,
        // which opens beside the main window and returns at once.
        bool modal;
    } rows[] = {{"SpeedButton1", QStringLiteral("新建任务"), QStringLiteral("新增定时任务"), true},
                {"SpeedButton4", QStringLiteral("设置"), QStringLiteral("SMTP参数设置"), true},
                // The guide, beside the main window; the about box is a box.
                {"SpeedButton5", QStringLiteral("帮助"), QStringLiteral("Vorlantis 使用说明"), false},
                {"AboutButton", QStringLiteral("关于"), QStringLiteral("Vorlantis V1.0"), true}};
    QList<QImage> pictures; // each button's own picture, shown beside its text
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        QString opened;
        // Queued before the click for the same reason as with the editor: a modal dialog holds the
        // click until this closes it. The title is noted first, as the dialog is only known while
        // it is open.
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = modal->windowTitle();
                modal->close();
            }
        });
        auto* button = form.findChild<QToolButton*>(QLatin1String(row.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), row.text);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        // Drawn at the button's icon size and compared pixel by pixel, so two separate icons with
        // the same picture are caught as well.
        const QImage picture = button->icon().pixmap(button->iconSize()).toImage();
        EXPECT_FALSE(picture.isNull());
        EXPECT_FALSE(pictures.contains(picture)) << "the same picture as another button";
        pictures << picture;
        button->click();
        if (row.modal) {
            EXPECT_EQ(opened, row.caption);
            continue;
        }
        // The lambda refers to opened, which ends with this turn of the loop. Letting it run here
        // keeps it from firing later, on a dead variable or into the next row's dialog.
        QCoreApplication::processEvents(); // the single shot finds no box to close
        EXPECT_TRUE(opened.isEmpty());
        auto* help = form.findChild<HelpWindow*>();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->windowTitle(), row.caption);
        EXPECT_TRUE(childNamed<QTextBrowser>(help, "HelpBrowser")->toPlainText().contains(QStringLiteral("587")));
        help->close();
    }
}

TEST_F(MainWindowRunTest, CalendarStartsAtTodayOnItsFirstVisitAndListsTheDaysTasks)
{
    // 16 May 2024 is a Thursday: "a" is dated that day and "b" comes each Thursday, so both belong
    // to it, while the Friday task "c" must stay out. That gives two rows, with "b" second as in
    // the file.
    writePending({"2024-05-16|" + gbk(u"星期**") + "|10:35|" + gbk(u"一次") + "|" + gbk(u"提醒") + "|ON|0|a",
                  "****-**-**|" + gbk(u"星期四") + "|08:00|" + gbk(u"每周") + "|" + gbk(u"提醒") + "|ON|1|b",
                  "****-**-**|" + gbk(u"星期五") + "|08:00|" + gbk(u"每周") + "|" + gbk(u"提醒") + "|ON|2|c"});
    TForm1& form = start();
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* calendar = form.findChild<QCalendarWidget*>(QStringLiteral("Calendar1"));
    auto* dayList = form.findChild<QTreeView*>(QStringLiteral("ListView3"));
    pages->setCurrentIndex(2);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 5, 16));
    // The signal stands for the user activating the day in the calendar.
    emit calendar->activated(calendar->selectedDate());
    ASSERT_EQ(dayList->model()->rowCount(), 2);
    EXPECT_EQ(dayList->model()->index(1, 0).data().toString(), QStringLiteral("b"));

    // Later visits keep the date the user chose; the spin boxes move it.
    auto* month = form.findChild<QSpinBox*>(QStringLiteral("SpinEdit2"));
    // Changing the month keeps the day of the month: 16 May becomes 16 February.
    month->setValue(2);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 16));
    pages->setCurrentIndex(0);
    pages->setCurrentIndex(2);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 16));
}

// The calendar's grid: row 0 is the weekday header, rows 1 to 6 the weeks.
QTableView* calendarGrid(QCalendarWidget* calendar)
{
    // QCalendarWidget offers no access to its grid, so this relies on the table view it keeps as a
    // child; without one the result is null.
    return calendar->findChild<QTableView*>();
}

// The cell that shows `day` of the month on the calendar's page.
QModelIndex dayCell(QCalendarWidget* calendar, int day)
{
    QAbstractItemModel* model = calendarGrid(calendar)->model();
    // Starts below the weekday header and reads week by week, so a number standing twice on the
    // page is met first in its upper place.
    for (int row = 1; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            // In February 2024 the first week reads 28 29 30 31 1 2 3. Asked for 29, the scan
            // passes over 29 January, as a day above 7 in row 1 belongs to the month before, and
            // stops at 29 February in row 5. Likewise a number below 15 in rows 5 and 6 belongs to
            // the month after.
            const QModelIndex cell = model->index(row, column);
            // The first week shows the end of the month before.
            if (cell.data().toInt() == day && !(row == 1 && day > 7) && !(row >= 5 && day < 15))
                return cell;
        }
    }
    // An invalid index for a day the month lacks, such as 31 in June; callers that click on the
    // cell check for it.
    return {};
}

TEST_F(MainWindowRunTest, CalendarListsTheDayOnOneClickAndItsBoxesFollowThePage)
{
    writePending({"2024-05-16|" + gbk(u"星期**") + "|10:35|" + gbk(u"一次") + "|" + gbk(u"提醒") + "|ON|0|a",
                  "****-**-**|" + gbk(u"星期四") + "|08:00|" + gbk(u"每周") + "|" + gbk(u"提醒") + "|ON|1|b",
                  "****-**-**|" + gbk(u"星期五") + "|08:00|" + gbk(u"每周") + "|" + gbk(u"提醒") + "|ON|2|c"});
    TForm1& form = start();
    form.show();
    // The click below is aimed at a cell's place on the screen, which is settled once the window
    // is shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* calendar = form.findChild<QCalendarWidget*>(QStringLiteral("Calendar1"));
    auto* dayList = form.findChild<QTreeView*>(QStringLiteral("ListView3"));
    auto* year = form.findChild<QSpinBox*>(QStringLiteral("SpinEdit1"));
    auto* month = form.findChild<QSpinBox*>(QStringLiteral("SpinEdit2"));

    // Opening the tab lists today's tasks at once.
    pages->setCurrentIndex(2);
    ASSERT_EQ(dayList->model()->rowCount(), 2);
    EXPECT_EQ(dayList->model()->index(0, 0).data().toString(), QStringLiteral("a"));

    // One click on Friday the 17th lists that day.
    QTableView* grid = calendarGrid(calendar);
    const QModelIndex friday = dayCell(calendar, 17);
    ASSERT_TRUE(friday.isValid());
    // An item view takes its mouse events on the viewport, and visualRect gives the cell in the
    // viewport's coordinates; a click sent to the grid itself would miss.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(friday).center());
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 5, 17));
    ASSERT_EQ(dayList->model()->rowCount(), 1);
    EXPECT_EQ(dayList->model()->index(0, 0).data().toString(), QStringLiteral("c"));

    // PageDown turns the page: the boxes follow.
    QTest::keyClick(grid, Qt::Key_PageDown);
    EXPECT_EQ(calendar->monthShown(), 6);
    EXPECT_EQ(month->value(), 6);
    EXPECT_EQ(year->value(), 2024);

    // A month chosen in the box keeps the weekday header and the columns:
    // 1 February 2024 is a Thursday, the fifth column with Sunday first.
    month->setValue(2);
    EXPECT_EQ(calendar->monthShown(), 2);
    EXPECT_FALSE(grid->model()->index(0, 0).data().toString().isEmpty());
    EXPECT_EQ(dayCell(calendar, 1).column(), 4);
    // 29 February is 28 days after the 1st, so it is a Thursday too and must stand in the same
    // column, four rows further down.
    EXPECT_EQ(dayCell(calendar, 29).column(), 4);

    // The six week rows and the header fit, in the program's font and in a large one.
    for (const int points : {9, 20}) {
        SCOPED_TRACE(points);
        // Set on the form, as its children take over the font unless they have one of their own.
        QFont font = form.font();
        font.setPointSize(points);
        form.setFont(font);
        // The new font is laid out from the event loop, so the position is polled until the last
        // week row has a place.
        QTRY_VERIFY(grid->rowViewportPosition(6) >= 0);
        // The lower edge of the last week must lie within the viewport, or that week would be cut
        // off or need scrolling.
        EXPECT_LE(grid->rowViewportPosition(6) + grid->rowHeight(6), grid->viewport()->height());
        // Guards against making the rows fit by squeezing them: a row must still hold a full line
        // of the font.
        EXPECT_GE(grid->rowHeight(6), QFontMetrics(font).height());
    }
}

} // namespace

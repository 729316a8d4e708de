/*
 * Uses the main window as a person would, by keys, resizing, closing to the tray and the buttons
 * for missed runs. Each test writes the lists or settings it needs, starts the window through the
 * fixture, acts, and reads the outcome from the widgets, the core's lists, the saved files and the
 * `prompts` fake. Questions and messages end in that fake and wait for nobody, while the task
 * dialogs are real modal windows that the test has to close itself. The tests that restart the
 * program keep the same folder and fakes, so files and recorded messages carry over.
 */
#include "MainWindowFixture.h"

#include "app/MissedRunsWindow.h"
#include "dialogs/HelpWindow.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"
#include "platform/TextCodec.h"
#include "scheduler/Scheduler.h"
#include "tests/support/FakeUrlOpener.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

class MainWindowKeysTest : public MainWindowTest
{
protected:
    // Ends every line with CR LF, the last one too; an empty list gives a file of zero bytes.
    void writeFile(const char* name, const QList<QByteArray>& lines)
    {
        QByteArray bytes;
        for (const QByteArray& line : lines)
            bytes += line + "\r\n";
        writeBytes(path(QLatin1String(name)), bytes);
    }
    // Builds a one-off reminder line for the day on which the fixture's clock starts.
    // reminderAt("23:00", "0", "a") gives 2024-05-16|星期**|23:00|一次|提醒|ON|0|a with the Chinese
    // parts in GBK. The arguments go in as raw bytes, so text beyond ASCII would have to be GBK
    // already.
    static QByteArray reminderAt(const char* time, const char* number, const char* subject)
    {
        return "2024-05-16|" + gbk(u"星期**") + "|" + time + "|" + gbk(u"一次") + "|" + gbk(u"提醒") + "|ON|" + number +
               "|" + subject;
    }
    // The main window shown and active, with its dialogs.
    TForm1& startShown()
    {
        TForm1& form = start();
        giveDialogs(form);
        form.show();
        form.activateWindow();
        // Shortcuts work only in the active window, so keys sent earlier could be lost. This is
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }
};

} // namespace

TEST_F(MainWindowKeysTest, KeysDoWhatTheButtonsAndADoubleClickDo)
{
    writeFile("Vorlanttask.ini", {reminderAt("23:00", "0", "a")});
    writeFile("Havingtask.ini", {reminderAt("08:00", "1", "b")});
    TForm1& form = startShown();
    auto* pending = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    auto* completed = form.findChild<QTreeView*>(QStringLiteral("ListView2"));
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    struct Row
    {
        const char* name;
        QTreeView* view; // the list with the focus and its first row chosen
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString opened; // the title of the modal dialog that opens
        int questions;  // delete questions asked
    };
    const Row rows[] = {
        {"Ctrl+N: a new task", pending, Qt::Key_N, Qt::ControlModifier, QStringLiteral("新增定时任务"), 0},
        {"Enter on a pending row: edit it", pending, Qt::Key_Return, Qt::NoModifier, QStringLiteral("编辑定时任务"), 0},
        {"F2 on a pending row: edit it", pending, Qt::Key_F2, Qt::NoModifier, QStringLiteral("编辑定时任务"), 0},
        {"Enter on a completed row: a new task from it", completed, Qt::Key_Return, Qt::NoModifier,
         QStringLiteral("新增定时任务"), 0},
        {"Delete on a pending row asks first", pending, Qt::Key_Delete, Qt::NoModifier, QString(), 1},
        {"Delete on a completed row asks first", completed, Qt::Key_Delete, Qt::NoModifier, QString(), 1},
    };
    // Each modal dialog that opens is noted and closed.
    QString opened;
    // A modal dialog can hold the key click inside its own event loop, where the test's next line
    // is not reached. The timer still fires there, notes the title and hides the dialog, which
    // ends that loop.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = modal->windowTitle();
            modal->hide();
        }
    });
    closer.start(10);
    // Answers no to each delete question, so both lists keep their single task for the rows that
    // follow.
    prompts.answer = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The list has to be on the visible page, since a widget on a hidden one cannot take the
        // focus.
        pages->setCurrentIndex(row.view == pending ? 0 : 1);
        row.view->setCurrentIndex(row.view->model()->index(0, 0));
        row.view->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == row.view; }, 3000));
        // Cleared only after page, row and focus are set, so what is counted below comes from the
        // key alone.
        prompts.confirmations.clear();
        opened.clear();
        // Sent to the window rather than to the list: Qt passes it on by focus, as it does with a
        // real key.
        QTest::keyClick(form.windowHandle(), row.key, row.modifiers);
        if (!row.opened.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 3000));
        }
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(prompts.confirmations.size(), row.questions);
        EXPECT_EQ(core->tasks().pending().size(), 1);
        EXPECT_EQ(core->tasks().completed().size(), 1);
        // The closed dialog may have taken the activation with it, and the next row's key needs
        // the window active again.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // F1: the guide, in a window of its own.
    QTest::keyClick(form.windowHandle(), Qt::Key_F1);
    auto* help = form.findChild<HelpWindow*>();
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    // Ctrl+Q ends the program as the tray's "关闭" does.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // True only if the key ends the loop with code 0; after ten seconds the helper ends it with
    // code 1.
    EXPECT_TRUE(endsTheProgram([&] { QTest::keyClick(form.windowHandle(), Qt::Key_Q, Qt::ControlModifier); }));
    EXPECT_EQ(form.exitMark(), 8);
}

TEST_F(MainWindowKeysTest, ALongStatusTextEndsInAnEllipsisAndNeverWidensTheWindow)
{
    TForm1& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const int width = form.width();
    const QString text = QStringLiteral("<to@example.test>邮件发送失败：") + QString(400, QLatin1Char('x'));
    // The setter takes GBK bytes, while statusText() and the tooltip give the whole text back as a
    // QString.
    form.setStatusText(toGbk(text));
    // Lets pending layout and resize events run, since a window about to widen would not have done
    // so before them.
    QApplication::processEvents();
    auto* panel = form.findChild<QLabel*>(QStringLiteral("StatusPanel2"));
    EXPECT_EQ(form.width(), width);
    EXPECT_EQ(form.statusText(), text);
    EXPECT_EQ(panel->toolTip(), text);
    EXPECT_TRUE(panel->text().endsWith(QChar(0x2026))) << panel->text().toStdString();
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width());
    // A wider window shows more of it.
    const QString before = panel->text();
    form.resize(width + 200, form.height());
    QApplication::processEvents();
    EXPECT_GT(panel->text().size(), before.size());
}

TEST_F(MainWindowKeysTest, TheFirstCloseToTheTrayTellsWhereTheProgramWentOnceForGood)
{
    {
        TForm1& form = start();
        // The second round closes the same window again and must add no further message.
        for (int close = 0; close < 2; ++close) {
            form.show();
            form.close();
            EXPECT_FALSE(form.isVisible());
        }
        ASSERT_EQ(prompts.informations.size(), 1);
        EXPECT_TRUE(prompts.informations[0].contains(QStringLiteral("系统托盘")))
            << prompts.informations[0].toStdString();
    }
    EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantis.vlt"))).contains("traytold=1\r\n"));
    // Names the fixture's pointer, which the reference in the block above was hiding. With no
    // window left, startWith() drops the old core before it builds the new one, so the second
    // start knows only what the files say.
    form.reset();
    TForm1& again = start();
    again.show();
    again.close();
    EXPECT_EQ(prompts.informations.size(), 1) << "told again after a restart";
}

TEST_F(MainWindowKeysTest, RunAllAndSkipAllDecideEveryMissedRun)
{
    struct Row
    {
        const char* name;
        const char* button;
        int reminders; // reminder windows that open
        // Zero in both rows: a skipped one-off task leaves the list just as one that has run does.
        int pending;   // one-off tasks left in the list
    };
    const Row rows[] = {{"全部执行", "runAll", 2, 0}, {"全部跳过", "skipAll", 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two one-off reminders of this morning, more than the hour of catch-up late.
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\nlastpass=2024-05-16 08:00:00\r\n");
        // Both times lie after the last pass at 08:00. With the clock at 10:34 they are 94 and 74
        // minutes late.
        writeFile("Vorlanttask.ini", {reminderAt("09:00", "0", "a"), reminderAt("09:20", "1", "b")});
        writeFile("Havingtask.ini", {});
        QFile::remove(path(QStringLiteral("Vorlantisrun.ini"))); // the runs decided in the row before
        // Still the fixture's pointer here; the reference declared on the next line hides it for
        // the rest of the loop body.
        form.reset();
        TForm1& form = start();
        core->scheduler().CheckDueTasks();
        MissedRunsWindow* missed = form.missedRunsWindow();
        ASSERT_TRUE(missed);
        ASSERT_EQ(missed->rowCount(), 2);
        ASSERT_TRUE(missed->isVisible());
        missed->findChild<QPushButton*>(QLatin1String(row.button))->click();
        // Waits because the windows may open from the event loop after the click has returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.notices().openWindows().size() == row.reminders; }, 5000));
        EXPECT_EQ(missed->rowCount(), 0);
        EXPECT_FALSE(missed->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return core->tasks().pending().size() == row.pending; }, 5000));
    }
}

#include "MainWindowFixture.h"

#include "app/MissedRunsWindow.h"
#include "dialogs/HelpWindow.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"
#include "dialogs/WidgetPrompts.h"
#include "dialogs/WindowPlacement.h"
#include "tests/support/FakeUrlOpener.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

// The rectangles alone, with a frame of a 30-pixel title bar and 4-pixel borders.
TEST(WindowPlacement, CentredOnTheAnchorCutToTheAreaWithTheTitleBarShown)
{
    const QMargins frame(4, 30, 4, 4);
    struct Row
    {
        const char* name;
        QSize client;
        QSize minimum;
        QRect anchor;
        QRect available;
        QRect placed;
    };
    const Row rows[] = {
        {"centred on the main window", {400, 300}, {}, {100, 50, 800, 600}, {0, 0, 1920, 1050}, {299, 212, 400, 300}},
        {"on the screen's centre while the main window is hidden",
         {400, 300},
         {},
         {},
         {0, 0, 1366, 738},
         {482, 231, 400, 300}},
        {"a main window at the screen's edge: the box stays on the screen",
         {400, 300},
         {},
         {1700, 300, 400, 300},
         {0, 0, 1920, 1050},
         {1516, 312, 400, 300}},
        {"a panel at the top: the title bar goes below it",
         {400, 300},
         {},
         {0, 0, 800, 100},
         {0, 32, 800, 568},
         {199, 62, 400, 300}},
        {"1366x768 at twice the scale: cut to the area, the title bar at its top",
         {693, 500},
         {500, 300},
         {},
         {0, 0, 683, 354},
         {4, 30, 675, 320}},
        {"a minimum larger than the area: title bar and left edge show",
         {900, 700},
         {900, 700},
         {},
         {0, 0, 800, 600},
         {4, 30, 900, 700}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(placedGeometry(row.client, row.minimum, frame, row.anchor, row.available), row.placed);
    }
}

namespace {

// Every window of the program, on the offscreen platform's screen as it is:
// 800x600 in a plain run, smaller and at twice the scale in the run CTest
// makes with QT_SCALE_FACTOR=2 and a screen of 1366x768.
class WindowPlacementTest : public MainWindowTest
{
protected:
    void SetUp() override { qApp->installEventFilter(&placer); }
    void TearDown() override
    {
        qApp->removeEventFilter(&placer);
        MainWindowTest::TearDown();
    }

    // Inside the screen's available area, and centred on `anchor` unless the
    // area's edge stopped it.
    static void expectPlaced(const QWidget* window, const QRect& anchor)
    {
        const QRect frame = window->frameGeometry();
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(frame))
            << window->objectName().toStdString() << " " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
            << frame.height() << " in " << area.width() << "x" << area.height();
        const bool atEdge = frame.left() == area.left() || frame.top() == area.top() || frame.right() == area.right() ||
                            frame.bottom() == area.bottom();
        const QPoint offset = frame.center() - anchor.center();
        if (!atEdge) {
            EXPECT_LE(offset.manhattanLength(), 2) << window->objectName().toStdString();
        }
    }

    WindowPlacer placer;
};

} // namespace

TEST_F(WindowPlacementTest, EveryWindowOpensCentredOnTheMainWindowAndFitsTheScreen)
{
    TForm1& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect screen = form.screen()->availableGeometry();
    expectPlaced(&form, screen);

    TForm2 editor(core->tasks(), core->settingsStore().settings(), prompts, clock, core->listGuard(), &form);
    editor.prepareNew();
    TForm3 settingsDialog(core->tasks(), core->settingsStore(), prompts, &form);
    TForm4 about(urls, &form);
    HelpWindow help(&form);
    MissedRunsWindow missed(&form);
    for (QWidget* window : {static_cast<QWidget*>(&editor), static_cast<QWidget*>(&settingsDialog),
                            static_cast<QWidget*>(&about), static_cast<QWidget*>(&help)}) {
        SCOPED_TRACE(window->objectName().toStdString());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        expectPlaced(window, form.frameGeometry());
        // Flags of a dialog: a close box, no minimise or maximise.
        EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        window->hide();
    }
    missed.setRuns({MissedRun{0, "a", "b", {QDateTime(QDate(2024, 5, 16), QTime(9, 0))}}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&missed));
    expectPlaced(&missed, form.frameGeometry());
    EXPECT_FALSE(missed.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    missed.setRuns({});

    // A dialog opened again after the main window moved follows it.
    form.move(screen.topLeft());
    QApplication::processEvents();
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    expectPlaced(&about, form.frameGeometry());
    about.hide();

    // A notice and a box of the program's own, centred too.
    form.notices().failure(QStringLiteral("邮件发送失败"), QStringLiteral("原因"), false);
    ASSERT_EQ(form.notices().openWindows().size(), 1);
    expectPlaced(form.notices().openWindows().first(), form.frameGeometry());
    EXPECT_FALSE(form.notices().openWindows().first()->windowFlags() & Qt::WindowMinimizeButtonHint);
    QRect boxFrame;
    Qt::WindowFlags boxFlags;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxFrame = box->frameGeometry();
            boxFlags = box->windowFlags();
            SCOPED_TRACE("message box");
            expectPlaced(box, form.frameGeometry());
            box->accept();
        }
    });
    WidgetPrompts().warning(QStringLiteral("Vorlantis V1.0"), QStringLiteral("一段提示"));
    EXPECT_FALSE(boxFrame.isEmpty()) << "no box was shown";
    EXPECT_FALSE(boxFlags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    // With the main window in the tray, the screen's centre.
    form.HideToTray();
    missed.setRuns({MissedRun{0, "a", "b", {QDateTime(QDate(2024, 5, 16), QTime(9, 0))}}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&missed));
    expectPlaced(&missed, screen);
    // Back from the tray, the main window is where it was.
    const QRect before = form.frameGeometry();
    form.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.frameGeometry(), before);
}

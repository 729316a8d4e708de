/*
 * Checks how the program fits into the desktop: the language of Qt's file chooser, the start in
 * the tray, the one-time autostart question and the place of the settings dialog. The chooser test
 * works on the store fixture with an editor of its own, the tests of the running program use the
 * main window fixture, and the tray rule is a plain function tested by a table.
 */
#include "FakeClock.h"
#include "MainWindowFixture.h"
#include "StoreFixture.h"

#include "app/DesktopStart.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "platform/Clock.h"
#include "store/ListGuard.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Never busy, and runs a change within the call itself, so the editor's changes do not wait for
// anything in this test.
class ImmediateGuard : public ListGuard
{
public:
    bool busy() const override { return false; }
    void whenIdle(std::function<void()> change) override { change(); }
};

} // namespace

// The file chooser of "浏览…" is Qt's own dialog: with Qt's Chinese texts
// loaded it speaks Chinese, down to its columns and the kind of a folder, and
// its filter shows files without a dot too.
TEST_F(StoreTest, TheFileChooserIsChineseAndShowsEveryFile)
{
    load();
    QtTexts qtTexts;
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance(), qtTexts))
        << "qtbase_zh_CN.qm is missing: scripts/deps.sh installs qt6-translations-l10n";
    FakeClock clock{QDateTime(QDate(2024, 5, 16), QTime(9, 7))};
    ImmediateGuard guard;
    TForm2 editor(tasks, settings.settings(), prompts, clock, guard);
    editor.prepareNew();
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));

    QStringList filters;
    QStringList buttons;
    QStringList columns;
    QString folderKind;
    // The click below does not return while the chooser is open, so this must be queued first. It
    // copies what it needs into local variables, because the chooser may be gone once the click
    // returns.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        filters = chooser->nameFilters();
        for (const QPushButton* button : chooser->findChildren<QPushButton*>())
            buttons.append(button->text());
        if (const auto* files = chooser->findChild<QFileSystemModel*>()) {
            for (int column = 0; column < files->columnCount(); ++column)
                columns.append(files->headerData(column, Qt::Horizontal).toString());
            // The home folder serves as an example of a folder whose kind the model has to name.
            folderKind = files->type(files->index(QDir::homePath()));
        }
        // Closing the chooser ends its event loop and lets the click return.
        chooser->reject();
    });
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("SpeedButton1")), Qt::LeftButton);
    // The translator is installed for the whole application; left in place it would change the
    // texts seen by later tests.
    QCoreApplication::removeTranslator(&qtTexts);

    EXPECT_EQ(filters, QStringList{QStringLiteral("所有文件 (*)")});
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(u',').toStdString();
    // A button that kept its English text would show that the translation covers only part of the
    // dialog.
    EXPECT_FALSE(buttons.contains(QStringLiteral("Cancel")));
    EXPECT_EQ(columns, QStringList({QStringLiteral("名称"), QStringLiteral("体积"), QStringLiteral("类型"),
                                    QStringLiteral("修改日期")}));
    EXPECT_EQ(folderKind, QStringLiteral("文件夹"));
}

TEST(DesktopStart, OnlyTheAutostartSwitchWithATrayStartsInTheTray)
{
    struct Row
    {
        const char* name;
        QStringList arguments;
        bool trayAvailable;
        bool inTray;
    };
    const Row rows[] = {
        {"plain start", {"Vorlantis"}, true, false},
        {"from the autostart entry", {"Vorlantis", "--tray"}, true, true},
        {"from the autostart entry without a tray", {"Vorlantis", "--tray"}, false, false},
        {"the program itself named like the switch", {"--tray"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row passes "--tray" as the program's own name: the first argument does not
        // count as a switch, so the result is false.
        EXPECT_EQ(startsInTray(row.arguments, row.trayAvailable), row.inTray);
    }
}

TEST_F(MainWindowTest, AutostartIsAskedOnceAtTheFirstStart)
{
    {
        start();
        prompts.answer = false;
        core->askAutostartAtFirstStart();
        ASSERT_EQ(prompts.confirmations.size(), 1);
        EXPECT_TRUE(prompts.confirmations.first().contains(QStringLiteral("自动启动")));
        // A refusal is also passed on, as one call with false, rather than just leaving autostart
        // alone.
        EXPECT_EQ(autostart.calls, QList<bool>{false});
        EXPECT_FALSE(core->settingsStore().settings().winrun);
        // Asked in this run already.
        core->askAutostartAtFirstStart();
        EXPECT_EQ(prompts.confirmations.size(), 1);
        // The exit does not switch it on behind the user's back.
        core->exitSteps();
        EXPECT_EQ(autostart.calls, QList<bool>{false});
    }
    // The first window goes before the second start, so the two runs do not overlap. The recorded
    // prompts stay, and the count of 1 below therefore covers both runs.
    form.reset();
    {
        start();
        core->askAutostartAtFirstStart();
        EXPECT_EQ(prompts.confirmations.size(), 1) << "asked again at the second start";
        EXPECT_FALSE(core->settingsStore().settings().winrun);
    }
}

TEST_F(MainWindowTest, AYesSwitchesAutostartOnAtOnce)
{
    start();
    prompts.answer = true;
    core->askAutostartAtFirstStart();
    EXPECT_EQ(autostart.calls, QList<bool>{true});
    EXPECT_TRUE(core->settingsStore().settings().winrun);
    // The settings file is there without exitSteps() having run, so the answer was saved at once.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Vorlantis.vlt"))));
}

TEST_F(MainWindowTest, TheSettingsDialogOpensCentredOnTheMainWindow)
{
    TForm1& form = start();
    // The window is placed explicitly, so its centre is known: without a frame it would be (486,
    // 339).
    form.setGeometry(140, 90, 693, 500);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TForm3 dialog(core->tasks(), core->settingsStore(), prompts, &form);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint offset = dialog.frameGeometry().center() - form.frameGeometry().center();
    // The distance is the sum of both offsets, which leaves room for rounding: (2, -2) passes, (3,
    // 2) does not.
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
}

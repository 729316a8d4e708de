/*
 * Drives the settings dialog with keys and clicks and checks what reaches the held settings, the
 * settings file, the autostart entry and the error boxes. OK works in steps: the fields go into
 * the held settings, then the autostart entry is set, then the files are written. A step that
 * fails keeps the dialog open but does not undo the steps before it, so the tests look at the held
 * values and at the file separately. Failures are switched on in the fixture's autostart and files
 * objects before OK is pressed.
 */
#include "ChildLookup.h"
#include "StoreFixture.h"

#include "dialogs/Unit3.h"
#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionFrame>
#include <QTest>
#include <memory>

namespace {

class SettingsDialogTest : public StoreTest
{
protected:
    void SetUp() override
    {
        load();
        // Built before the test body runs, yet tests still change the held settings afterwards.
        // That works because the fields are filled when the dialog is shown, so such changes
        // belong before open().
        dialog = std::make_unique<TForm3>(tasks, settings, prompts);
    }

    // Looks the control up by its object name on every call; nothing is cached. The names are
    // therefore part of what these tests depend on.
    template <typename W> W* control(const char* name) const { return childNamed<W>(dialog.get(), name); }
    QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
    QCheckBox* authBox() const { return control<QCheckBox>("CheckBox1"); }
    QCheckBox* autostartBox() const { return control<QCheckBox>("CheckBox2"); }
    QPushButton* okButton() const { return control<QPushButton>("BitBtn1"); }

    // A failed ASSERT in here leaves this helper but not the test that called it, which goes on
    // with its next line.
    void open()
    {
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void pressOk() { QTest::mouseClick(okButton(), Qt::LeftButton); }
    // The settings as the next start would read them.
    CurrentSettings reread()
    {
        // A second store over the same folder, files and secrets, so the values come from what was
        // written and not from the memory of the store under test. The result is a copy, because
        // the store ends with this function.
        SettingsStore fresh(folder.path(), files, secrets, autostart);
        fresh.LoadSettings();
        return fresh.settings();
    }

    std::unique_ptr<TForm3> dialog;
};

} // namespace

TEST_F(SettingsDialogTest, HasTheDesignedControlsInTabOrder)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("SMTP参数设置"));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));

    struct Row
    {
        const char* name;
        QPoint position;
    };
    // Position alone, as all five fields share one size: Edit4 is expected at (80, 84) with 105 by
    // 20 pixels.
    const Row edits[] = {{"Edit1", {80, 12}}, {"Edit2", {256, 12}}, {"Edit3", {256, 44}}, {"Edit4", {80, 84}},
                         {"Edit5", {256, 84}}};
    for (const Row& row : edits) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(edit(row.name)->geometry(), QRect(row.position, QSize(105, 20)));
    }
    EXPECT_EQ(authBox()->text(), QStringLiteral("是否需要身份验证："));
    // Right to left puts the box behind its text, unlike the autostart box below.
    EXPECT_EQ(authBox()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(authBox()->pos(), QPoint(12, 48));
    EXPECT_EQ(autostartBox()->text(), QStringLiteral("设置开机自动启动运行"));
    EXPECT_EQ(autostartBox()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(okButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(okButton()->geometry(), QRect(240, 120, 65, 30));
    EXPECT_TRUE(okButton()->isDefault());
    EXPECT_EQ(control<QPushButton>("CancelButton")->text(), QStringLiteral("取消"));

    QStringList labels;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        labels.append(label->text());
    for (const char16_t* text : {u"发信电邮：", u"发信人名：", u"SMTP地址：", u"用户名：", u"密码："})
        EXPECT_TRUE(labels.contains(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();

    const QWidget* order[] = {edit("Edit1"),  edit("Edit2"), edit("Edit3"),
                              authBox(),      edit("Edit4"), edit("Edit5"),
                              autostartBox(), okButton(),    control<QPushButton>("CancelButton")};
    // Compares neighbours, so the nine controls give eight pairs; what follows the cancel button
    // is not checked.
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        const QWidget* next = order[i]->nextInFocusChain();
        // The focus chain also holds widgets that Tab does not stop at, such as labels, and these
        // are skipped. The policy does not depend on the enabled state, so the login fields count
        // even while they are disabled.
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }
}

TEST_F(SettingsDialogTest, ThePasswordShowsAsStars)
{
    settings.settings().ifauth = true;
    settings.settings().password = "geheim";
    open();
    EXPECT_EQ(edit("Edit5")->echoMode(), QLineEdit::Password);
    // displayText() is what the user sees and text() the real value: the six letters of "geheim"
    // give six stars.
    EXPECT_EQ(edit("Edit5")->displayText(), QStringLiteral("******"));
    EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("geheim"));
}

TEST_F(SettingsDialogTest, FirstOpeningWithoutASettingsFile)
{
    // Without a file the dialog has just the defaults to show: empty fields, authentication off
    // and autostart on.
    ASSERT_FALSE(QFile::exists(settings.path()));
    open();
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"})
        EXPECT_TRUE(edit(name)->text().isEmpty()) << name;
    EXPECT_FALSE(authBox()->isChecked());
    EXPECT_FALSE(edit("Edit4")->isEnabled());
    EXPECT_FALSE(edit("Edit5")->isEnabled());
    EXPECT_TRUE(autostartBox()->isChecked());

    QTest::mouseClick(authBox(), Qt::LeftButton);
    EXPECT_TRUE(edit("Edit4")->isEnabled());
    EXPECT_TRUE(edit("Edit5")->isEnabled());
}

TEST_F(SettingsDialogTest, OkTakesEverythingOverAndSavesAll)
{
    open();
    QTest::keyClicks(edit("Edit1"), QStringLiteral(" me@example.org"));
    edit("Edit2")->setText(QStringLiteral("张三"));
    QTest::keyClicks(edit("Edit3"), QStringLiteral("127.0.0.1"));
    QTest::mouseClick(authBox(), Qt::LeftButton);
    QTest::keyClicks(edit("Edit4"), QStringLiteral("me"));
    QTest::keyClicks(edit("Edit5"), QStringLiteral("pw"));
    // The box starts out checked, so this click turns autostart off and OK reports a single false.
    QTest::mouseClick(autostartBox(), Qt::LeftButton);
    pressOk();

    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(autostart.calls, QList<bool>{false});
    // Taken over untrimmed.
    EXPECT_EQ(settings.settings().frommail, " me@example.org");
    const CurrentSettings saved = reread();
    // Trimmed here, so the test leaves open whether the leading space survives in the file; the
    // held value above must keep it.
    EXPECT_EQ(saved.frommail.trimmed(), "me@example.org");
    EXPECT_EQ(saved.fromname, toGbk(u"张三"));
    EXPECT_EQ(saved.smtphost, "127.0.0.1");
    EXPECT_EQ(saved.username, "me");
    EXPECT_EQ(saved.password, "pw");
    EXPECT_TRUE(saved.ifauth);
    EXPECT_FALSE(saved.winrun);
    // Both task lists are written too.
    EXPECT_TRUE(QFile::exists(tasks.pendingPath()));
    EXPECT_TRUE(QFile::exists(tasks.completedPath()));
}

TEST_F(SettingsDialogTest, LoginFieldsAreKeptWhileAuthenticationIsOff)
{
    settings.settings().ifauth = true;
    settings.settings().username = "me";
    settings.settings().password = "pw";
    open();
    // Authentication was on when the dialog opened, so this click turns it off. OK must still take
    // the texts of the disabled fields, or the login would be lost.
    QTest::mouseClick(authBox(), Qt::LeftButton);
    EXPECT_FALSE(edit("Edit4")->isEnabled());
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("me"));
    pressOk();

    const CurrentSettings saved = reread();
    EXPECT_FALSE(saved.ifauth);
    EXPECT_EQ(saved.username, "me");
    EXPECT_EQ(saved.password, "pw");

    open();
    EXPECT_FALSE(authBox()->isChecked());
    // Switching authentication on again brings the old login back without typing.
    QTest::mouseClick(authBox(), Qt::LeftButton);
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("me"));
    EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("pw"));
}

TEST_F(SettingsDialogTest, EnterSavesEscapeCancelAndTheCloseBoxDoNot)
{
    struct Row
    {
        const char* name;
        std::function<void(TForm3*)> leave;
        bool saves;
    };
    // The saving row comes first, so the later rows find a file and a held host that leaving
    // without saving must not change.
    const Row rows[] = {
        {"Enter", [](TForm3* d) { QTest::keyClick(d->focusWidget(), Qt::Key_Return); }, true},
        {"Escape", [](TForm3* d) { QTest::keyClick(d->focusWidget(), Qt::Key_Escape); }, false},
        {"取消", [](TForm3* d) { QTest::mouseClick(childNamed<QPushButton>(d, "CancelButton"), Qt::LeftButton); },
         false},
        {"close box", [](TForm3* d) { d->close(); }, false}};
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        open();
        // Each row types a different host, host1 to host4, so a value left over from another row
        // cannot pass for a saved one.
        const QString host = QStringLiteral("host%1").arg(++number);
        edit("Edit3")->setFocus();
        edit("Edit3")->setText(host);
        // Taken after typing but before leaving: typing alone must not touch the held settings.
        // From the second row on this is "host1".
        const QByteArray before = settings.settings().smtphost;
        row.leave(dialog.get());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(settings.settings().smtphost, row.saves ? toGbk(host) : before);
        EXPECT_EQ(reread().smtphost, row.saves ? toGbk(host) : before);
    }
    // The next opening shows the held settings again.
    open();
    // The field last held "host4", dropped by the close box, so this also shows that opening fills
    // the fields anew.
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("host1"));
}

TEST_F(SettingsDialogTest, OkWritesOrRemovesTheAutostartEntryEveryTime)
{
    for (int i = 0; i < 2; ++i) {
        open();
        pressOk();
    }
    open();
    QTest::mouseClick(autostartBox(), Qt::LeftButton);
    pressOk();
    open();
    pressOk();
    // One call for each OK, even when the box was not touched: two with the default on, one after
    // the click, and one more that reopens with the saved off state.
    EXPECT_EQ(autostart.calls, (QList<bool>{true, true, false, false}));
    EXPECT_TRUE(prompts.errors.isEmpty());
}

TEST_F(SettingsDialogTest, AnAutostartThatCannotBeWrittenKeepsTheDialogOpen)
{
    autostart.refuse = true;
    open();
    edit("Edit3")->setText(QStringLiteral("127.0.0.1"));
    pressOk();

    EXPECT_EQ(prompts.errors, QStringList{QStringLiteral("Failed to set data for 'Vorlantis'")});
    EXPECT_TRUE(dialog->isVisible());
    // Taken over, but not saved.
    EXPECT_EQ(settings.settings().smtphost, "127.0.0.1");
    // The autostart entry is set before any file is written, so a refusal there stops the save
    // with nothing on disk.
    EXPECT_EQ(files.writes, 0);
    EXPECT_FALSE(QFile::exists(settings.path()));

    // Without autostart the entry is removed silently and everything is saved.
    QTest::mouseClick(autostartBox(), Qt::LeftButton);
    pressOk();
    // Still the one error from the first attempt, although refuse is still set.
    EXPECT_EQ(prompts.errors.size(), 1);
    EXPECT_FALSE(dialog->isVisible());
    // The refused attempt is recorded as well, hence true before false.
    EXPECT_EQ(autostart.calls, (QList<bool>{true, false}));
    EXPECT_EQ(reread().smtphost, "127.0.0.1");
}

TEST_F(SettingsDialogTest, ASaveThatFailsKeepsTheDialogOpen)
{
    files.failing.append(QStringLiteral("Vorlantis.vlt"));
    open();
    edit("Edit1")->setText(QStringLiteral("me@example.org"));
    pressOk();

    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_EQ(prompts.errors[0],
              QStringLiteral("Unable to write to %1").arg(QFileInfo(settings.path()).absoluteFilePath()));
    EXPECT_TRUE(dialog->isVisible());
    // The held settings already have the new address although the file could not be written.
    EXPECT_EQ(settings.settings().frommail, "me@example.org");

    files.failing.clear();
    // Nothing is typed again: the open dialog still has the values, and a second OK saves them
    // once writing works.
    pressOk();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(reread().frommail, "me@example.org");
}

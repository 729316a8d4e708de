/*
 * Opens the settings dialog on real stores in a test folder and works it with clicks and keys,
 * with fakes behind the prompts, the files and the autostart entry. The dialog fills its controls
 * from the held settings when it is shown; OK takes them over, sets the autostart entry and then
 * writes the files. The tests therefore look in two places: settings.settings() for what is in
 * memory, and reread() for what reached the disk. The connection test is run against a scripted
 * local server.
 */
#include "ChildLookup.h"
#include "StoreFixture.h"

#include "dialogs/Unit3.h"
#include "platform/TextCodec.h"

#include "ScriptedSmtpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionFrame>
#include <QTcpServer>
#include <QTest>
#include <functional>
#include <memory>

namespace {

// The dialog is built on the fixture's own stores and prompts. A test can change a held setting
// after SetUp and before open(), and the dialog will show it.
class SettingsDialogTest : public StoreTest
{
protected:
    void SetUp() override
    {
        load();
        dialog = std::make_unique<TForm3>(tasks, settings, prompts);
    }

    template <typename W> W* control(const char* name) const { return childNamed<W>(dialog.get(), name); }
    QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
    QCheckBox* authBox() const { return control<QCheckBox>("CheckBox1"); }
    QCheckBox* autostartBox() const { return control<QCheckBox>("CheckBox2"); }
    QPushButton* okButton() const { return control<QPushButton>("BitBtn1"); }
    QPushButton* testButton() const { return control<QPushButton>("BitBtn2"); }
    QSpinBox* portBox() const { return control<QSpinBox>("SpinEdit1"); }
    QComboBox* securityBox() const { return control<QComboBox>("ComboBox1"); }
    QLabel* plainNote() const { return control<QLabel>("LabelPlain"); }

    // Waits until the window is really on screen, because the clicks, keys and visibility checks
    // that follow depend on it. It can be called again after the dialog has been closed.
    void open()
    {
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // A real click goes through the button's enabled state, so a disabled OK would do nothing
    // here.
    void pressOk() { QTest::mouseClick(okButton(), Qt::LeftButton); }
    // The settings as the next start would read them.
    CurrentSettings reread()
    {
        // A second store on the same folder reads the files afresh, so a value that was just kept
        // in memory does not show up in the result.
        SettingsStore fresh(folder.path(), files, secrets, autostart);
        fresh.LoadSettings();
        // The settings are returned by value, since the store they come from ends with this
        // function.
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
    // The five edits share one size, 105 by 20, so the table lists their top left corners alone.
    const Row edits[] = {
        {"Edit1", {80, 12}}, {"Edit2", {256, 12}}, {"Edit3", {256, 44}}, {"Edit4", {80, 108}}, {"Edit5", {256, 108}}};
    for (const Row& row : edits) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(edit(row.name)->geometry(), QRect(row.position, QSize(105, 20)));
    }
    EXPECT_EQ(authBox()->text(), QStringLiteral("是否需要身份验证："));
    // Right to left puts the box behind its text, next to the fields it switches.
    EXPECT_EQ(authBox()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(authBox()->pos(), QPoint(12, 48));
    EXPECT_EQ(autostartBox()->text(), QStringLiteral("设置开机自动启动运行"));
    EXPECT_EQ(autostartBox()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(okButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(okButton()->geometry(), QRect(240, 262, 65, 30));
    EXPECT_EQ(portBox()->geometry(), QRect(80, 76, 105, 20));
    EXPECT_EQ(securityBox()->geometry(), QRect(256, 76, 105, 20));
    // text() returns the ampersand as well; it marks T as the shortcut letter.
    EXPECT_EQ(testButton()->text(), QStringLiteral("测试(&T)"));
    EXPECT_TRUE(okButton()->isDefault());
    EXPECT_EQ(control<QPushButton>("CancelButton")->text(), QStringLiteral("取消"));

    QStringList labels;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        labels.append(label->text());
    // The captions just have to be present. Other labels, such as the hint and the status, are in
    // the list too and do not matter here.
    for (const char16_t* text :
         {u"发信电邮：", u"发信人名：", u"SMTP地址：", u"端口：", u"加密方式：", u"用户名：", u"密码："})
        EXPECT_TRUE(labels.contains(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();

    // The buttons last, 确定 and 取消 at the very end.
    const QWidget* order[] = {edit("Edit1"),
                              edit("Edit2"),
                              edit("Edit3"),
                              portBox(),
                              securityBox(),
                              authBox(),
                              edit("Edit4"),
                              edit("Edit5"),
                              control<QSpinBox>("CatchUpEdit"),
                              autostartBox(),
                              control<QComboBox>("ProviderBox"),
                              testButton(),
                              okButton(),
                              control<QPushButton>("CancelButton")};
    // Each control is compared with the one after it, so the loop ends one short of the last
    // entry.
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        // The focus chain also runs through widgets that Tab does not stop at, such as labels. The
        // loop goes on to the next one that takes Tab and is not a child of the current control.
        // It looks at the focus policy alone, so disabled edits count as well.
        const QWidget* next = order[i]->nextInFocusChain();
        // The edit inside the port box is part of it.
        while (!(next->focusPolicy() & Qt::TabFocus) || order[i]->isAncestorOf(next))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }
}

TEST_F(SettingsDialogTest, ThePasswordShowsAsStars)
{
    // The login is switched on together with the password, so that the field is shown in its
    // enabled state.
    settings.settings().ifauth = true;
    settings.settings().password = "geheim";
    open();
    EXPECT_EQ(edit("Edit5")->echoMode(), QLineEdit::Password);
    // The six letters of geheim give six stars. Comparing the exact text also fixes the mask
    // character, which Qt otherwise takes from the style.
    EXPECT_EQ(edit("Edit5")->displayText(), QStringLiteral("******"));
    EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("geheim"));
}

TEST_F(SettingsDialogTest, FirstOpeningWithoutASettingsFile)
{
    // Makes sure of the starting point: the values below have to come from the defaults and not
    // from a file.
    ASSERT_FALSE(QFile::exists(settings.path()));
    open();
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"})
        EXPECT_TRUE(edit(name)->text().isEmpty()) << name;
    EXPECT_FALSE(authBox()->isChecked());
    // With authentication off, the user name and password cannot be edited; ticking the box below
    // enables both at once.
    EXPECT_FALSE(edit("Edit4")->isEnabled());
    EXPECT_FALSE(edit("Edit5")->isEnabled());
    // Autostart is on until the user switches it off, even before there is a settings file.
    EXPECT_TRUE(autostartBox()->isChecked());

    QTest::mouseClick(authBox(), Qt::LeftButton);
    EXPECT_TRUE(edit("Edit4")->isEnabled());
    EXPECT_TRUE(edit("Edit5")->isEnabled());
}

TEST_F(SettingsDialogTest, OkTakesEverythingOverAndSavesAll)
{
    open();
    // The blank in front is typed on purpose, to see whether the dialog changes what was entered.
    QTest::keyClicks(edit("Edit1"), QStringLiteral(" me@example.org"));
    edit("Edit2")->setText(QStringLiteral("张三"));
    QTest::keyClicks(edit("Edit3"), QStringLiteral("127.0.0.1"));
    QTest::mouseClick(authBox(), Qt::LeftButton);
    QTest::keyClicks(edit("Edit4"), QStringLiteral("me"));
    QTest::keyClicks(edit("Edit5"), QStringLiteral("pw"));
    // The box starts out ticked, so one click switches autostart off, and the entry is called with
    // false.
    QTest::mouseClick(autostartBox(), Qt::LeftButton);
    pressOk();

    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(autostart.calls, QList<bool>{false});
    // Taken over untrimmed.
    EXPECT_EQ(settings.settings().frommail, " me@example.org");
    const CurrentSettings saved = reread();
    // Trimmed before comparing, so this check does not depend on whether the blank survives the
    // way through the file.
    EXPECT_EQ(saved.frommail.trimmed(), "me@example.org");
    // The name is typed as Unicode and held as GBK bytes.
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
    // The box was ticked by the held settings, so this click switches authentication off.
    QTest::mouseClick(authBox(), Qt::LeftButton);
    EXPECT_FALSE(edit("Edit4")->isEnabled());
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("me"));
    pressOk();

    const CurrentSettings saved = reread();
    EXPECT_FALSE(saved.ifauth);
    // The login is written even with authentication off, so switching it on again later does not
    // mean typing it anew.
    EXPECT_EQ(saved.username, "me");
    EXPECT_EQ(saved.password, "pw");

    // Opening again refills the controls from the held settings, so the login has to come back
    // from there and not from leftovers in the edits.
    open();
    EXPECT_FALSE(authBox()->isChecked());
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
    // Enter comes first and saves host1. The other rows then type host2 to host4 over a value that
    // is really held, and leaving without saving has to keep host1 in memory and on disk.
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
        const QString host = QStringLiteral("host%1").arg(++number);
        // The keys go to the widget with the focus, so Enter is pressed in an edit and has to
        // reach the default button from there.
        edit("Edit3")->setFocus();
        edit("Edit3")->setText(host);
        // Read before leaving, because the row that saves changes the held value.
        const QByteArray before = settings.settings().smtphost;
        row.leave(dialog.get());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(settings.settings().smtphost, row.saves ? toGbk(host) : before);
        EXPECT_EQ(reread().smtphost, row.saves ? toGbk(host) : before);
    }
    // The next opening shows the held settings again.
    open();
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("host1"));
}

TEST_F(SettingsDialogTest, OkWritesOrRemovesTheAutostartEntryEveryTime)
{
    // Two rounds with nothing changed have to give two calls, so the entry is also written when
    // the setting stays the same.
    for (int i = 0; i < 2; ++i) {
        open();
        pressOk();
    }
    open();
    QTest::mouseClick(autostartBox(), Qt::LeftButton);
    pressOk();
    // This opening shows the box as the last OK left it, unticked. Pressing OK again therefore
    // asks for the removal a second time, which makes true, true, false, false.
    open();
    pressOk();
    EXPECT_EQ(autostart.calls, (QList<bool>{true, true, false, false}));
    EXPECT_TRUE(prompts.errors.isEmpty());
}

TEST_F(SettingsDialogTest, AnAutostartThatCannotBeWrittenKeepsTheDialogOpen)
{
    autostart.refuse = true;
    open();
    edit("Edit3")->setText(QStringLiteral("127.0.0.1"));
    pressOk();

    EXPECT_EQ(prompts.errors, QStringList{FakeAutostart::refusal()});
    EXPECT_TRUE(dialog->isVisible());
    // Taken over, but not saved.
    EXPECT_EQ(settings.settings().smtphost, "127.0.0.1");
    // The autostart entry comes before the files among the steps of OK, so a refusal ends them
    // with nothing written, the task lists included.
    EXPECT_EQ(files.writes, 0);
    EXPECT_FALSE(QFile::exists(settings.path()));

    // Without autostart the entry is removed silently and everything is saved.
    QTest::mouseClick(autostartBox(), Qt::LeftButton);
    pressOk();
    // The fake still refuses, yet the removal brings no second prompt: the count stays at the one
    // from the first OK.
    EXPECT_EQ(prompts.errors.size(), 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(autostart.calls, (QList<bool>{true, false}));
    EXPECT_EQ(reread().smtphost, "127.0.0.1");
}

// A failed save differs from a refused autostart entry in what happens to memory: here the new
// values are taken back out of the held settings, there they stay.
TEST_F(SettingsDialogTest, ASaveThatFailsKeepsTheDialogOpen)
{
    files.failing.append(QStringLiteral("Vorlantis.vlt"));
    open();
    edit("Edit1")->setText(QStringLiteral("me@example.org"));
    pressOk();

    ASSERT_EQ(prompts.errors.size(), 1);
    // The message names the file by its absolute path, so the path of the store is made absolute
    // before comparing.
    EXPECT_EQ(prompts.errors[0], problemText(Problem::DiskFull, QFileInfo(settings.path()).absoluteFilePath()));
    EXPECT_TRUE(dialog->isVisible());
    // Memory holds what the file holds; the dialog keeps what was typed.
    EXPECT_EQ(settings.settings().frommail, QByteArray());
    EXPECT_EQ(edit("Edit1")->text(), QStringLiteral("me@example.org"));

    // Nothing is typed again. The second OK has to save what is still in the dialog, so the user
    // can free some space and try once more.
    files.failing.clear();
    pressOk();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(reread().frommail, "me@example.org");
}

TEST_F(SettingsDialogTest, TheCatchUpWindowIsShownAndTakenOver)
{
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\ncatchup=15\r\n");
    // SetUp loaded the stores before this file was there, so they are loaded again. The dialog
    // already exists and picks the value up when it is opened.
    load();
    open();
    auto* catchUp = control<QSpinBox>("CatchUpEdit");
    EXPECT_EQ(catchUp->value(), 15);
    // Above the row of buttons, inside the dialog.
    EXPECT_LT(catchUp->geometry().bottom(), okButton()->geometry().top());
    // The lower edge of the button is turned into the dialog's own coordinates, so it can be
    // compared with the dialog's height.
    EXPECT_LE(okButton()->mapTo(dialog.get(), QPoint(0, okButton()->height())).y(), dialog->height());
    catchUp->setValue(120);
    pressOk();
    EXPECT_EQ(reread().catchup, 120);
}

TEST_F(SettingsDialogTest, PortAndSecurityAreShownChosenAndSaved)
{
    // A port that is none of the usual ones, so the value shown has to come from the settings and
    // not from a default.
    settings.settings().smtpport = 2525;
    settings.settings().smtpsecurity = "none";
    open();
    EXPECT_EQ(portBox()->value(), 2525);
    EXPECT_EQ(securityBox()->currentText(), QStringLiteral("无"));
    EXPECT_TRUE(plainNote()->isVisible()) << "the password travels unprotected";
    EXPECT_TRUE(plainNote()->text().contains(QStringLiteral("明文")));
    EXPECT_EQ(securityBox()->count(), 4);

    struct Row
    {
        const char* name;
        int portBefore;
        int choice; // 0 自动, 1 STARTTLS, 2 SSL/TLS, 3 无
        int portAfter;
        bool note;
    };
    // The port follows the choice when it is one of the usual ones: 25 and 465 become 587 for
    // STARTTLS, and 587 becomes 465 for SSL/TLS. 2525 was the user's own decision and stays. The
    // choices 自动 and 无 do not touch the port.
    const Row rows[] = {
        {.name = "STARTTLS on the standard port", .portBefore = 25, .choice = 1, .portAfter = 587, .note = false},
        {.name = "SSL/TLS on the submission port", .portBefore = 587, .choice = 2, .portAfter = 465, .note = false},
        {.name = "STARTTLS from 465", .portBefore = 465, .choice = 1, .portAfter = 587, .note = false},
        {.name = "a port of the user's own stays", .portBefore = 2525, .choice = 2, .portAfter = 2525, .note = false},
        {.name = "auto leaves the port", .portBefore = 465, .choice = 0, .portAfter = 465, .note = false},
        {.name = "none leaves the port and warns", .portBefore = 587, .choice = 3, .portAfter = 587, .note = true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The starting port is set anew for each row, so a row does not depend on the port the one
        // before it left.
        portBox()->setValue(row.portBefore);
        securityBox()->setFocus();
        securityBox()->setCurrentIndex(row.choice);
        // Qt sends activated for a choice made by the user and not for setCurrentIndex(), so the
        // signal is sent by hand to play the user's part.
        emit securityBox()->activated(row.choice);
        EXPECT_EQ(portBox()->value(), row.portAfter);
        EXPECT_EQ(plainNote()->isVisible(), row.note);
    }

    // Set without activated, so the dialog does not adjust the port, and the port is set
    // explicitly next.
    securityBox()->setCurrentIndex(1);
    portBox()->setValue(587);
    pressOk();
    const CurrentSettings again = reread();
    EXPECT_EQ(again.smtpport, 587);
    // The file holds a short lower case word for the choice, not the text shown in the box.
    EXPECT_EQ(again.smtpsecurity, "starttls");
}

// The test button talks to a real (scripted) server with the values in the
// dialog, sends no mail, says that it is testing while it waits, and shows
// the outcome with the icon that fits it and the server's reply.
TEST_F(SettingsDialogTest, TheTestButtonConnectsAndShowsTheOutcome)
{
    // The first session offers no login and answers just the greeting and QUIT, which is all that
    // a test without authentication needs.
    ScriptedSmtpServer server("220 ready\r\n",
                              {"250 hi\r\n", "221 bye\r\n" + QByteArray(1, ScriptedSmtpServer::Close)});
    // The second session offers AUTH PLAIN and answers the login with 535, so the same dialog
    // meets a refusal on the next click.
    server.addSession("220 ready\r\n", {"250-hi\r\n250 AUTH PLAIN\r\n", "535 no such login\r\n",
                                        "221 bye\r\n" + QByteArray(1, ScriptedSmtpServer::Close)});
    open();
    edit("Edit3")->setText(QStringLiteral("127.0.0.1"));
    portBox()->setValue(server.port());
    securityBox()->setCurrentIndex(3); // 无
    // No login belongs to the first round, as the first session has no reply for one.
    authBox()->setChecked(false);
    auto* status = control<QLabel>("TestStatus");

    QTest::mouseClick(testButton(), Qt::LeftButton);
    // Read right after the click, before the waiting below gives the server's answers time to
    // arrive.
    EXPECT_EQ(status->text(), QStringLiteral("正在测试…"));
    EXPECT_FALSE(testButton()->isEnabled());
    // OK is locked as well while the test runs, so the settings cannot be saved and the dialog
    // closed in the middle of it.
    EXPECT_FALSE(okButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(prompts.informations.size(), 1, 10000);
    EXPECT_TRUE(prompts.informations[0].startsWith(QStringLiteral("连接测试 / 连接测试成功")))
        << prompts.informations[0].toStdString();
    EXPECT_TRUE(prompts.warnings.isEmpty());
    // The note about testing goes away once the outcome has been shown in a box.
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionClosed(0); }, 10000));
    // The engine greets with EHLO, so that it learns the server's limits (SIZE).
    EXPECT_EQ(server.received(0).left(5), "EHLO ");
    // QUIT is the last thing the server receives, so the test takes its leave properly instead of
    // dropping the line.
    EXPECT_TRUE(server.received(0).endsWith("\r\nQUIT\r\n")) << server.received(0).constData();

    authBox()->setChecked(true);
    edit("Edit4")->setText(QStringLiteral("me"));
    edit("Edit5")->setText(QStringLiteral("pw-not-shown"));
    QTest::mouseClick(testButton(), Qt::LeftButton);
    // A refused login comes as a warning, whereas the success before it came as an information;
    // the separate lists show which icon was used.
    QTRY_COMPARE_WITH_TIMEOUT(prompts.warnings.size(), 1, 10000);
    EXPECT_TRUE(prompts.warnings[0].startsWith(QStringLiteral("连接测试 / 连接测试失败！\n邮件服务器拒绝登录：")))
        << prompts.warnings[0].toStdString();
    // The reply is shown with its code, so the user can pass on the server's own words.
    EXPECT_TRUE(prompts.warnings[0].endsWith(QStringLiteral("（服务器回复：535 no such login）")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionClosed(1); }, 10000));
    EXPECT_TRUE(server.received(1).contains("AUTH PLAIN ")) << "the one mechanism offered";
    EXPECT_TRUE(server.received(1).endsWith("\r\nQUIT\r\n")) << "a refused login ends with QUIT";
    EXPECT_FALSE(server.received(1).contains("MAIL FROM")) << "no mail is sent";
    EXPECT_TRUE(testButton()->isEnabled());
    EXPECT_TRUE(okButton()->isEnabled());
    // OK was not pressed, so the fresh store finds no saved port and gives the default, 25, not
    // the server's port from the dialog.
    EXPECT_EQ(reread().smtpport, 25) << "testing takes nothing over";
}

// A server that says nothing: "取消" stops the test and leaves the dialog
// open; closing the dialog during a test stops it too. No box ever follows.
TEST_F(SettingsDialogTest, CancelStopsTheTestAndNoBoxFollows)
{
    struct Row
    {
        const char* name;
        std::function<void(TForm3&)> stop;
        bool dialogStays;
    };
    const Row rows[] = {
        {"取消", [](TForm3& d) { QTest::mouseClick(childNamed<QPushButton>(&d, "CancelButton"), Qt::LeftButton); },
         true},
        {"Esc", [](TForm3& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"the close box", [](TForm3& d) { d.close(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a server of its own, so session 0 is always the one this row started.
        ScriptedSmtpServer silent("", {});
        open();
        edit("Edit3")->setText(QStringLiteral("127.0.0.1"));
        portBox()->setValue(silent.port());
        securityBox()->setCurrentIndex(3);
        QTest::mouseClick(testButton(), Qt::LeftButton);
        ASSERT_TRUE(dialog->testing());
        // The stop has to come once the server has the connection; before that there would be no
        // line whose end could be checked below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return silent.sessionsStarted() == 1; }, 5000));
        row.stop(*dialog);
        EXPECT_FALSE(dialog->testing());
        EXPECT_EQ(dialog->isVisible(), row.dialogStays);
        // During a test 取消 ends the test alone, and the dialog stays for another try. Esc and the
        // close box end both.
        if (row.dialogStays) {
            EXPECT_EQ(control<QLabel>("TestStatus")->text(), QStringLiteral("测试已取消。"));
            EXPECT_TRUE(testButton()->isEnabled());
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return silent.connectionClosed(0); }, 5000)) << "the line is dropped";
        // The aborted session's own end comes from the event loop.
        QCoreApplication::processEvents();
        // Checked after the pending events have run, so a box raised by the late end of the
        // session would be recorded by now.
        EXPECT_TRUE(prompts.warnings.isEmpty()) << prompts.warnings.join(u'|').toStdString();
        EXPECT_TRUE(prompts.informations.isEmpty());
        // The first row leaves the dialog open. It is hidden so that the next open() starts from
        // the held settings like the others.
        dialog->hide();
    }
}

TEST_F(SettingsDialogTest, ProviderPresetFillsTheServerAndShowsItsHint)
{
    // The address is held before opening, because a preset later takes the user name from it.
    settings.settings().frommail = "me@163.com";
    settings.settings().smtphost = "smtp.163.com";
    open();
    auto* providers = control<QComboBox>("ProviderBox");
    auto* hint = control<QLabel>("ProviderHint");
    // The held host is one of the list's: it is shown chosen, with its hint.
    EXPECT_EQ(providers->currentText(), QStringLiteral("163邮箱"));
    EXPECT_TRUE(hint->text().contains(QStringLiteral("授权码")));
    EXPECT_EQ(providers->itemText(0), QStringLiteral("（自行填写）"));

    struct Row
    {
        const char* name; // as listed
        const char* host; // what Edit3 then holds
        int port;
        const char* security;
        bool auth;
    };
    // The rows build on each other: the last one expects the values of the row before it, since an
    // unsupported provider leaves the fields as they are.
    const Row rows[] = {
        {"Gmail", "smtp.gmail.com", 587, "STARTTLS", true},
        {"腾讯企业邮", "smtp.exmail.qq.com", 465, "SSL/TLS", true},
        // Not supported: nothing changes, the hint says why.
        {"Outlook.com / Hotmail（个人）", "smtp.exmail.qq.com", 465, "SSL/TLS", true},
    };
    // Switched off first, so that it is the preset that has to switch authentication on.
    authBox()->setChecked(false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int index = providers->findText(QString::fromUtf8(row.name));
        // findText() gives -1 for a missing name, and 0 is the entry for filling in by hand, so a
        // listed provider has to be above 0.
        ASSERT_GT(index, 0);
        providers->setCurrentIndex(index);
        emit providers->activated(index);
        EXPECT_EQ(edit("Edit3")->text(), QString::fromUtf8(row.host));
        EXPECT_EQ(portBox()->value(), row.port);
        EXPECT_EQ(securityBox()->currentText(), QString::fromUtf8(row.security));
        EXPECT_EQ(authBox()->isChecked(), row.auth);
        // Ticking the box from the preset has to enable the login fields just as a click does.
        EXPECT_TRUE(edit("Edit4")->isEnabled());
        EXPECT_FALSE(hint->text().isEmpty());
    }
    // The hint still belongs to the last row and gives the reason why that provider cannot be
    // used.
    EXPECT_TRUE(hint->text().contains(QStringLiteral("OAuth2")));
    // The sender's address becomes the user name when none was typed.
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("me@163.com"));
    // The hint stays inside the dialog.
    EXPECT_LE(hint->geometry().bottom(), dialog->height());

    // Taken over like typed values.
    pressOk();
    EXPECT_EQ(reread().smtphost, QByteArray("smtp.exmail.qq.com"));
    EXPECT_EQ(reread().smtpport, 465);
    // The box shows SSL/TLS, and the file holds tls for it.
    EXPECT_EQ(reread().smtpsecurity, QByteArray("tls"));
}

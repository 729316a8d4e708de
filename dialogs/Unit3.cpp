/*
 * Edits the outgoing mail settings in a fixed-size modal dialog, tries them against the server and
 * saves them. Showing the dialog copies the shared settings into the controls; from then on the
 * controls hold the working values, and the settings object changes only when OK runs takeOver.
 * The connection test is built from the controls, so unsaved values can be tried, and its result
 * comes back through a callback while the dialog stays responsive. A running test locks the test
 * and OK buttons, and every way out of the dialog stops it. The rows of the security table double
 * as combo box indexes, which ties loading, testing and saving to one order.
 */
#include "Unit3.h"

#include "DialogLook.h"
#include "ProgramFont.h"

#include "mail/MailProviders.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"
#include "mail/TaskMailer.h"
#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>

namespace {

// Positions are absolute, since the panel has no layout; the size is the same for every field made
// here. The parent owns the widget.
QLineEdit* makeEdit(const char* name, int left, int top, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, 105, 20);
    return edit;
}

// The label sizes itself to its text, as no layout does it. The parent owns it, so no pointer is
// kept.
void makeLabel(const QString& text, int left, int top, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    label->setBuddy(buddy);
}

// The choices of "加密方式", in the order shown, with their words in the settings file.
const struct
{
    // A row's position here is also its index in the combo box, so reordering rows changes both
    // together.
    const char16_t* text;
    // The key, not the position, is what gets stored, so a saved choice survives a reordering of
    // the rows.
    const char* key;
} SecurityChoices[] = {{u"自动", "auto"}, {u"STARTTLS", "starttls"}, {u"SSL/TLS", "tls"}, {u"无", "none"}};

// Turns a stored key into its row by exact comparison: "tls" gives 2. An unknown or empty key
// gives 0, the "auto" row, so the result is always a valid index.
int choiceOf(const QByteArray& key)
{
    for (int i = 0; i < static_cast<int>(std::size(SecurityChoices)); ++i) {
        if (key == SecurityChoices[i].key)
            return i;
    }
    return 0;
}

} // namespace

// Defined here, where TaskMailJob is a complete type, so that the owned test job can be destroyed.
TForm3::~TForm3() = default;

// Builds and wires the controls but leaves them without the stored values; showEvent fills those
// in. The child widgets belong to the panel, and the panel to the dialog.
TForm3::TForm3(TaskStore& tasks, SettingsStore& settings, Prompts& prompts, QWidget* parent)
    : QDialog(parent, dialogFlags()), m_tasks(tasks), m_settings(settings), m_prompts(prompts)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("SMTP参数设置"));
    setModal(true);
    setFont(programFont());
    setFixedSize(375, 300);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(0, 0, width(), height());

    m_fromMail = makeEdit("Edit1", 80, 12, panel);
    m_fromName = makeEdit("Edit2", 256, 12, panel);
    m_smtpHost = makeEdit("Edit3", 256, 44, panel);
    m_auth = new QCheckBox(QStringLiteral("是否需要身份验证："), panel);
    m_auth->setObjectName(QStringLiteral("CheckBox1"));
    // The caption stands to the left of the box.
    m_auth->setLayoutDirection(Qt::RightToLeft);
    m_auth->setGeometry(12, 48, 129, 17);
    m_port = new QSpinBox(panel);
    m_port->setObjectName(QStringLiteral("SpinEdit1"));
    // A spin box clamps what it is given, so a stored port of 0 would show as 1, and saving writes
    // the clamped value.
    m_port->setRange(1, 65535);
    m_port->setGeometry(80, 76, 105, 20);
    m_security = new QComboBox(panel);
    m_security->setObjectName(QStringLiteral("ComboBox1"));
    for (const auto& choice : SecurityChoices)
        m_security->addItem(QString::fromUtf16(choice.text));
    m_security->setGeometry(256, 76, 105, 20);
    m_userName = makeEdit("Edit4", 80, 108, panel);
    m_password = makeEdit("Edit5", 256, 108, panel);
    m_password->setEchoMode(QLineEdit::Password);
    // Every character shows as "*", whatever the style's own mask character.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    m_catchUp = new QSpinBox(panel);
    m_catchUp->setObjectName(QStringLiteral("CatchUpEdit"));
    // The upper limit is 24 * 60 = 1440 minutes, one whole day; 0 is allowed too.
    m_catchUp->setRange(0, 24 * 60);
    m_catchUp->setSuffix(QStringLiteral(" 分钟"));
    m_catchUp->setGeometry(256, 156, 105, 20);
    m_autostart = new QCheckBox(QStringLiteral("设置开机自动启动运行"), panel);
    m_autostart->setObjectName(QStringLiteral("CheckBox2"));
    m_autostart->setGeometry(12, 184, 149, 17);
    m_plainNote = new QLabel(QStringLiteral("选择“无”时，密码以明文传送，不受保护。"), panel);
    m_plainNote->setObjectName(QStringLiteral("LabelPlain"));
    m_plainNote->setStyleSheet(QStringLiteral("color: #c00000;"));
    m_plainNote->setGeometry(16, 134, 345, 17);
    m_testStatus = new QLabel(panel);
    m_testStatus->setObjectName(QStringLiteral("TestStatus"));
    m_testStatus->setGeometry(16, 269, 148, 17);
    m_test = new QPushButton(QStringLiteral("测试(&T)"), panel);
    m_test->setObjectName(QStringLiteral("BitBtn2"));
    m_test->setGeometry(168, 262, 65, 30);
    m_ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("确定"), panel);
    m_ok->setObjectName(QStringLiteral("BitBtn1"));
    m_ok->setGeometry(240, 262, 65, 30);
    m_ok->setDefault(true);
    // Esc presses "取消" (QDialog's reject), like the close box: nothing is taken over.
    m_cancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("取消"), panel);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    m_cancel->setGeometry(308, 262, 60, 30);
    // Without auto-default, giving this button the focus does not make it the one Enter presses.
    m_cancel->setAutoDefault(false);

    makeLabel(QStringLiteral("发信电邮："), 16, 16, m_fromMail, panel);
    makeLabel(QStringLiteral("发信人名："), 192, 16, m_fromName, panel);
    makeLabel(QStringLiteral("SMTP地址："), 192, 48, m_smtpHost, panel);
    makeLabel(QStringLiteral("端口："), 32, 80, m_port, panel);
    makeLabel(QStringLiteral("加密方式："), 192, 80, m_security, panel);
    makeLabel(QStringLiteral("用户名："), 20, 112, m_userName, panel);
    makeLabel(QStringLiteral("密码："), 208, 112, m_password, panel);
    makeLabel(QStringLiteral("错过的任务在此时间内补发："), 16, 160, m_catchUp, panel);

    setTabOrder(m_fromMail, m_fromName);
    setTabOrder(m_fromName, m_smtpHost);
    setTabOrder(m_smtpHost, m_port);
    setTabOrder(m_port, m_security);
    setTabOrder(m_security, m_auth);
    setTabOrder(m_auth, m_userName);
    setTabOrder(m_userName, m_password);
    setTabOrder(m_password, m_catchUp);
    setTabOrder(m_catchUp, m_autostart);
    setTabOrder(m_autostart, m_test);
    setTabOrder(m_test, m_ok);
    setTabOrder(m_ok, m_cancel);

    // Must follow the tab order above: it inserts the provider box between m_autostart and m_test,
    // a link that the chain has just made.
    addProviderField(panel);

    // "clicked" and, below, "activated" fire for the user's actions only, not for setChecked or
    // setCurrentIndex. Code that sets these controls therefore has to update the dependent ones
    // itself, and loading a saved security choice does not alter the saved port.
    connect(m_auth, &QCheckBox::clicked, this, [this] { switchLoginFields(); });
    connect(m_security, &QComboBox::activated, this, [this] { securityChosen(); });
    connect(m_test, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { takeOver(); });
    // During a test "取消" stops the test and the dialog stays.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (testing())
            stopTest(true);
        else
            reject();
    });
}

void TForm3::openModal()
{
    exec();
}

void TForm3::showEvent(QShowEvent* event)
{
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Loading on those would overwrite what the user has typed.
    if (!event->spontaneous())
        loadSettings();
    QDialog::showEvent(event);
}

// Refills the controls on each opening, so edits left from a cancelled one vanish. The stored
// texts are GBK bytes and are converted on the way in; takeOver converts them back.
void TForm3::loadSettings()
{
    const CurrentSettings& s = m_settings.settings();
    m_fromMail->setText(fromGbk(s.frommail));
    m_fromName->setText(fromGbk(s.fromname));
    m_smtpHost->setText(fromGbk(s.smtphost));
    m_userName->setText(fromGbk(s.username));
    m_password->setText(fromGbk(s.password));
    m_port->setValue(s.smtpport);
    m_security->setCurrentIndex(choiceOf(s.smtpsecurity));
    // setCurrentIndex does not run securityChosen, so the warning is brought into line here.
    m_plainNote->setVisible(m_security->currentIndex() == choiceOf("none"));
    m_auth->setChecked(s.ifauth);
    switchLoginFields();
    m_autostart->setChecked(s.winrun);
    m_catchUp->setValue(s.catchup);
    m_testStatus->clear();
    // The pointer must point into the array behind mailProviders(), because its offset gives the
    // row. Row 0 means "fill in yourself", hence the + 1: the third provider has offset 2 and row
    // 3. A host with no match gives null, row 0 and an empty hint.
    const MailProvider* provider = providerOfHost(s.smtphost);
    m_provider->setCurrentIndex(provider ? static_cast<int>(provider - mailProviders().data()) + 1 : 0);
    m_providerHint->setText(provider ? provider->hint : QString());
}

void TForm3::addProviderField(QWidget* panel)
{
    const int top = 206;
    m_provider = new QComboBox(panel);
    m_provider->setObjectName(QStringLiteral("ProviderBox"));
    // This extra first row shifts the providers by one; loadSettings adds the 1 and providerChosen
    // takes it off.
    m_provider->addItem(QStringLiteral("（自行填写）"));
    for (const MailProvider& provider : mailProviders())
        m_provider->addItem(provider.name);
    m_provider->setGeometry(112, top, 249, 22);
    makeLabel(QStringLiteral("常用邮箱："), 16, top + 4, m_provider, panel);
    m_providerHint = new QLabel(panel);
    m_providerHint->setObjectName(QStringLiteral("ProviderHint"));
    m_providerHint->setWordWrap(true);
    m_providerHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_providerHint->setGeometry(16, top + 24, width() - 28, 26);
    setTabOrder(m_autostart, m_provider);
    setTabOrder(m_provider, m_test);
    connect(m_provider, &QComboBox::activated, this, [this](int index) { providerChosen(index); });
}

// Runs only when the user picks a row. Row 0 clears the hint and leaves the other fields as they
// are.
void TForm3::providerChosen(int index)
{
    // The last valid row equals size(), not size() - 1, because of the extra first row.
    if (index <= 0 || index > mailProviders().size()) {
        m_providerHint->clear();
        return;
    }
    const MailProvider& provider = mailProviders()[index - 1];
    m_providerHint->setText(provider.hint);
    // A provider this program cannot log in to yet fills in nothing.
    if (provider.host.isEmpty())
        return;
    m_smtpHost->setText(QString::fromLatin1(provider.host));
    // Goes through the key to find the row, so the provider's security value need not match the
    // table's order.
    m_security->setCurrentIndex(choiceOf(securityKey(provider.security)));
    m_port->setValue(provider.port);
    m_plainNote->setVisible(false);
    // Every listed provider wants a login, with the full address as the user name.
    m_auth->setChecked(true);
    switchLoginFields();
    // Only an empty user name is filled in; one already typed or loaded is kept.
    if (m_userName->text().isEmpty())
        m_userName->setText(m_fromMail->text());
}

// Has to be called after every change to the check box made in code, as the click handler does not
// run then.
void TForm3::switchLoginFields()
{
    // The texts stay: they are taken over also while disabled.
    m_userName->setEnabled(m_auth->isChecked());
    m_password->setEnabled(m_auth->isChecked());
}

// STARTTLS and SSL/TLS have their own standard ports (587, 465, RFC 8314);
// a port the user chose that is not one of the standard ones stays.
void TForm3::securityChosen()
{
    const int choice = m_security->currentIndex();
    const int port = m_port->value();
    // Port 465 becomes 587 when STARTTLS is chosen, while 2525 stays under any choice. The other
    // two choices never change the port.
    const bool standardPort = port == 25 || port == 465 || port == 587;
    if (standardPort && choice == choiceOf("starttls"))
        m_port->setValue(587);
    else if (standardPort && choice == choiceOf("tls"))
        m_port->setValue(465);
    m_plainNote->setVisible(choice == choiceOf("none"));
}

// Takes its values from the controls and leaves the stored settings untouched.
void TForm3::testConnection()
{
    if (testing())
        return;
    MailSettings values;
    values.frommail = toGbk(m_fromMail->text());
    values.smtphost = toGbk(m_smtpHost->text());
    values.username = toGbk(m_userName->text());
    values.password = toGbk(m_password->text());
    values.ifauth = m_auth->isChecked();
    values.port = m_port->value();
    // currentIndex() is -1 when nothing is selected; max turns that into row 0 instead of reading
    // before the table.
    values.security = securityFromKey(SecurityChoices[std::max(0, m_security->currentIndex())].key);
    // The CA file has no control in this dialog, so it comes from the stored settings.
    values.cafile = QString::fromLocal8Bit(m_settings.settings().smtpcafile);
    // Created at the first test and reused by later ones.
    if (!m_testJob)
        m_testJob = std::make_unique<TaskMailJob>();
    // The window stays painted and answering; "取消" stops the test, and
    // nothing else may start a second one or take the values over meanwhile.
    m_test->setEnabled(false);
    m_ok->setEnabled(false);
    m_testStatus->setText(QStringLiteral("正在测试…"));
    // Started last, so that whenever testDone runs, its unlocking and clearing come after the
    // locking above.
    m_testJob->startTest(values, [this](const MailOutcome& outcome) { testDone(outcome); });
}

// Before the first test there is no job, which counts as not running.
bool TForm3::testing() const
{
    return m_testJob && m_testJob->busy();
}

// Unlocks the buttons and clears the status before the message box opens, so the dialog is already
// usable again when the box closes.
void TForm3::testDone(const MailOutcome& outcome)
{
    m_test->setEnabled(true);
    m_ok->setEnabled(true);
    m_testStatus->clear();
    if (outcome.sent())
        m_prompts.information(QStringLiteral("连接测试"), QStringLiteral("连接测试成功：服务器接受了连接和登录。"));
    else
        m_prompts.warning(QStringLiteral("连接测试"), QStringLiteral("连接测试失败！\n") + fromGbk(outcome.reason));
}

// Does nothing when no test runs, so the closing paths can call it without checking. It restores
// the buttons itself instead of relying on testDone. `shown` tells whether the dialog stays open
// and should report the cancellation.
void TForm3::stopTest(bool shown)
{
    if (!testing())
        return;
    m_testJob->cancel();
    m_test->setEnabled(true);
    m_ok->setEnabled(true);
    m_testStatus->setText(shown ? QStringLiteral("测试已取消。") : QString());
}

void TForm3::reject()
{
    stopTest(false);
    QDialog::reject();
}

void TForm3::hideEvent(QHideEvent* event)
{
    // However the dialog goes, a test still running ends with it: no box
    // follows a dialog the user has closed.
    stopTest(false);
    QDialog::hideEvent(event);
}

// Writes the controls into the shared settings, then the autostart entry, then everything to disk.
// Returns true and closes only if both writes succeed; otherwise the error is shown and the dialog
// stays open.
bool TForm3::takeOver()
{
    CurrentSettings& s = m_settings.settings();
    // What this dialog changes, to put back when the save fails: memory then
    // holds what the file holds, and the dialog keeps what was typed.
    const CurrentSettings before = s;
    // SaveAll receives no values, so the new ones must be in the shared settings before it is
    // called.
    s.frommail = toGbk(m_fromMail->text());
    s.fromname = toGbk(m_fromName->text());
    s.smtphost = toGbk(m_smtpHost->text());
    s.username = toGbk(m_userName->text());
    s.password = toGbk(m_password->text());
    s.ifauth = m_auth->isChecked();
    s.smtpport = m_port->value();
    s.smtpsecurity = SecurityChoices[std::max(0, m_security->currentIndex())].key;
    s.winrun = m_autostart->isChecked();
    s.catchup = m_catchUp->value();
    try {
        m_settings.WriteAutostart(s.winrun);
    } catch (const AppError& e) {
        // The values are held and go to disk with the next save.
        m_prompts.error(e.text());
        return false;
    }
    try {
        m_tasks.SaveAll();
    } catch (const AppError& e) {
        // Put back field by field, so that settings this dialog does not edit are left alone. A
        // field newly added to the dialog needs a line here as well.
        s.frommail = before.frommail;
        s.fromname = before.fromname;
        s.smtphost = before.smtphost;
        s.username = before.username;
        s.password = before.password;
        s.ifauth = before.ifauth;
        s.smtpport = before.smtpport;
        s.smtpsecurity = before.smtpsecurity;
        s.catchup = before.catchup;
        // The autostart entry was already written before the save failed, so it needs undoing too,
        // but only if it changed: with the box newly ticked, winrun goes back to false and is
        // written again.
        if (s.winrun != before.winrun) {
            s.winrun = before.winrun;
            try {
                m_settings.WriteAutostart(s.winrun);
            } catch (const AppError&) {
                // The save's error below is the one the user acts on.
            }
        }
        m_prompts.error(e.text());
        return false;
    }
    accept();
    return true;
}

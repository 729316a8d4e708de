#include "Unit3.h"

#include "DialogLook.h"
#include "ProgramFont.h"

#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

namespace {

QLineEdit* makeEdit(const char* name, int left, int top, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, 105, 20);
    return edit;
}

void makeLabel(const QString& text, int left, int top, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    label->setBuddy(buddy);
}

} // namespace

TForm3::TForm3(TaskStore& tasks, SettingsStore& settings, Prompts& prompts, QWidget* parent)
    : QDialog(parent, dialogFlags()), m_tasks(tasks), m_settings(settings), m_prompts(prompts)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("SMTP参数设置"));
    setModal(true);
    setFont(programFont());
    setFixedSize(375, 159);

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
    m_userName = makeEdit("Edit4", 80, 84, panel);
    m_password = makeEdit("Edit5", 256, 84, panel);
    m_password->setEchoMode(QLineEdit::Password);
    // Every character shows as "*", whatever the style's own mask character.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    m_autostart = new QCheckBox(QStringLiteral("设置开机自动启动运行"), panel);
    m_autostart->setObjectName(QStringLiteral("CheckBox2"));
    m_autostart->setGeometry(12, 120, 149, 17);
    m_ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("确定"), panel);
    m_ok->setObjectName(QStringLiteral("BitBtn1"));
    m_ok->setGeometry(240, 120, 65, 30);
    m_ok->setDefault(true);
    // Esc presses "取消" (QDialog's reject), like the close box: nothing is taken over.
    m_cancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("取消"), panel);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    m_cancel->setGeometry(308, 120, 60, 30);
    m_cancel->setAutoDefault(false);

    makeLabel(QStringLiteral("发信电邮："), 16, 16, m_fromMail, panel);
    makeLabel(QStringLiteral("发信人名："), 192, 16, m_fromName, panel);
    makeLabel(QStringLiteral("SMTP地址："), 192, 48, m_smtpHost, panel);
    makeLabel(QStringLiteral("用户名："), 20, 88, m_userName, panel);
    makeLabel(QStringLiteral("密码："), 208, 88, m_password, panel);

    setTabOrder(m_fromMail, m_fromName);
    setTabOrder(m_fromName, m_smtpHost);
    setTabOrder(m_smtpHost, m_auth);
    setTabOrder(m_auth, m_userName);
    setTabOrder(m_userName, m_password);
    setTabOrder(m_password, m_autostart);
    setTabOrder(m_autostart, m_ok);
    setTabOrder(m_ok, m_cancel);

    connect(m_auth, &QCheckBox::clicked, this, [this] { switchLoginFields(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { takeOver(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm3::openModal()
{
    exec();
}

void TForm3::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        loadSettings();
    QDialog::showEvent(event);
}

void TForm3::loadSettings()
{
    const CurrentSettings& s = m_settings.settings();
    m_fromMail->setText(fromGbk(s.frommail));
    m_fromName->setText(fromGbk(s.fromname));
    m_smtpHost->setText(fromGbk(s.smtphost));
    m_userName->setText(fromGbk(s.username));
    m_password->setText(fromGbk(s.password));
    m_auth->setChecked(s.ifauth);
    switchLoginFields();
    m_autostart->setChecked(s.winrun);
}

void TForm3::switchLoginFields()
{
    // The texts stay: they are taken over also while disabled.
    m_userName->setEnabled(m_auth->isChecked());
    m_password->setEnabled(m_auth->isChecked());
}

bool TForm3::takeOver()
{
    CurrentSettings& s = m_settings.settings();
    s.frommail = toGbk(m_fromMail->text());
    s.fromname = toGbk(m_fromName->text());
    s.smtphost = toGbk(m_smtpHost->text());
    s.username = toGbk(m_userName->text());
    s.password = toGbk(m_password->text());
    s.ifauth = m_auth->isChecked();
    s.winrun = m_autostart->isChecked();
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
        m_prompts.error(e.text());
        return false;
    }
    accept();
    return true;
}

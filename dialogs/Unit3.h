#pragma once

#include <QDialog>

class Prompts;
class QCheckBox;
class QLineEdit;
class QPushButton;
class SettingsStore;
class TaskStore;

// The SMTP settings dialog. Every showing fills its controls from the held
// settings; OK (also Enter) takes them over, writes or removes the autostart
// entry and saves everything. "取消", Esc and the close box leave it without
// taking anything over.
//
// Object names: Edit1 to Edit5, CheckBox1 ("是否需要身份验证："), CheckBox2
// ("设置开机自动启动运行"), BitBtn1 ("确定") and CancelButton ("取消").
class TForm3 : public QDialog
{
    Q_OBJECT

public:
    TForm3(TaskStore& tasks, SettingsStore& settings, Prompts& prompts, QWidget* parent = nullptr);

    // Runs the dialog modally.
    void openModal();

    // Fills the controls from the held settings; every showing does this.
    void loadSettings();
    // The OK button: true when everything was taken over and saved and the
    // dialog has closed; false when an error box was shown and it stays open.
    bool takeOver();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void switchLoginFields();

    TaskStore& m_tasks;
    SettingsStore& m_settings;
    Prompts& m_prompts;

    QLineEdit* m_fromMail = nullptr;  // Edit1
    QLineEdit* m_fromName = nullptr;  // Edit2
    QLineEdit* m_smtpHost = nullptr;  // Edit3
    QCheckBox* m_auth = nullptr;      // CheckBox1
    QLineEdit* m_userName = nullptr;  // Edit4
    QLineEdit* m_password = nullptr;  // Edit5
    QCheckBox* m_autostart = nullptr; // CheckBox2
    QPushButton* m_ok = nullptr;      // BitBtn1
    QPushButton* m_cancel = nullptr;  // CancelButton
};

#pragma once

#include <QDialog>

#include <memory>

class Prompts;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class SettingsStore;
class TaskStore;
class TaskMailJob;
struct MailOutcome;

// The SMTP settings dialog. Every showing fills its controls from the held
// settings; OK (also Enter) takes them over, writes or removes the autostart
// entry and saves everything. "取消", Esc and the close box leave it without
// taking anything over.
//
// Object names: Edit1 to Edit5, CheckBox1 ("是否需要身份验证："), CheckBox2
// ("设置开机自动启动运行"), BitBtn1 ("确定") and CancelButton ("取消"); after the
// host SpinEdit1 ("端口") and ComboBox1 ("加密方式": 自动 / STARTTLS / SSL/TLS /
// 无), the note LabelPlain (shown for 无), the scheduler's catch-up window in
// minutes, CatchUpEdit, and BitBtn2 ("测试"), which connects, secures, logs in
// and QUITs with the values in the dialog, sends no mail, and shows the outcome
// in a box ("连接测试": information for success, warning for a failure). While
// it runs, TestStatus reads "正在测试…" and "取消" stops the test (the dialog
// stays); closing the dialog stops it too, and no box follows. The buttons
// come last in the tab order: 测试, 确定, 取消.
// Under the catch-up row and the autostart box stands "常用邮箱：" ProviderBox,
// whose choice fills in host, port and security and shows the provider's hint
// in ProviderHint ("（自行填写）" first, changing nothing).
class TForm3 : public QDialog
{
    Q_OBJECT

public:
    TForm3(TaskStore& tasks, SettingsStore& settings, Prompts& prompts, QWidget* parent = nullptr);
    ~TForm3() override;

    // Runs the dialog modally.
    void openModal();

    // Fills the controls from the held settings; every showing does this.
    void loadSettings();
    // The OK button: true when everything was taken over and saved and the
    // dialog has closed; false when an error box was shown and it stays open.
    bool takeOver();
    // The "测试" button: starts the test on the program's mail engine; the
    // outcome comes from the event loop.
    void testConnection();
    bool testing() const;

public slots:
    // Stops a running test, then closes without taking anything over.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void switchLoginFields();
    void securityChosen();
    void testDone(const MailOutcome& outcome);
    // Gives up a running test; `shown`: the dialog says so.
    void stopTest(bool shown);
    // The provider row, under the autostart box: the list and its hint.
    void addProviderField(QWidget* panel);
    // A provider picked from the list: its host, port and security filled in,
    // the login switched on, its hint shown.
    void providerChosen(int index);

    TaskStore& m_tasks;
    SettingsStore& m_settings;
    Prompts& m_prompts;

    QLineEdit* m_fromMail = nullptr;  // Edit1
    QLineEdit* m_fromName = nullptr;  // Edit2
    QLineEdit* m_smtpHost = nullptr;  // Edit3
    QSpinBox* m_port = nullptr;       // SpinEdit1
    QComboBox* m_security = nullptr;  // ComboBox1
    QLabel* m_plainNote = nullptr;    // LabelPlain
    QCheckBox* m_auth = nullptr;      // CheckBox1
    QLineEdit* m_userName = nullptr;  // Edit4
    QLineEdit* m_password = nullptr;  // Edit5
    QCheckBox* m_autostart = nullptr; // CheckBox2
    QPushButton* m_test = nullptr;    // BitBtn2
    QPushButton* m_ok = nullptr;      // BitBtn1
    QPushButton* m_cancel = nullptr;  // CancelButton
    QSpinBox* m_catchUp = nullptr;    // CatchUpEdit
    QLabel* m_testStatus = nullptr;   // TestStatus
    std::unique_ptr<TaskMailJob> m_testJob;
    QComboBox* m_provider = nullptr;  // ProviderBox
    QLabel* m_providerHint = nullptr; // ProviderHint
};

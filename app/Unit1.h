#pragma once

#include "AppServices.h"

#include "mail/TaskMailer.h"
#include "store/ListGuard.h"
#include "store/RunLedger.h"
#include "store/RunOutcomes.h"
#include "store/SettingsStore.h"
#include "store/TaskList.h"
#include "store/TaskStore.h"

#include <QMainWindow>
#include <memory>

class QCalendarWidget;
class TForm2;
class TForm3;
class TForm4;
class HelpWindow;
class TSmtpCli;
class TaskMailJob;
class WidgetNotices;
class Scheduler;
class QLabel;
class QMenu;
class QSpinBox;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QToolButton;
class QTreeView;
class TaskListModel;
class TrayController;
class MissedRunsWindow;
struct MissedRun;

// The main window: the pending, completed and calendar tabs, the toolbar with
// the clock, the status bar and the tray icon. It owns the run-time state of
// the whole program and runs the start steps when it is created.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(AppServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Tray operations.
    void ShowMainWindow();
    void HideToTray();
    void ExitProgram();
    // The exit steps: the autostart entry while autostart is on, then SaveAll.
    // Errors are shown; the save runs whatever happened before it.
    void exitSteps();

    // At the first start (no settings file yet) asks once whether the program
    // starts at login, writes or removes the autostart entry by the answer and
    // saves the settings, so that the question is not asked again. Later
    // starts do nothing here.
    void askAutostartAtFirstStart();
    // The user guide in its own window; the browser strip's link opens it.
    void showHelp();

    // SaveAll with its error shown in a box; false when it failed.
    bool SaveAll();
    // The second panel of the status bar (GBK text).
    void setStatusText(const QByteArray& text);

    // The dialogs are created after the main window; until then their
    // buttons open nothing.
    void setDialogs(TForm2* editor, TForm3* settings, TForm4* about);

    TaskStore& tasks() { return m_tasks; }
    SettingsStore& settingsStore() { return m_settings; }
    ListGuard& listGuard();
    Scheduler& scheduler() { return *m_scheduler; }
    TrayController& tray() { return *m_tray; }
    int exitMark() const;
    QString clockText() const;

    // Starts the mail of the task that is running; the outcome goes to the
    // status bar and then to `done`, from the event loop. Nothing waits.
    void SendTaskMail(const CurrentTask& task, std::function<void(const MailOutcome&)> done);
    TSmtpCli& smtpClient();
    TaskMailJob& mailJob() { return *m_mailJob; }
    // The reminder and failure windows of the runs.
    WidgetNotices& notices() { return *m_notices; }
    QString statusText() const;

    // The "错过的任务" window; created when the first missed run is shown.
    void showMissedRuns(const QList<MissedRun>& missed);
    RunOutcomes& outcomes() { return m_outcomes; }
    MissedRunsWindow* missedRunsWindow() const { return m_missedWindow; }

    // The gestures of the toolbar and the views, as the widgets run them.
    void newTaskClicked();
    void deleteTaskClicked();
    void pendingDoubleClicked();
    void completedDoubleClicked();
    // "立即发送": the selected pending task runs now; on the completed list,
    // the selected run's failed mail is sent once more. False: nothing to do.
    bool sendNowPending();
    bool sendNowCompleted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildWindow();
    void showCompletedOutcomes();
    void addSendNowItems();
    bool trayAvailable() const;
    // Without a tray the window is minimised instead of hidden, and the exit
    // button stands in for the tray menu's "关闭".
    void followTray();
    QTreeView* makeListView(const QString& name, TaskListModel* model);
    void updateClock();
    void PageControl1Change();
    void SpinEdit1Change(int year);
    void SpinEdit2Change(int month);
    void Calendar1DblClick();
    void selectCalendarDate(const QDate& date);
    void connectCalendar();
    void showGuideInStrip();
    void fitCalendar();
    void followCalendarPage(int year, int month);
    void showPopup2(QTreeView* view, const QPoint& pos);
    qsizetype selectedRow(QTreeView* view) const;

    AppServices m_services;
    SettingsStore m_settings;
    TaskStore m_tasks;
    RunLedger m_ledger;
    RunOutcomes m_outcomes;
    std::unique_ptr<WidgetNotices> m_notices;
    class Host;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<Scheduler> m_scheduler;
    TaskList m_dayList;

    TaskListModel* m_pendingModel = nullptr;
    TaskListModel* m_completedModel = nullptr;
    TaskListModel* m_dayModel = nullptr;
    TrayController* m_tray = nullptr;

    QToolButton* m_newButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QToolButton* m_helpButton = nullptr;
    QToolButton* m_exitButton = nullptr; // shown only when there is no tray
    bool m_toldNoTray = false;
    QLabel* m_clock = nullptr;
    QTabWidget* m_pages = nullptr;
    QTreeView* m_pendingView = nullptr;
    QTreeView* m_completedView = nullptr;
    QTreeView* m_dayView = nullptr;
    QTextBrowser* m_browser = nullptr;
    QSpinBox* m_yearSpin = nullptr;
    QSpinBox* m_monthSpin = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    QLabel* m_statusPanel1 = nullptr;
    QLabel* m_statusPanel2 = nullptr;
    QMenu* m_popup2 = nullptr;
    QMenu* m_popup3 = nullptr;        // the pending view's: "立即发送"
    QAction* m_sendNowItem = nullptr; // "立即发送" in PopupMenu2
    QTimer* m_timer2 = nullptr;
    // The calendar page has been turned to today once; later visits keep the
    // day the user chose.
    bool m_calendarPrepared = false;
    bool m_firstStart = false;
    HelpWindow* m_help = nullptr;

    std::unique_ptr<TaskMailJob> m_mailJob;
    TForm2* m_editor = nullptr;
    TForm3* m_settingsDialog = nullptr;
    TForm4* m_about = nullptr;
    MissedRunsWindow* m_missedWindow = nullptr;
};

#pragma once

#include "NoticeWindows.h"
#include "ProgramCore.h"

#include "store/TaskList.h"

#include <QMainWindow>
#include <memory>

class QCalendarWidget;
class QFrame;
class TForm2;
class UrlOpener;
class TForm3;
class TForm4;
class HelpWindow;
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
// the clock, the status bar and the tray icon. It shows what `core` holds and
// passes the user's gestures on to it; while it exists it shows what the core
// and its scheduler tell (their signals): the runs' notices, missed runs,
// outcomes and status texts.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(ProgramCore& core, QWidget* parent = nullptr);
    ~TForm1() override;

    // Tray operations.
    void ShowMainWindow();
    void HideToTray();
    void ExitProgram();
    // The user guide in its own window; the browser strip's link opens it.
    void showHelp();

    // The second panel of the status bar (GBK text).
    void setStatusText(const QByteArray& text);

    // The dialogs are created after the main window; until then their
    // buttons open nothing.
    void setDialogs(TForm2* editor, TForm3* settings, TForm4* about);
    // Where "节假日安排…" hands the holiday file to the desktop's editor.
    void setUrlOpener(UrlOpener* urls) { m_urls = urls; }

    TrayController& tray() { return *m_tray; }
    int exitMark() const;
    QString clockText() const;
    // The clock's timer is armed (only while the window is shown).
    bool clockTicking() const;
    // The system says the wall clock was set, the zone changed or the machine
    // woke up: the clock and the reminders put off follow at once.
    void clockChanged();
    // The reminder and failure windows of the runs.
    WidgetNotices& notices() { return *m_notices; }
    QString statusText() const;
    // The "错过的任务" window; created when the first missed run is shown.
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
    // The pending view's "暂停/恢复" and "跳过下一次" on the selected task.
    void pauseSelected();
    void skipSelected();
    // "节假日安排…": the holiday file (written first when missing) opened in
    // the desktop's editor; the program reads it again when it is saved.
    void openHolidays();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Tells the scheduler whether the window is shown, whatever shows or hides it.
    void setVisible(bool visible) override;

private:
    // What the core and its scheduler tell.
    void connectCore();
    void showDailyPage();
    void showMissedRuns(const QList<MissedRun>& missed);
    void runOutcomesChanged();
    void listsRead();

    // The window's parts, made in this order (it is the focus order).
    void buildWindow();
    QFrame* buildToolbar(QWidget* parent);
    void connectToolbar();
    QTabWidget* buildPageControl(QWidget* parent);
    // The models, then the pages "定时任务列表", "已完成任务" and "每日行事历".
    void addPages();
    QWidget* buildPendingPage();
    // The strip under the pending list: the daily page, or a link to the guide.
    QTextBrowser* buildBrowserStrip(QWidget* parent);
    QWidget* buildCompletedPage();
    QWidget* buildCalendarPage();
    QWidget* buildCalendarArea(QWidget* parent);
    void connectPages();
    void buildPopupMenu2();
    void connectListViews();
    // Ctrl+N, Delete, F1 and Ctrl+Q on the window; Enter and F2 on a list row.
    void addShortcuts();
    void buildStatusBar();
    void buildTray();
    void startClock();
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

    ProgramCore& m_core;
    const AppServices& m_services;
    std::unique_ptr<WidgetNotices> m_notices;
    TaskList m_dayList;

    TaskListModel* m_pendingModel = nullptr;
    TaskListModel* m_completedModel = nullptr;
    TaskListModel* m_dayModel = nullptr;
    TrayController* m_tray = nullptr;

    QToolButton* m_newButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QToolButton* m_helpButton = nullptr;
    QToolButton* m_aboutButton = nullptr;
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
    QMenu* m_popup3 = nullptr; // the pending view's: "立即发送", "暂停/恢复", "跳过下一次"
    QAction* m_pauseItem = nullptr;
    QAction* m_skipItem = nullptr;
    QAction* m_holidayItem = nullptr; // on the day list: "节假日安排…"
    UrlOpener* m_urls = nullptr;
    QAction* m_sendNowItem = nullptr; // "立即发送" in PopupMenu2
    QTimer* m_timer2 = nullptr;
    // The calendar page has been turned to today once; later visits keep the
    // day the user chose.
    bool m_calendarPrepared = false;
    HelpWindow* m_help = nullptr;

    TForm2* m_editor = nullptr;
    TForm3* m_settingsDialog = nullptr;
    TForm4* m_about = nullptr;
    MissedRunsWindow* m_missedWindow = nullptr;
};

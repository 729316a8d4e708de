#include "Unit1.h"

#include "Artwork.h"
#include "MissedRunsWindow.h"
#include "NoticeWindows.h"
#include "TaskListModel.h"
#include "TrayController.h"

#include "dialogs/HelpWindow.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"
#include "dialogs/UrlOpener.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"
#include "scheduler/DayRules.h"
#include "scheduler/Scheduler.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace {

constexpr int ExitMarkValue = 8;

// A status text as long as it likes, shown cut with "…" where the panel
// ends; the whole text is its tooltip. It never asks for more width, so a
// long text never widens the window.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(1);
    }

    void setFullText(const QString& text)
    {
        m_full = text;
        setToolTip(text);
        showElided();
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        showElided();
    }

private:
    void showElided()
    {
        // One line: a reply quoted in the text may hold line breaks.
        QString line = m_full;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, std::max(1, contentsRect().width()));
        if (shown != text())
            setText(shown);
    }

    QString m_full;
};

QLocale chineseLocale()
{
    return QLocale(QLocale::Chinese, QLocale::China);
}

} // namespace

TForm1::TForm1(ProgramCore& core, QWidget* parent)
    : QMainWindow(parent), m_core(core), m_services(core.services()),
      m_notices(std::make_unique<WidgetNotices>(
          m_services.clock, [this](const QString& caption, const QString& text, const QIcon& picture) {
              if (m_tray)
                  m_tray->trayIcon().showMessage(caption, text, picture);
          }))
{
    buildWindow();
    showCompletedOutcomes();
    addSendNowItems();

    // Tooltips on green. (Minimising is routed to the tray by changeEvent.)
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(0, 255, 0));
    tips.setColor(QPalette::Window, QColor(0, 255, 0));
    QToolTip::setPalette(tips);
    connectCore();
}

TForm1::~TForm1()
{
    // The core outlives the window: what it tells from now on is not shown.
    m_core.scheduler().disconnect(this);
    m_core.disconnect(this);
    m_core.scheduler().setWindowShown(false);
}

void TForm1::connectCore()
{
    Scheduler& scheduler = m_core.scheduler();
    connect(&scheduler, &Scheduler::reminderDue, this,
            [this](const QString& caption, const QString& subject, const QString& text, bool trayToo) {
                m_notices->reminder(caption, subject, text, trayToo);
            });
    connect(&scheduler, &Scheduler::failureDue, this,
            [this](const QString& caption, const QString& text, bool trayToo) {
                m_notices->failure(caption, text, trayToo);
            });
    connect(&scheduler, &Scheduler::mailDue, this,
            [this](const MailNotice& notice, bool trayToo) { m_notices->mail(notice, trayToo); });
    connect(&scheduler, &Scheduler::ranWhileHidden, this, &TForm1::ShowMainWindow);
    connect(&scheduler, &Scheduler::dailyPageDue, this, &TForm1::showDailyPage);
    connect(&scheduler, &Scheduler::missedRunsChanged, this, &TForm1::showMissedRuns);
    connect(&m_core, &ProgramCore::listsRead, this, &TForm1::listsRead);
    connect(&m_core, &ProgramCore::startProblem, this, [this](const QString& text) {
        m_notices->failure(ProgramCore::StartNoticeCaption.toString(), text, !isVisible());
    });
    connect(&m_core, &ProgramCore::statusTextChanged, this, &TForm1::setStatusText);
    connect(&m_core, &ProgramCore::runOutcomesChanged, this, &TForm1::runOutcomesChanged);
    scheduler.setWindowShown(isVisible());
}

void TForm1::setVisible(bool visible)
{
    QMainWindow::setVisible(visible);
    m_core.scheduler().setWindowShown(isVisible());
}

void TForm1::listsRead()
{
    m_pendingView->scrollToBottom();
    m_completedView->scrollToBottom();
}

void TForm1::showDailyPage()
{
    // Only a page the user has set is fetched: without one, nothing of the
    // network or TLS stack is loaded for the strip.
    const QByteArray& address = m_core.settingsStore().settings().dailypage;
    if (!address.isEmpty() && m_services.showPage)
        m_services.showPage(m_browser, fromGbk(address).trimmed());
}

void TForm1::runOutcomesChanged()
{
    m_completedModel->outcomesChanged();
}

void TForm1::showCompletedOutcomes()
{
    // The match of rows to outcomes is made once per change of either.
    struct Cache
    {
        quint64 generation = ~quint64(0);
        qsizetype rows = -1;
        QList<std::optional<RunOutcomes::Entry>> byRow;
    };
    auto cache = std::make_shared<Cache>();
    m_completedModel->showOutcomes([this, cache](qsizetype row) -> std::optional<RunOutcomes::Entry> {
        const TaskList& completed = m_core.tasks().completed();
        if (cache->generation != m_core.outcomes().generation() || cache->rows != completed.size()) {
            cache->byRow = m_core.outcomes().forCompleted(completed);
            cache->generation = m_core.outcomes().generation();
            cache->rows = completed.size();
        }
        return row < cache->byRow.size() ? cache->byRow[row] : std::nullopt;
    });
    m_completedView->setColumnWidth(4, 130);
    m_completedView->setColumnWidth(5, 220);
}

void TForm1::showMissedRuns(const QList<MissedRun>& missed)
{
    if (!m_missedWindow) {
        if (missed.isEmpty())
            return;
        // A top-level window of its own, so that it stays when the main
        // window is in the tray.
        m_missedWindow = new MissedRunsWindow(this);
        connect(m_missedWindow, &MissedRunsWindow::runRequested, this,
                [this](int number) { m_core.scheduler().runMissed(number); });
        connect(m_missedWindow, &MissedRunsWindow::skipRequested, this,
                [this](int number) { m_core.scheduler().skipMissed(number); });
    }
    m_missedWindow->setRuns(missed);
}

QString TForm1::statusText() const
{
    return static_cast<const ElidedLabel*>(m_statusPanel2)->fullText();
}

void TForm1::buildWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vorlantis V1.0"));
    setWindowIcon(Artwork::programIcon());
    resize(693, 500);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    column->addWidget(buildToolbar(central));
    connectToolbar();
    column->addWidget(buildPageControl(central), 1);
    addPages();
    connectPages();
    buildPopupMenu2();
    connectListViews();
    addShortcuts();
    buildStatusBar();
    buildTray();
    startClock();
}

QFrame* TForm1::buildToolbar(QWidget* parent)
{
    // The buttons and the clock at the right end.
    auto* panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    constexpr int barHeight = 49, marginTop = 8, marginBottom = 2;
    panel->setFixedHeight(barHeight);
    auto* bar = new QHBoxLayout(panel);
    bar->setContentsMargins(6, marginTop, 2, marginBottom);
    bar->setSpacing(4);
    auto addButton = [&](const char* name, const QString& caption, Artwork::ToolbarPicture picture) {
        auto* button = new QToolButton(panel);
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setIcon(Artwork::toolbarIcon(picture));
        button->setIconSize(QSize(20, 20));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFixedSize(78, 33);
        bar->addWidget(button, 0, Qt::AlignTop);
        return button;
    };
    m_newButton = addButton("SpeedButton1", QStringLiteral("新建任务"), Artwork::ToolbarPicture::NewTask);
    m_deleteButton = addButton("SpeedButton2", QStringLiteral("删除任务"), Artwork::ToolbarPicture::DeleteTask);
    m_settingsButton = addButton("SpeedButton4", QStringLiteral("设置"), Artwork::ToolbarPicture::Settings);
    m_helpButton = addButton("SpeedButton5", QStringLiteral("帮助"), Artwork::ToolbarPicture::Help);
    m_aboutButton = addButton("AboutButton", QStringLiteral("关于"), Artwork::ToolbarPicture::About);
    m_exitButton = addButton("ExitButton", QStringLiteral("退出"), Artwork::ToolbarPicture::DeleteTask);
    m_exitButton->setIcon(QIcon());
    m_exitButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addStretch(1);
    m_clock = new QLabel(panel);
    m_clock->setObjectName(QStringLiteral("Label6"));
    // As high as the bar lets it be, and fixed both ways: a new text then
    // repaints the clock alone, without laying out the window again each
    // minute.
    m_clock->setFixedSize(180, barHeight - 2 * panel->frameWidth() - marginTop - marginBottom);
    m_clock->setAlignment(Qt::AlignCenter);
    QPalette red = m_clock->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_clock->setPalette(red);
    bar->addWidget(m_clock);
    return panel;
}

void TForm1::connectToolbar()
{
    connect(m_newButton, &QToolButton::clicked, this, &TForm1::newTaskClicked);
    connect(m_deleteButton, &QToolButton::clicked, this, &TForm1::deleteTaskClicked);
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        if (m_settingsDialog)
            m_settingsDialog->openModal();
    });
    // The guide ships with the program; the about box has the version and the maker.
    connect(m_helpButton, &QToolButton::clicked, this, &TForm1::showHelp);
    connect(m_aboutButton, &QToolButton::clicked, this, [this] {
        if (m_about)
            m_about->openModal();
    });
    connect(m_exitButton, &QToolButton::clicked, this, &TForm1::ExitProgram);
}

QTabWidget* TForm1::buildPageControl(QWidget* parent)
{
    m_pages = new QTabWidget(parent);
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    m_pages->setDocumentMode(true);
    return m_pages;
}

void TForm1::addPages()
{
    m_pendingModel = new TaskListModel(m_core.tasks().pending(), this);
    m_completedModel = new TaskListModel(m_core.tasks().completed(), this);
    m_completedModel->setTimeHeader(QStringLiteral("执行时间"));
    m_dayModel = new TaskListModel(m_dayList, this);

    m_pages->addTab(buildPendingPage(), QStringLiteral("定时任务列表"));
    m_pages->addTab(buildCompletedPage(), QStringLiteral("已完成任务"));
    m_pages->addTab(buildCalendarPage(), QStringLiteral("每日行事历"));
}

QWidget* TForm1::buildPendingPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pendingView = makeListView(QStringLiteral("ListView1"), m_pendingModel);
    layout->addWidget(m_pendingView, 1);
    layout->addWidget(buildBrowserStrip(page));
    return page;
}

QTextBrowser* TForm1::buildBrowserStrip(QWidget* parent)
{
    m_browser = new QTextBrowser(parent);
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    m_browser->setFixedHeight(52);
    m_browser->setOpenLinks(false);
    showGuideInStrip();
    return m_browser;
}

QWidget* TForm1::buildCompletedPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet2"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(2, 2, 2, 2);
    m_completedView = makeListView(QStringLiteral("ListView2"), m_completedModel);
    m_completedView->setToolTip(QStringLiteral("按鼠标右键可清空任务"));
    layout->addWidget(m_completedView);
    return page;
}

QWidget* TForm1::buildCalendarPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet3"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildCalendarArea(page));
    m_dayView = makeListView(QStringLiteral("ListView3"), m_dayModel);
    layout->addWidget(m_dayView, 1);
    return page;
}

QWidget* TForm1::buildCalendarArea(QWidget* parent)
{
    // The year and month boxes at the left, the month calendar beside them at
    // the size its six week rows and weekday header need in the font it is
    // shown in.
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("CalendarArea"));
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(24, 17, 8, 8);
    row->setSpacing(23);
    auto* spinGrid = new QGridLayout;
    spinGrid->setVerticalSpacing(26);
    auto* yearLabel = new QLabel(QStringLiteral("年"), area);
    m_yearSpin = new QSpinBox(area);
    m_yearSpin->setObjectName(QStringLiteral("SpinEdit1"));
    m_yearSpin->setRange(2000, 2050);
    m_yearSpin->setValue(2008);
    m_yearSpin->setMinimumWidth(81);
    auto* monthLabel = new QLabel(QStringLiteral("月"), area);
    m_monthSpin = new QSpinBox(area);
    m_monthSpin->setObjectName(QStringLiteral("SpinEdit2"));
    m_monthSpin->setRange(1, 12);
    m_monthSpin->setValue(1);
    m_monthSpin->setMinimumWidth(81);
    yearLabel->setBuddy(m_yearSpin);
    monthLabel->setBuddy(m_monthSpin);
    spinGrid->addWidget(yearLabel, 0, 0);
    spinGrid->addWidget(m_yearSpin, 0, 1);
    spinGrid->addWidget(monthLabel, 1, 0);
    spinGrid->addWidget(m_monthSpin, 1, 1);
    spinGrid->setRowStretch(2, 1);
    row->addLayout(spinGrid);
    m_calendar = new QCalendarWidget(area);
    m_calendar->setObjectName(QStringLiteral("Calendar1"));
    m_calendar->setLocale(chineseLocale());
    m_calendar->setFirstDayOfWeek(Qt::Sunday);
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setDateRange(QDate(2000, 1, 1), QDate(2050, 12, 31));
    m_calendar->setToolTip(QStringLiteral("单击日期即列出当天的定时任务"));
    row->addWidget(m_calendar, 0, Qt::AlignTop);
    row->addStretch(1);
    return area;
}

void TForm1::connectPages()
{
    connect(m_pages, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);
    connect(m_yearSpin, &QSpinBox::valueChanged, this, &TForm1::SpinEdit1Change);
    connect(m_monthSpin, &QSpinBox::valueChanged, this, &TForm1::SpinEdit2Change);
    connectCalendar();
}

void TForm1::buildPopupMenu2()
{
    // On the completed view and the day list.
    m_popup2 = new QMenu(this);
    m_popup2->setObjectName(QStringLiteral("PopupMenu2"));
    QAction* clear = m_popup2->addAction(QStringLiteral("清空已完成任务"));
    clear->setObjectName(QStringLiteral("N5"));
    connect(clear, &QAction::triggered, this, [this] {
        try {
            m_core.tasks().ClearCompleted(m_services.prompts);
        } catch (const AppError& e) {
            m_services.prompts.error(e.text());
        }
    });
    for (QTreeView* view : {m_completedView, m_dayView}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QTreeView::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { showPopup2(view, pos); });
    }
}

void TForm1::connectListViews()
{
    connect(m_pendingView, &QTreeView::doubleClicked, this, &TForm1::pendingDoubleClicked);
    connect(m_completedView, &QTreeView::doubleClicked, this, &TForm1::completedDoubleClicked);
    // A new row is scrolled into view.
    for (QTreeView* view : {m_pendingView, m_completedView, m_dayView}) {
        connect(view->model(), &QAbstractItemModel::rowsInserted, view,
                [view](const QModelIndex&, int, int last) { view->scrollTo(view->model()->index(last, 0)); });
    }
}

void TForm1::addShortcuts()
{
    // The whole window's keys.
    const auto addKey = [this](QWidget* owner, const char* name, const QList<QKeySequence>& keys,
                               Qt::ShortcutContext context, void (TForm1::*gesture)()) {
        auto* action = new QAction(owner);
        action->setObjectName(QLatin1String(name));
        action->setShortcuts(keys);
        action->setShortcutContext(context);
        connect(action, &QAction::triggered, this, gesture);
        owner->addAction(action);
        return action;
    };
    addKey(this, "NewTaskKey", {QKeySequence::New}, Qt::WindowShortcut, &TForm1::newTaskClicked);
    addKey(this, "DeleteTaskKey", {QKeySequence::Delete}, Qt::WindowShortcut, &TForm1::deleteTaskClicked);
    addKey(this, "HelpKey", {QKeySequence::HelpContents}, Qt::WindowShortcut, &TForm1::showHelp);
    addKey(this, "QuitKey", {QKeySequence(Qt::CTRL | Qt::Key_Q)}, Qt::WindowShortcut, &TForm1::ExitProgram);
    // F2 on a row does what a double click does; so does Enter (eventFilter).
    addKey(m_pendingView, "EditTaskKey", {QKeySequence(Qt::Key_F2)}, Qt::WidgetShortcut, &TForm1::pendingDoubleClicked);
    addKey(m_completedView, "ReuseTaskKey", {QKeySequence(Qt::Key_F2)}, Qt::WidgetShortcut,
           &TForm1::completedDoubleClicked);
    m_pendingView->installEventFilter(this);
    m_completedView->installEventFilter(this);
    m_newButton->setToolTip(QStringLiteral("新建任务（Ctrl+N）"));
    m_deleteButton->setToolTip(QStringLiteral("删除选中的任务（Delete）"));
    m_helpButton->setToolTip(QStringLiteral("帮助（F1）"));
    m_exitButton->setToolTip(QStringLiteral("退出程序（Ctrl+Q）"));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on a list row: the view itself would only report the row as activated.
    if (event->type() == QEvent::KeyPress && (watched == m_pendingView || watched == m_completedView)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_pendingView)
                pendingDoubleClicked();
            else
                completedDoubleClicked();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::buildStatusBar()
{
    // The first panel stays empty, the second shows the last mail's outcome.
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setFixedHeight(19);
    status->setSizeGripEnabled(false);
    m_statusPanel1 = new QLabel(status);
    m_statusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    m_statusPanel1->setFixedWidth(300);
    // It quotes recipients ("<a@x.com>"): text, never markup. However long
    // the text, it never widens the window (a wide window costs memory by
    // its width); what does not fit ends in "…".
    m_statusPanel2 = new ElidedLabel(status);
    m_statusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    status->addWidget(m_statusPanel1);
    status->addWidget(m_statusPanel2, 1);
    setStatusBar(status);
}

void TForm1::buildTray()
{
    m_tray = new TrayController(Artwork::programIcon(), this);
    connect(m_tray, &TrayController::showRequested, this, &TForm1::ShowMainWindow);
    connect(m_tray, &TrayController::hideRequested, this, &TForm1::HideToTray);
    connect(m_tray, &TrayController::exitRequested, this, &TForm1::ExitProgram);
}

void TForm1::startClock()
{
    // The clock ticks only while someone can see it: once a minute, just
    // after the minute turns, while the window is shown and not minimised.
    // In the tray the program does not wake for it.
    m_timer2 = new QTimer(this);
    m_timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer2->setSingleShot(true);
    m_timer2->setTimerType(Qt::PreciseTimer);
    connect(m_timer2, &QTimer::timeout, this, &TForm1::updateClock);
    updateClock();
    followTray();
}

bool TForm1::clockTicking() const
{
    return m_timer2->isActive();
}

void TForm1::clockChanged()
{
    updateClock();
    m_notices->showDueReminders();
}

bool TForm1::trayAvailable() const
{
    return m_services.trayAvailable ? m_services.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TForm1::followTray()
{
    m_exitButton->setVisible(!trayAvailable());
}

QTreeView* TForm1::makeListView(const QString& name, TaskListModel* model)
{
    auto* view = new QTreeView;
    view->setObjectName(name);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    view->header()->setStretchLastSection(false);
    for (int column = 0; column < 5; ++column)
        view->setColumnWidth(column, TaskListModel::ColumnWidths[column]);
    return view;
}

int TForm1::exitMark() const
{
    return m_tray->exitItem()->data().toInt();
}

QString TForm1::clockText() const
{
    return m_clock->text();
}

void TForm1::updateClock()
{
    const QDateTime now = m_services.clock.now();
    m_clock->setText(chineseLocale().toString(now, QStringLiteral("yyyy-MM-dd dddd HH:mm ")));
    if (!isVisible() || isMinimized()) {
        m_timer2->stop();
        return;
    }
    // A little past the turn of the minute, so that the text read then is
    // the new minute's; a wall clock that is set meanwhile is caught up at
    // the next tick at the latest. The scheduler wakes at the same moment
    // for its due check: the two are one wake-up of the program.
    const int intoMinute = now.time().second() * 1000 + now.time().msec();
    m_timer2->start(60000 - intoMinute + int(Scheduler::WakeMarginMs));
}

void TForm1::setStatusText(const QByteArray& text)
{
    static_cast<ElidedLabel*>(m_statusPanel2)->setFullText(fromGbk(text));
}

void TForm1::setDialogs(TForm2* editor, TForm3* settings, TForm4* about)
{
    m_editor = editor;
    m_settingsDialog = settings;
    m_about = about;
}

void TForm1::showGuideInStrip()
{
    // Until a daily page is set and loaded, the strip leads to the guide
    // that ships with the program.
    m_browser->setHtml(QStringLiteral("<p>在“定时任务列表”中双击一行可修改任务；单击“新建任务”可添加任务。"
                                      "<a href=\"%1\">打开使用说明</a></p>")
                           .arg(HelpWindow::guideAddress().toString()));
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url == HelpWindow::guideAddress())
            showHelp();
    });
}

void TForm1::showHelp()
{
    if (!m_help)
        m_help = new HelpWindow(this);
    m_help->showGuide();
}

void TForm1::ShowMainWindow()
{
    m_tray->setWindowShown(true);
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::HideToTray()
{
    m_tray->setWindowShown(false);
    hide();
}

void TForm1::ExitProgram()
{
    m_tray->exitItem()->setData(ExitMarkValue);
    close();
    // Ends every running loop at once, the nested ones of open dialogs and
    // boxes included; quit() would first ask every window whether it may close.
    QCoreApplication::exit(0);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (exitMark() == ExitMarkValue) {
        event->accept();
        return;
    }
    // The first time the window goes to the tray, the user is told where
    // the program went; the settings remember that it was said.
    CurrentSettings& settings = m_core.settingsStore().settings();
    const bool tellTray = trayAvailable() && !settings.traytold;
    if (tellTray)
        settings.traytold = true;
    m_core.saveAll();
    event->ignore();
    if (trayAvailable()) {
        HideToTray();
        if (tellTray)
            m_services.prompts.information(
                QStringLiteral("Vorlantis V1.0"),
                QStringLiteral("Vorlantis 已最小化到系统托盘，程序继续运行，定时任务照常执行。\n"
                               "单击托盘图标可重新打开窗口；要退出程序，请右键单击托盘图标并选择“关闭”。"));
        return;
    }
    // Hidden without a tray, the window could never be brought back while
    // the program goes on running and sending.
    followTray();
    showMinimized();
    if (!m_toldNoTray) {
        m_toldNoTray = true;
        m_services.prompts.warning(
            QStringLiteral("Vorlantis V1.0"),
            QStringLiteral("桌面没有系统托盘，窗口已最小化到任务栏，程序继续运行，定时任务照常执行。"
                           "要退出程序，请点击工具栏上的“退出”按钮。"));
    }
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitCalendar();
    if (event->type() == QEvent::WindowStateChange)
        updateClock(); // stops while minimised, goes on when restored
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible() && trayAvailable()) {
        // Hide once the state change has been handled, not inside it.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                HideToTray();
        });
    }
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    updateClock();
    followTray();
}

void TForm1::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    m_timer2->stop();
}

qsizetype TForm1::selectedRow(QTreeView* view) const
{
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TForm1::newTaskClicked()
{
    m_core.scheduler().whenIdle([this] {
        if (m_editor)
            m_editor->openNew();
    });
}

void TForm1::deleteTaskClicked()
{
    // The selection is read when the change runs, after any pass has ended.
    m_core.scheduler().whenIdle([this] {
        const int page = m_pages->currentIndex();
        const ShownList shown = page == 0 ? ShownList::Pending : page == 1 ? ShownList::Completed : ShownList::Neither;
        QTreeView* view = page == 0 ? m_pendingView : m_completedView;
        try {
            m_core.tasks().DeleteSelectedTask(shown, shown == ShownList::Neither ? -1 : selectedRow(view),
                                              m_services.prompts);
        } catch (const AppError& e) {
            m_services.prompts.error(e.text()); // the entry is back in its list
        }
    });
}

void TForm1::pendingDoubleClicked()
{
    m_core.scheduler().whenIdle([this] {
        const qsizetype row = selectedRow(m_pendingView);
        if (row >= 0 && m_editor)
            m_editor->openEdit(row);
    });
}

void TForm1::completedDoubleClicked()
{
    const qsizetype row = selectedRow(m_completedView);
    if (row >= 0 && m_editor)
        m_editor->openReuse(row);
}

void TForm1::addSendNowItems()
{
    m_sendNowItem = m_popup2->addAction(QStringLiteral("立即发送"));
    m_sendNowItem->setObjectName(QStringLiteral("SendNowCompleted"));
    connect(m_sendNowItem, &QAction::triggered, this, [this] { sendNowCompleted(); });
    m_popup3 = new QMenu(this);
    m_popup3->setObjectName(QStringLiteral("PopupMenu3"));
    QAction* sendNow = m_popup3->addAction(QStringLiteral("立即发送"));
    sendNow->setObjectName(QStringLiteral("SendNowPending"));
    connect(sendNow, &QAction::triggered, this, [this] { sendNowPending(); });
    m_pauseItem = m_popup3->addAction(QStringLiteral("暂停"));
    m_pauseItem->setObjectName(QStringLiteral("PauseResume"));
    connect(m_pauseItem, &QAction::triggered, this, [this] { pauseSelected(); });
    m_skipItem = m_popup3->addAction(QStringLiteral("跳过下一次"));
    m_skipItem->setObjectName(QStringLiteral("SkipNext"));
    connect(m_skipItem, &QAction::triggered, this, [this] { skipSelected(); });
    m_pendingView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pendingView, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const qsizetype row = selectedRow(m_pendingView);
        if (row < 0)
            return;
        // The items say what they will do to this task.
        const TaskEntry entry = ParseTaskEntry(m_core.tasks().pending().line(row));
        const QByteArray tail = entry.timeText.mid(5);
        m_pauseItem->setText(tail.contains(toGbk(u"暂停")) ? QStringLiteral("恢复") : QStringLiteral("暂停"));
        m_skipItem->setText(tail.contains(toGbk(u"跳过")) ? QStringLiteral("取消跳过") : QStringLiteral("跳过下一次"));
        m_popup3->popup(m_pendingView->viewport()->mapToGlobal(pos));
    });
    m_holidayItem = m_popup2->addAction(QStringLiteral("节假日安排…"));
    m_holidayItem->setObjectName(QStringLiteral("OpenHolidays"));
    connect(m_holidayItem, &QAction::triggered, this, [this] { openHolidays(); });
}

void TForm1::pauseSelected()
{
    const qsizetype row = selectedRow(m_pendingView);
    if (row >= 0 && m_core.tasks().pending().row(row).numberValid)
        m_core.togglePause(m_core.tasks().pending().row(row).taskNumber);
}

void TForm1::skipSelected()
{
    const qsizetype row = selectedRow(m_pendingView);
    if (row >= 0 && m_core.tasks().pending().row(row).numberValid)
        m_core.toggleSkipNext(m_core.tasks().pending().row(row).taskNumber);
}

void TForm1::openHolidays()
{
    if (m_core.prepareHolidayFile() && m_urls)
        m_urls->open(QUrl::fromLocalFile(m_core.holidayPath()));
}

bool TForm1::sendNowPending()
{
    const qsizetype row = selectedRow(m_pendingView);
    if (row < 0 || row >= m_core.tasks().pending().size() || !m_core.tasks().pending().row(row).numberValid)
        return false;
    return m_core.scheduler().runNow(m_core.tasks().pending().row(row).taskNumber);
}

bool TForm1::sendNowCompleted()
{
    const qsizetype row = selectedRow(m_completedView);
    if (row < 0)
        return false;
    const QList<std::optional<RunOutcomes::Entry>> outcomes =
        m_core.outcomes().forCompleted(m_core.tasks().completed());
    return row < outcomes.size() && outcomes[row] && m_core.scheduler().resendFailed(*outcomes[row]);
}

void TForm1::showPopup2(QTreeView* view, const QPoint& pos)
{
    // "立即发送" is for a failed mail of the completed list.
    bool failed = false;
    if (view == m_completedView) {
        const qsizetype row = selectedRow(view);
        const QList<std::optional<RunOutcomes::Entry>> outcomes =
            m_core.outcomes().forCompleted(m_core.tasks().completed());
        failed = row >= 0 && row < outcomes.size() && outcomes[row] && outcomes[row]->result == RunResult::Failed;
    }
    m_sendNowItem->setVisible(view == m_completedView);
    m_holidayItem->setVisible(view == m_dayView);
    m_sendNowItem->setEnabled(failed);
    m_popup2->popup(view->viewport()->mapToGlobal(pos));
}

void TForm1::PageControl1Change()
{
    if (m_pages->currentIndex() != 2)
        return;
    if (!m_calendarPrepared) {
        selectCalendarDate(m_services.clock.now().date());
        followCalendarPage(m_calendar->yearShown(), m_calendar->monthShown());
        m_calendarPrepared = true;
    }
    // The day list shows the pending list as it is now.
    Calendar1DblClick();
}

void TForm1::connectCalendar()
{
    // One click, the keys and a double click all choose a day; each lists it.
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, &TForm1::Calendar1DblClick);
    connect(m_calendar, &QCalendarWidget::activated, this, &TForm1::Calendar1DblClick);
    // PageUp/PageDown and a grey day of another month turn the page: the year
    // and month boxes follow.
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &TForm1::followCalendarPage);
    fitCalendar();
}

void TForm1::fitCalendar()
{
    // Six week rows and the weekday header at the size the font needs.
    m_calendar->setFixedSize(m_calendar->sizeHint().expandedTo(m_calendar->minimumSizeHint()));
}

void TForm1::followCalendarPage(int year, int month)
{
    const QSignalBlocker blockYear(m_yearSpin);
    const QSignalBlocker blockMonth(m_monthSpin);
    m_yearSpin->setValue(year);
    m_monthSpin->setValue(month);
}

void TForm1::selectCalendarDate(const QDate& date)
{
    m_calendar->setSelectedDate(date);
    m_calendar->setCurrentPage(date.year(), date.month());
}

void TForm1::SpinEdit1Change(int year)
{
    const QDate current = m_calendar->selectedDate();
    selectCalendarDate(withYearMonth(current, year, current.month()));
}

void TForm1::SpinEdit2Change(int month)
{
    const QDate current = m_calendar->selectedDate();
    selectCalendarDate(withYearMonth(current, current.year(), month));
}

void TForm1::Calendar1DblClick()
{
    // The day's rows go into the list at once: its view is reset once, not
    // told of each row, which at tens of thousands of rows held the window
    // for seconds.
    QList<TaskRow> rows = tasksOnDate(m_core.tasks().pending(), m_calendar->selectedDate(), &m_core.holidays());
    QList<QByteArray> lines(rows.size());
    m_dayList.reset(std::move(lines), std::move(rows));
}

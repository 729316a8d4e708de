#include "NoticeWindows.h"

#include "Artwork.h"

#include "dialogs/WindowPlacement.h"
#include "platform/Clock.h"

#include <algorithm>

#include <QColor>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int CascadeStep = 28;
constexpr int CascadeSteps = 8;

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setText(text);
    return label;
}

} // namespace

NoticeWindow::NoticeWindow(const QString& caption, const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("NoticeWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::NonModal);
    // The window title is cut by the window manager; the caption stands in the body too.
    setWindowTitle(caption);
    resize(380, 200);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_pictureLabel = new QLabel(this);
    m_pictureLabel->setObjectName(QStringLiteral("noticeIcon"));
    setPicture(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    top->addWidget(m_pictureLabel, 0, Qt::AlignTop);
    m_body = new QVBoxLayout;
    top->addLayout(m_body, 1);
    layout->addLayout(top, 1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_text = plainLabel(text, scroll);
    m_text->setObjectName(QStringLiteral("noticeText"));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(m_text);
    m_body->addWidget(scroll, 1);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("noticeOk"));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    m_buttons = new QHBoxLayout;
    m_buttons->addStretch(1);
    m_buttons->addWidget(ok);
    layout->addLayout(m_buttons);
}

void NoticeWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString NoticeWindow::text() const
{
    return m_text->text();
}

void NoticeWindow::setPicture(const QIcon& picture)
{
    m_picture = picture;
    m_pictureLabel->setPixmap(picture.pixmap(32, 32));
    setWindowIcon(picture);
}

void NoticeWindow::setText(const QString& text)
{
    m_text->setText(text);
}

MailRunsWindow::MailRunsWindow(const QList<MailNotice>& runs, QWidget* parent)
    : NoticeWindow(QString(), QString(), parent)
{
    setObjectName(QStringLiteral("MailRunsWindow"));
    resize(560, 420);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("mailRuns"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("主题"), QStringLiteral("收件人"), QStringLiteral("结果")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    body()->addWidget(m_table, 3);
    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("mailRunDetails"));
    m_details->setTextFormat(Qt::PlainText);
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_details);
    body()->addWidget(scroll, 2);
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) { showDetails(row); });
    for (const MailNotice& run : runs)
        addRun(run);
}

void MailRunsWindow::addRun(const MailNotice& run)
{
    m_runs.append(run);
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const QString texts[] = {run.subject, run.recipients, run.outcome};
    for (int column = 0; column < 3; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setToolTip(texts[column]);
        if (run.failure)
            item->setForeground(QColor(0xB0, 0x00, 0x00));
        m_table->setItem(row, column, item);
    }
    // The first failure is what the user wants to read first.
    if (m_table->currentRow() < 0 || (run.failure && !m_runs.value(m_table->currentRow()).failure))
        m_table->setCurrentCell(row, 0);
    retitle();
}

int MailRunsWindow::failureCount() const
{
    return int(std::count_if(m_runs.cbegin(), m_runs.cend(), [](const MailNotice& run) { return run.failure; }));
}

QString MailRunsWindow::details() const
{
    return m_details->text();
}

void MailRunsWindow::retitle()
{
    const int failures = failureCount();
    setWindowTitle(QStringLiteral("邮件:%1 封邮件").arg(runCount()));
    QString summary = QStringLiteral("本次共 %1 封邮件，%2 封已发送").arg(runCount()).arg(runCount() - failures);
    if (failures > 0)
        summary += QStringLiteral("，%1 封未能发给全部收件人（红色）").arg(failures);
    setText(summary + QStringLiteral("。选中一行可看详情。"));
    // The sign tells the whole list at a glance: a warning only when a mail failed.
    setPicture(style()->standardIcon(failures > 0 ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation));
}

void MailRunsWindow::showDetails(int row)
{
    if (row < 0 || row >= m_runs.size()) {
        m_details->clear();
        return;
    }
    const MailNotice& run = m_runs[row];
    m_details->setText(run.failure
                           ? run.text
                           : QStringLiteral("主题：%1\n收件人：%2\n\n%3").arg(run.subject, run.recipients, run.text));
}

ReminderWindow::ReminderWindow(const QString& caption, const QString& subject, const QString& text, QWidget* parent)
    : NoticeWindow(caption, text, parent), m_subject(subject)
{
    setObjectName(QStringLiteral("ReminderWindow"));
    setPicture(caption.startsWith(QStringLiteral("提醒")) ? Artwork::reminderIcon()
                                                          : style()->standardIcon(QStyle::SP_MessageBoxInformation));
    QLabel* heading = plainLabel(subject, this);
    heading->setObjectName(QStringLiteral("reminderSubject"));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    body()->insertWidget(0, heading);

    m_snoozeChoice = new QComboBox(this);
    m_snoozeChoice->setObjectName(QStringLiteral("snoozeMinutes"));
    for (int minutes : SnoozeMinutes)
        m_snoozeChoice->addItem(QStringLiteral("%1 分钟").arg(minutes), minutes);
    auto* snooze = new QPushButton(QStringLiteral("稍后提醒"), this);
    snooze->setObjectName(QStringLiteral("snoozeButton"));
    connect(snooze, &QPushButton::clicked, this, [this] {
        emit snoozed(m_snoozeChoice->currentData().toInt());
        close();
    });
    buttons()->insertWidget(0, snooze);
    buttons()->insertWidget(1, m_snoozeChoice);
}

WidgetNotices::WidgetNotices(Clock& clock, TrayMessage trayMessage)
    : m_clock(clock), m_trayMessage(std::move(trayMessage))
{
    m_snoozeTimer.setSingleShot(true);
    QObject::connect(&m_snoozeTimer, &QTimer::timeout, &m_snoozeTimer, [this] { showDueReminders(); });
}

WidgetNotices::~WidgetNotices()
{
    for (NoticeWindow* window : openWindows())
        delete window;
}

void WidgetNotices::reminder(const QString& caption, const QString& subject, const QString& text, bool trayToo)
{
    showReminder(caption, subject, text, trayToo);
}

NoticeWindow* WidgetNotices::showReminder(const QString& caption, const QString& subject, const QString& text,
                                          bool trayToo)
{
    auto* window = new ReminderWindow(caption, subject, text);
    // The window is gone when the reminder comes back; its texts are kept here.
    QObject::connect(window, &ReminderWindow::snoozed, window, [this, caption, subject, text, trayToo](int minutes) {
        m_snoozed.append(Snoozed{caption, subject, text, trayToo, m_clock.now().addSecs(qint64(minutes) * 60),
                                 m_clock.monotonicMs() + qint64(minutes) * 60 * 1000});
        armSnoozeTimer();
    });
    place(window);
    if (trayToo && m_trayMessage)
        m_trayMessage(caption, text, window->picture());
    return window;
}

void WidgetNotices::showDueReminders()
{
    const QDateTime now = m_clock.now();
    const qint64 monotonic = m_clock.monotonicMs();
    QList<Snoozed> due;
    for (qsizetype i = 0; i < m_snoozed.size();) {
        if (now >= m_snoozed[i].dueWall || monotonic >= m_snoozed[i].dueMonotonicMs)
            due.append(m_snoozed.takeAt(i));
        else
            ++i;
    }
    armSnoozeTimer();
    for (const Snoozed& reminder : due)
        showReminder(reminder.caption, reminder.subject, reminder.text, reminder.trayToo);
}

void WidgetNotices::armSnoozeTimer()
{
    if (m_snoozed.isEmpty()) {
        m_snoozeTimer.stop();
        return;
    }
    const QDateTime now = m_clock.now();
    const qint64 monotonic = m_clock.monotonicMs();
    qint64 ms = SnoozeLookMs;
    for (const Snoozed& reminder : std::as_const(m_snoozed))
        ms = std::min({ms, now.msecsTo(reminder.dueWall), reminder.dueMonotonicMs - monotonic});
    m_snoozeTimer.start(int(std::max<qint64>(0, ms)));
}

void WidgetNotices::failure(const QString& caption, const QString& text, bool trayToo)
{
    showFailure(caption, text, trayToo);
}

NoticeWindow* WidgetNotices::showFailure(const QString& caption, const QString& text, bool trayToo)
{
    auto* window = new NoticeWindow(caption, text);
    place(window);
    if (trayToo && m_trayMessage)
        m_trayMessage(caption, text, window->picture());
    return window;
}

void WidgetNotices::mail(const MailNotice& notice, bool trayToo)
{
    m_mailWindows.removeIf([](const MailWindow& w) { return w.window.isNull(); });
    auto open = std::find_if(m_mailWindows.begin(), m_mailWindows.end(),
                             [&](const MailWindow& w) { return w.pass == notice.pass; });
    if (open == m_mailWindows.end()) {
        // The first of its pass: on its own, as ever.
        NoticeWindow* window = notice.failure ? showFailure(notice.caption, notice.text, trayToo)
                                              : showReminder(notice.caption, notice.subject, notice.text, trayToo);
        m_mailWindows.append(MailWindow{notice.pass, window, notice, false});
        return;
    }
    if (open->listing) {
        static_cast<MailRunsWindow*>(open->window.data())->addRun(notice);
        return;
    }
    // The second of the pass: one list of both, where the first stood.
    auto* list = new MailRunsWindow({open->first, notice});
    const QPoint at = open->window->pos();
    const qsizetype index = m_open.indexOf(open->window);
    open->window->close();
    list->move(at);
    if (index >= 0)
        m_open[index] = list;
    else
        m_open.append(list);
    list->show();
    open->window = list;
    open->listing = true;
    if (trayToo && m_trayMessage)
        m_trayMessage(list->windowTitle(), list->text(), list->picture());
}

QList<NoticeWindow*> WidgetNotices::openWindows() const
{
    QList<NoticeWindow*> windows;
    for (const QPointer<NoticeWindow>& window : m_open) {
        if (window)
            windows.append(window);
    }
    return windows;
}

void WidgetNotices::place(NoticeWindow* window)
{
    m_open.removeAll(nullptr);
    // The first one centred on the main window, or on the screen while the
    // window is in the tray.
    const QRect anchor = anchorRect(nullptr);
    const QScreen* shownOn = anchor.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor.center());
    if (!shownOn)
        shownOn = QGuiApplication::primaryScreen();
    const QRect screen = shownOn ? shownOn->availableGeometry() : QRect(0, 0, 1024, 768);
    const QPoint first =
        (anchor.isEmpty() ? screen.center() : anchor.center()) - QPoint(window->width() / 2, window->height() / 2);
    // Below and to the right of the newest one still open, so that every
    // title shows; back to the first place when the screen ends.
    QPoint at = first;
    if (!m_open.isEmpty()) {
        at = m_open.last()->pos() + QPoint(CascadeStep, CascadeStep);
        if (!screen.contains(QRect(at, window->size())))
            at = first + QPoint(CascadeStep / 2, 0) * int(m_open.size() % CascadeSteps);
    }
    window->move(at);
    m_open.append(window);
    window->show();
}

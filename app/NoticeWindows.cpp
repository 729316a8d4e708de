#include "NoticeWindows.h"

#include "Artwork.h"

#include "dialogs/WindowPlacement.h"
#include "platform/Clock.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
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

void WidgetNotices::showReminder(const QString& caption, const QString& subject, const QString& text, bool trayToo)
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
    auto* window = new NoticeWindow(caption, text);
    place(window);
    if (trayToo && m_trayMessage)
        m_trayMessage(caption, text, window->picture());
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

#pragma once

#include "scheduler/Notices.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class Clock;
class QComboBox;
class QHBoxLayout;
class QTableWidget;
class QKeyEvent;
class QLabel;
class QVBoxLayout;

// A notice of its own: a top-level window, never modal, owned by no window
// (it stays while the main window is in the tray), that closes and deletes
// itself with "确定". Its texts are plain text and wrap; a long text scrolls.
// Its picture (object name noticeIcon) is the warning sign unless set.
class NoticeWindow : public QWidget
{
    Q_OBJECT
public:
    NoticeWindow(const QString& caption, const QString& text, QWidget* parent = nullptr);

    QString text() const;
    void setPicture(const QIcon& picture);
    const QIcon& picture() const { return m_picture; }

protected:
    void setText(const QString& text);
    // Enter and Esc close it, as they close a message box.
    void keyPressEvent(QKeyEvent* event) override;
    // For the windows built on this one: their own rows above the text, and
    // their own buttons left of "确定".
    QVBoxLayout* body() const { return m_body; }
    QHBoxLayout* buttons() const { return m_buttons; }

private:
    QVBoxLayout* m_body = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_pictureLabel = nullptr;
    QIcon m_picture;
};

// The reminder of a task that has run: its subject, then its text. "稍后提醒"
// closes it and asks for it again after the minutes chosen beside it. A
// reminder ("提醒:" caption) shows the bell, a mail that went out ("邮件:")
// the information sign: neither is a warning.
class ReminderWindow : public NoticeWindow
{
    Q_OBJECT
public:
    // The choices of "稍后提醒", in minutes; the first is the default.
    static constexpr int SnoozeMinutes[] = {5, 10, 30};

    ReminderWindow(const QString& caption, const QString& subject, const QString& text, QWidget* parent = nullptr);

    QString subject() const { return m_subject; }

signals:
    // "稍后提醒" was pressed; the window closes right after.
    void snoozed(int minutes);

private:
    QString m_subject;
    QComboBox* m_snoozeChoice = nullptr;
};

// The mails of one pass in one window: a line each with its subject,
// recipients and result (failures marked), and below the list the whole text
// of the line chosen (the mail's text, or the failure's full account).
class MailRunsWindow : public NoticeWindow
{
    Q_OBJECT
public:
    explicit MailRunsWindow(const QList<MailNotice>& runs, QWidget* parent = nullptr);

    void addRun(const MailNotice& run);
    int runCount() const { return int(m_runs.size()); }
    int failureCount() const;
    const QList<MailNotice>& runs() const { return m_runs; }
    QTableWidget* table() const { return m_table; }
    QString details() const;

private:
    void retitle();
    void showDetails(int row);

    QList<MailNotice> m_runs;
    QTableWidget* m_table = nullptr;
    QLabel* m_details = nullptr;
};

// Notices as windows: each notice is a window of its own, placed a step below
// and to the right of the last one still open, so none hides another.
//
// The mails of one pass share a window: the first is shown on its own as a
// reminder or a failure is; when a second of the same pass follows while
// that window is open, it gives way, in its place, to one MailRunsWindow that
// lists both, and every later mail of the pass is a new line of it. So 200
// mails due at 08:00 leave one window, their failures among its lines.
//
// A reminder put off with "稍后提醒" comes back as a new window once the
// minutes have gone by, on either clock of `clock`: the wall clock (a suspend
// counts as time gone by) or the monotonic one (a wall clock set back does
// not hold it up). The snooze timer is armed for the first of them to come
// due, and at the latest a minute ahead, so that a wall clock moved without
// the system's notice is read again.
class WidgetNotices
{
public:
    // The longest the snooze timer sleeps while a reminder is put off.
    static constexpr int SnoozeLookMs = 60000;

    // `trayMessage` shows a notification at the tray icon (caption, text,
    // and the picture of the notice's window).
    using TrayMessage = std::function<void(const QString&, const QString&, const QIcon&)>;
    WidgetNotices(Clock& clock, TrayMessage trayMessage);
    // Closes the windows still open.
    ~WidgetNotices();

    // The scheduler's notices (Scheduler::reminderDue, failureDue, mailDue),
    // each in a window of its own that waits for no one; the mails of one
    // pass share one window.
    void reminder(const QString& caption, const QString& subject, const QString& text, bool trayToo);
    void failure(const QString& caption, const QString& text, bool trayToo);
    void mail(const MailNotice& notice, bool trayToo);

    // The notice windows that are open, oldest first.
    QList<NoticeWindow*> openWindows() const;

    // The snooze timer's tick, and what a change of the clock calls: shows
    // again each reminder whose time has come and arms the timer for the next.
    void showDueReminders();
    // Armed while a reminder is put off.
    QTimer& snoozeTimer() { return m_snoozeTimer; }

private:
    struct Snoozed
    {
        QString caption;
        QString subject;
        QString text;
        bool trayToo = false;
        QDateTime dueWall;
        qint64 dueMonotonicMs = 0;
    };

    // The window of a pass's mails, while it is open.
    struct MailWindow
    {
        quint64 pass = 0;
        QPointer<NoticeWindow> window;
        MailNotice first; // while the window shows it alone
        bool listing = false;
    };

    NoticeWindow* showReminder(const QString& caption, const QString& subject, const QString& text, bool trayToo);
    NoticeWindow* showFailure(const QString& caption, const QString& text, bool trayToo);
    void place(NoticeWindow* window);
    void armSnoozeTimer();

    Clock& m_clock;
    TrayMessage m_trayMessage;
    QList<QPointer<NoticeWindow>> m_open;
    QList<MailWindow> m_mailWindows;
    QList<Snoozed> m_snoozed;
    QTimer m_snoozeTimer;
};

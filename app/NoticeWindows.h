#pragma once

#include "scheduler/Notices.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QKeyEvent;
class QLabel;
class QVBoxLayout;

// A notice of its own: a top-level window, never modal, owned by no window
// (it stays while the main window is in the tray), that closes and deletes
// itself with "确定". Its texts are plain text and wrap; a long text scrolls.
class NoticeWindow : public QWidget
{
    Q_OBJECT
public:
    NoticeWindow(const QString& caption, const QString& text, QWidget* parent = nullptr);

    QString text() const;

protected:
    // Enter and Esc close it, as they close a message box.
    void keyPressEvent(QKeyEvent* event) override;
    // For the windows built on this one: their own rows above the text.
    QVBoxLayout* body() const { return m_body; }

private:
    QVBoxLayout* m_body = nullptr;
    QLabel* m_text = nullptr;
};

// The reminder of a task that has run: its subject, then its text.
class ReminderWindow : public NoticeWindow
{
    Q_OBJECT
public:
    ReminderWindow(const QString& caption, const QString& subject, const QString& text, QWidget* parent = nullptr);

    QString subject() const { return m_subject; }

private:
    QString m_subject;
};

// Notices as windows: each notice is a window of its own, placed a step below
// and to the right of the last one still open, so none hides another.
class WidgetNotices : public Notices
{
public:
    // `trayMessage` shows a notification at the tray icon (caption, text).
    explicit WidgetNotices(std::function<void(const QString&, const QString&)> trayMessage);
    // Closes the windows still open.
    ~WidgetNotices() override;

    void reminder(const QString& caption, const QString& subject, const QString& text, bool trayToo) override;
    void failure(const QString& caption, const QString& text, bool trayToo) override;

    // The notice windows that are open, oldest first.
    QList<NoticeWindow*> openWindows() const;

private:
    void place(NoticeWindow* window);

    std::function<void(const QString&, const QString&)> m_trayMessage;
    QList<QPointer<NoticeWindow>> m_open;
};

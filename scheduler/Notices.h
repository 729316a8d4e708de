#pragma once

#include <QString>

// The windows that tell the user what a run did. Every call returns at once:
// a notice never holds the scheduler, a pass or another notice. All texts are
// shown as they are (plain text: a "<" in a subject or a server's reply is a
// character, not markup).
class Notices
{
public:
    virtual ~Notices() = default;
    // After a task has run: "提醒:" or "邮件:" and the subject as caption, the
    // subject and the task's text in the body. `trayToo`: the main window was
    // in the tray when the task ran, so the tray icon tells it as well.
    virtual void reminder(const QString& caption, const QString& subject, const QString& text, bool trayToo) = 0;
    // A mail that could not be sent, with the reason and the server's reply.
    virtual void failure(const QString& caption, const QString& text, bool trayToo) = 0;
};

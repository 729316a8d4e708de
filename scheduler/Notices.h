#pragma once

#include <QDateTime>
#include <QString>

// What a mail run's notice tells: the pass it ran in (the mails of one pass
// are told together), the caption and text of the window it would have on
// its own, and the short line it is listed with among others.
struct MailNotice
{
    quint64 pass = 0;     // the scheduler's pass that ran it
    QDateTime due;        // the minute of the run
    bool failure = false; // not sent to everyone, or not known to be
    QString caption;      // "邮件:<subject>", or "邮件发送提示" for a failure
    QString subject;
    QString recipients;
    QString outcome; // the short result: "已发送", "发送失败", ...
    QString text;    // the mail's text, or the failure's full account
};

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
    // After a mail run, sent or not. Shown on its own as reminder() or
    // failure() show it, unless the notices gather the mails of one pass
    // into one window (the program's windows do).
    virtual void mail(const MailNotice& notice, bool trayToo)
    {
        if (notice.failure)
            failure(notice.caption, notice.text, trayToo);
        else
            reminder(notice.caption, notice.subject, notice.text, trayToo);
    }
};

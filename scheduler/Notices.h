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

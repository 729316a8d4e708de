#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

class Prompts;
class TSyncSmtpCli;

// The SMTP settings a task's mail is sent with (GBK bytes, as stored).
struct MailSettings
{
    QByteArray frommail, fromname, smtphost, username, password;
    bool ifauth = false;
};

// The mail parts of the current task. `recipients` and `cc` are each one
// envelope recipient, exactly as typed (never split).
struct TaskMail
{
    QByteArray recipients, cc, attachmentPath, subject;
    QList<QByteArray> messageLines;
};

// Gives the main window's client its fixed settings: LocalAddr "0.0.0.0",
// Port "25", CharSet "GB2312", plain text, own header block, Timeout 15 s,
// MultiThreaded, no authentication, Tag 0.
void SetupSyncSmtpCli1(TSyncSmtpCli& client);

// Sends the task's mail through `client` and returns when it was delivered or
// has failed (after a failure, once the box is closed). Reports the status-bar
// text (GBK bytes) through `setStatus` and a failure through
// prompts.warning("邮件发送提示", ...). Does nothing when `recipients` is empty.
// A CR or LF in the recipients, the copy recipient, the subject, the attachment's
// file name or the sender's address or name is a failure reported the same way,
// before any connection is made.
// Leaves Port and the other fixed settings as they are.
void SendTaskMail(TSyncSmtpCli& client, const MailSettings& settings, const TaskMail& task,
                  const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts);

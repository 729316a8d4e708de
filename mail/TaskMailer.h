#pragma once

#include "MailOutcome.h"
#include "SmtpProt.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Prompts;

// The SMTP settings a task's mail is sent with (GBK bytes, as stored).
struct MailSettings
{
    QByteArray frommail, fromname, smtphost, username, password;
    bool ifauth = false;
    // 1-65535; 0 leaves the client's Port as it is.
    int port = 0;
    TSmtpSecurity security = smtpSecurityAuto;
    // A PEM file of certificates trusted besides the system's; empty: none.
    QString cafile;
};

// The settings file's words for the security choice: auto, starttls, tls,
// none. Any other word reads as auto.
TSmtpSecurity SecurityFromKey(const QByteArray& key);
QByteArray SecurityKey(TSmtpSecurity security);

// The mail parts of the current task (GBK bytes, as stored). `recipients` and
// `cc` are lists as typed: see ParseAddressList.
struct TaskMail
{
    QByteArray recipients, cc, attachmentPath, subject;
    QList<QByteArray> messageLines;
};

// The text a failed send shows under its headline: what the client failed on,
// in the user's words (FailureTexts.h), followed by the server's reply, made
// printable, with the password and its encoded forms masked. GBK bytes.
QByteArray FailureReason(const TCustomSmtpClient& client, const MailSettings& settings);

// Gives the main window's client its fixed settings: LocalAddr "0.0.0.0",
// Port "25", CharSet "UTF-8", plain text, own header block, Timeout 15 s,
// MultiThreaded, no authentication, Tag 0.
void SetupSyncSmtpCli1(TSyncSmtpCli& client);

// Why `path` (GBK bytes, already trimmed) cannot be attached: missing, no
// regular file, unreadable; None when it names a regular file that opens for
// reading. Never blocks (a named pipe is refused without being opened for good).
FailureCause attachmentProblem(const QByteArray& path);

// The envelope recipients of a task: the addresses of `recipients`, then those
// of `cc`, each once. `problem` gets the user's text naming the first entry
// that is no address (empty when all are).
QList<QByteArray> TaskRecipients(const TaskMail& task, QString& problem);

// Sends the task's mail through `client` and returns when it was delivered or
// has failed (after a failure, once the box is closed). The GBK texts of the
// task and the sender's name go out as UTF-8. Reports the status-bar text (GBK
// bytes) through `setStatus` and a failure through
// prompts.warning("邮件发送提示", "<the cause's headline>\n<reason>");
// the status line then reads "<recipients>邮件发送失败... <reason>". Applies the
// port (unless 0), security and CA file of `settings`; a login uses the
// strongest mechanism the server offers. A session that fails after the
// greeting ends with QUIT. Does nothing when `recipients` is empty.
// Refused before any connection is made, told the same way: see
// checkBeforeSending.
// Recipients the server refuses while it takes the mail for others make a
// Partial outcome: the status line and a box name them with the server's reply.
// Leaves the other fixed settings as they are.
// Returns how the send ended.
MailOutcome SendTaskMail(TSyncSmtpCli& client, const MailSettings& settings, const TaskMail& task,
                         const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts);

// The steps of a send, shared by SendTaskMail and the waiting-free TaskMailJob.

// The checks made before connecting, which no later attempt mends: a CR or LF
// in the recipients, the copy recipient, the subject, the attachment's file
// name or the sender's address or name; an entry of the recipient lists that
// is no address, or no address at all; an attachment that is no readable
// regular file (named). The failed outcome of the first that fails; nullopt
// when the mail may go.
std::optional<MailOutcome> checkBeforeSending(const MailSettings& settings, const TaskMail& task);

// True when a CR or LF stands in a text that would go into a command or a
// header line: the recipients, the copy recipient, the subject, the
// attachment's file name, the sender's address or name.
bool carriesLineBreak(const MailSettings& settings, const TaskMail& task);
// The outcome of a send refused for such a line break, before any connection.
MailOutcome LineBreakOutcome();
// Puts the mail and the settings into the client: sender, headers, text, the
// attachment (unchecked: a missing file shows up while sending), host, port,
// security, envelope recipients and login.
void FillTaskMailClient(TSmtpCli& client, const MailSettings& settings, const TaskMail& task);
// The failed outcome a client ended with: the first error it kept, as a send
// shows it (FailureReason); a socket error keeps its own number.
MailOutcome FailureOutcomeOf(const TCustomSmtpClient& client, const MailSettings& settings);

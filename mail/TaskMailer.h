#pragma once

#include "MailOutcome.h"
#include "SyncSmtpCli.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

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
[[nodiscard]] TSmtpSecurity securityFromKey(const QByteArray& key);
[[nodiscard]] QByteArray securityKey(TSmtpSecurity security);

// The mail parts of the current task (GBK bytes, as stored). `recipients` and
// `cc` are lists as typed: see parseAddressList.
struct TaskMail
{
    QByteArray recipients, cc, attachmentPath, subject;
    QList<QByteArray> messageLines;
    // Not empty: the envelope goes to these addresses only, the header still
    // names everyone (another attempt for recipients refused for a passing reason).
    QList<QByteArray> onlyTo;
};

// The text a failed send shows under its headline: what the client failed on,
// in the user's words (FailureTexts.h), followed by the server's reply, made
// printable, with the password and its encoded forms masked. GBK bytes.
[[nodiscard]] QByteArray failureReason(const TCustomSmtpClient& client, const MailSettings& settings);

// Gives the main window's client its fixed settings: LocalAddr "0.0.0.0",
// Port "25", CharSet "UTF-8", plain text, own header block, Timeout 15 s,
// MultiThreaded, no authentication, Tag 0.
void setupSyncSmtpCli1(TSyncSmtpCli& client);

// Why `path` (GBK bytes, already trimmed) cannot be attached: missing, no
// regular file (a symbolic link is followed), unreadable; None when it names a
// regular file that opens for reading. Never blocks (a named pipe is refused without being opened for good).
[[nodiscard]] FailureCause attachmentProblem(const QByteArray& path);

// The envelope recipients of a task: the addresses of `recipients`, then those
// of `cc`, each once; or why there are none to send to.
struct EnvelopeRecipients
{
    QList<QByteArray> addresses;
    // The user's text naming the first entry that is no address, or saying
    // that there is no address at all; empty when the addresses can be used.
    QString problem;
};
[[nodiscard]] EnvelopeRecipients taskRecipients(const TaskMail& task);

// How a session of TaskMailJob ended, the one place a send is judged:
// `mailed` when the Mail sequence succeeded (the server took the message for
// at least one recipient). Sent when no recipient was refused; Partial when
// some were (each refused address with the server's reply in `refused`, those
// refused with 4xx or without a reply also in `retryTo`); otherwise Failed
// (failureOutcomeOf), every recipient listed when all were refused.
[[nodiscard]] MailOutcome outcomeOfSession(const TCustomSmtpClient& client, const MailSettings& settings, bool mailed);

// The status bar's text (GBK) after a send to `recipients` (GBK, as typed):
// "<recipients>邮件发送成功...", "<recipients>邮件已发出，但有收件人被拒收：<refused>"
// or "<recipients>邮件发送失败... <reason>". Empty for Nothing. The
// recipients, the refused ones (the first ten, then their number) and the
// reason are each cut to StatusPartChars characters, "…" marking a cut.
// `waiting` (e.g. "等待重试（10:35）"): the failed mail, or its refused
// recipients, will be tried again; the text says so.
constexpr qsizetype StatusPartChars = 300;
[[nodiscard]] QByteArray statusTextOf(const QByteArray& recipients, const MailOutcome& outcome,
                                      const QString& waiting = QString());

// Any text from the network or Qt (UTF-8, or else GBK bytes) as GBK, each
// character GBK cannot hold replaced by "?".
[[nodiscard]] QByteArray gbkFromAnyText(const QByteArray& text);

// Steps of a send, used by TaskMailJob.

// The checks made before connecting, which no later attempt mends: a CR or LF
// in the recipients, the copy recipient, the subject, the attachment's file
// name or the sender's address or name; an entry of the recipient lists that
// is no address, or no address at all; an attachment that is no readable
// regular file (named). The failed outcome of the first that fails; nullopt
// when the mail may go.
[[nodiscard]] std::optional<MailOutcome> checkBeforeSending(const MailSettings& settings, const TaskMail& task);

// True when a CR or LF stands in a text that would go into a command or a
// header line: the recipients, the copy recipient, the subject, the
// attachment's file name, the sender's address or name.
[[nodiscard]] bool carriesLineBreak(const MailSettings& settings, const TaskMail& task);
// The outcome of a send refused for such a line break, before any connection.
[[nodiscard]] MailOutcome lineBreakOutcome();
// Puts the mail and the settings into the client: sender, headers, text, the
// attachment (unchecked: a missing file shows up while sending), host, port,
// security, envelope recipients and login.
void fillTaskMailClient(TSmtpCli& client, const MailSettings& settings, const TaskMail& task);
// The failed outcome a client ended with: the first error it kept, as a send
// shows it (failureReason); a socket error keeps its own number. A mail over
// the server's SIZE names the size and the limit; an attachment that changed
// during the send may pass (451); "自动" against a server silent after the
// connection tells the user to choose SSL/TLS and is not tried again.
[[nodiscard]] MailOutcome failureOutcomeOf(const TCustomSmtpClient& client, const MailSettings& settings);

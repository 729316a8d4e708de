#include "TaskMailer.h"

#include "SmtpProt.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"

void SetupSyncSmtpCli1(TSyncSmtpCli& client)
{
    client.setLocalAddr("0.0.0.0");
    client.setPort("25");
    client.setCharSet("GB2312");
    client.setContentType(smtpPlainText);
    client.setOwnHeaders(false);
    client.setTimeout(15);
    client.setMultiThreaded(true);
    client.setAuthType(smtpAuthNone);
    client.setTag(0);
}

bool IsTransientFailure(int code)
{
    return (code >= 400 && code < 500) || code >= 10000;
}

namespace {

MailOutcome failure(int code, const QByteArray& reason)
{
    MailOutcome outcome;
    outcome.kind = MailOutcome::Kind::Failed;
    outcome.code = code;
    outcome.transient = IsTransientFailure(code);
    outcome.reason = reason;
    return outcome;
}

// The number and text a failed send ends with: the first error the client kept.
MailOutcome failureOf(const TSyncSmtpCli& client)
{
    const QByteArray reason = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    bool continued = false;
    int code = SmtpReplyStatus(reason, continued);
    if (code <= 0)
        code = client.RequestResult() != 0 ? client.RequestResult() : 500;
    return failure(code, reason);
}

void reportFailure(const TaskMail& task, const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts)
{
    setStatus("<" + task.recipients + ">" + toGbk(u"邮件发送失败..."));
    prompts.warning(QStringLiteral("邮件发送提示"), QStringLiteral("邮件发送失败！请检查发信电邮及SMTP"));
}

// The texts that go into a command or a header line. A CR or LF in one of them
// (a hand-edited task file, a file name) would end that line early and let the
// rest go out as commands or header lines of its own. The user name and the
// password go out base64-encoded and the host is only looked up.
bool carriesLineBreak(const MailSettings& settings, const TaskMail& task)
{
    const QByteArray fileName = TSmtpCli::AttachmentName(task.attachmentPath);
    for (const QByteArray* text :
         {&task.recipients, &task.cc, &task.subject, &fileName, &settings.frommail, &settings.fromname}) {
        if (TCustomSmtpClient::HasLineBreak(*text))
            return true;
    }
    return false;
}

} // namespace

MailOutcome SendTaskMail(TSyncSmtpCli& client, const MailSettings& settings, const TaskMail& task,
                         const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts)
{
    if (task.recipients.isEmpty())
        return {};
    if (carriesLineBreak(settings, task)) {
        // Refused before anything is sent; Tag tells failure as after any send.
        client.setTag(0);
        reportFailure(task, setStatus, prompts);
        return failure(500, "500 Line break in a recipient, the subject, the sender or the attachment name");
    }

    client.setFromName(settings.frommail);
    client.setHdrFrom(settings.fromname + "<" + settings.frommail + ">");
    client.setHdrTo(task.recipients);
    client.setHdrSubject(task.subject);
    client.setMailMessage(task.messageLines);
    // Set as the one entry without a check: a missing file shows up while sending.
    client.EmailFiles().clear();
    if (!task.attachmentPath.isEmpty())
        client.EmailFiles().append(task.attachmentPath);
    client.setContentType(smtpPlainText);
    client.setHost(settings.smtphost);
    client.RcptName().clear();
    client.RcptName().append(task.recipients);
    if (!task.cc.isEmpty())
        client.RcptName().append(task.cc);
    if (settings.ifauth) {
        client.setAuthType(smtpAuthLogin);
        client.setUsername(settings.username);
        client.setPassword(settings.password);
    } else {
        client.setAuthType(smtpAuthNone);
    }

    client.setTag(0);
    try {
        if (client.Connected())
            client.SyncAbort();
        if (client.SyncOpen()) {
            if (client.SyncMail())
                client.setTag(8);
            if (client.Connected())
                client.SyncQuit();
        }
    } catch (...) {
        // Any failure of the client counts as a failed send, reported below.
    }

    if (client.Tag() != 0) {
        setStatus("<" + task.recipients + ">" + toGbk(u"邮件发送成功..."));
        MailOutcome outcome;
        outcome.kind = MailOutcome::Kind::Sent;
        return outcome;
    }
    const MailOutcome outcome = failureOf(client);
    reportFailure(task, setStatus, prompts);
    return outcome;
}

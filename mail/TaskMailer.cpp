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

TSmtpSecurity SecurityFromKey(const QByteArray& key)
{
    const QByteArray word = key.trimmed().toLower();
    if (word == "starttls")
        return smtpSecurityStartTls;
    if (word == "tls")
        return smtpSecurityTls;
    if (word == "none")
        return smtpSecurityNone;
    return smtpSecurityAuto;
}

QByteArray SecurityKey(TSmtpSecurity security)
{
    switch (security) {
    case smtpSecurityStartTls:
        return "starttls";
    case smtpSecurityTls:
        return "tls";
    case smtpSecurityNone:
        return "none";
    case smtpSecurityAuto:
        break;
    }
    return "auto";
}

QByteArray FailureReason(const TCustomSmtpClient& client, const MailSettings& settings)
{
    QByteArray reason = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    // The reply comes from the network: one line of printable bytes, bounded.
    for (char& c : reason) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = ' ';
    }
    reason = TCustomSmtpClient::TrimText(reason).left(300);
    // A server may echo what it was sent; never show a credential.
    if (!settings.password.isEmpty()) {
        const QByteArray forms[] = {
            settings.password,
            TCustomSmtpClient::Base64EncodeText(settings.password),
            TCustomSmtpClient::Base64EncodeText('\0' + settings.username + '\0' + settings.password),
        };
        for (const QByteArray& form : forms)
            reason.replace(form, "****");
    }
    if (reason.contains("No STARTTLS offered: the login is not sent in clear"))
        reason += toGbk(u"（服务器不支持加密；如确需以明文发送密码，请在加密方式中选择“无”）");
    return reason;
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
MailOutcome failureOf(const TSyncSmtpCli& client, const MailSettings& settings)
{
    const QByteArray reply = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    bool continued = false;
    int code = SmtpReplyStatus(reply, continued);
    if (code <= 0)
        code = client.RequestResult() != 0 ? client.RequestResult() : 500;
    return failure(code, FailureReason(client, settings));
}

void reportFailure(const TaskMail& task, const QByteArray& reason,
                   const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts)
{
    setStatus("<" + task.recipients + ">" + toGbk(u"邮件发送失败...") + (reason.isEmpty() ? "" : " " + reason));
    QString text = QStringLiteral("邮件发送失败！请检查发信电邮及SMTP");
    if (!reason.isEmpty())
        text += u'\n' + fromGbk(reason);
    prompts.warning(QStringLiteral("邮件发送提示"), text);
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
        const QByteArray reason = "500 Line break in a recipient, the subject, the sender or the attachment name";
        reportFailure(task, reason, setStatus, prompts);
        return failure(500, reason);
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
    if (settings.port >= 1 && settings.port <= 65535)
        client.setPort(QByteArray::number(settings.port));
    client.setSecurity(settings.security);
    client.setCaFile(settings.cafile);
    if (settings.ifauth) {
        client.setAuthType(smtpAuthAutoSelect);
        client.setUsername(settings.username);
        client.setPassword(settings.password);
    } else {
        client.setAuthType(smtpAuthNone);
    }

    client.setTag(0);
    try {
        if (client.Connected())
            client.SyncAbort();
        if (client.SyncOpen() && client.SyncMail())
            client.setTag(8);
    } catch (...) {
        // Any failure of the client counts as a failed send, reported below.
    }
    // Taken before QUIT, whose own outcome does not count.
    const MailOutcome failed = client.Tag() != 0 ? MailOutcome{} : failureOf(client, settings);
    try {
        // Also after a refused login or mail: the session ends properly.
        if (client.Connected())
            client.SyncQuit();
    } catch (...) {
    }

    if (client.Tag() != 0) {
        setStatus("<" + task.recipients + ">" + toGbk(u"邮件发送成功..."));
        MailOutcome outcome;
        outcome.kind = MailOutcome::Kind::Sent;
        for (const TSmtpRcptResult& r : client.RcptResults()) {
            if (r.code != 250 && r.code != 251)
                outcome.refused.append(r.address + ": " + r.reply);
        }
        return outcome;
    }
    reportFailure(task, failed.reason, setStatus, prompts);
    return failed;
}

MailOutcome TestSmtpSettings(TSyncSmtpCli& client, const MailSettings& settings)
{
    client.setHost(settings.smtphost);
    if (settings.port >= 1 && settings.port <= 65535)
        client.setPort(QByteArray::number(settings.port));
    client.setSecurity(settings.security);
    client.setCaFile(settings.cafile);
    client.setAuthType(settings.ifauth ? smtpAuthAutoSelect : smtpAuthNone);
    client.setUsername(settings.username);
    client.setPassword(settings.password);
    bool opened = false;
    try {
        if (client.Connected())
            client.SyncAbort();
        opened = client.SyncOpen();
    } catch (...) {
    }
    const MailOutcome failed = opened ? MailOutcome{} : failureOf(client, settings);
    try {
        if (client.Connected())
            client.SyncQuit();
    } catch (...) {
    }
    if (!opened)
        return failed;
    MailOutcome outcome;
    outcome.kind = MailOutcome::Kind::Sent;
    return outcome;
}

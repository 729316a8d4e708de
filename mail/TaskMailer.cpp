#include "TaskMailer.h"

#include "AddressList.h"
#include "SendFailure.h"
#include "SmtpProt.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"

#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void SetupSyncSmtpCli1(TSyncSmtpCli& client)
{
    client.setLocalAddr("0.0.0.0");
    client.setPort("25");
    client.setCharSet("UTF-8");
    client.setContentType(smtpPlainText);
    client.setOwnHeaders(false);
    client.setTimeout(15);
    client.setMultiThreaded(true);
    client.setAuthType(smtpAuthNone);
    client.setTag(0);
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
    return clientFailureOutcome(client, settings, 0).reason;
}

namespace {

void reportFailure(const TaskMail& task, const MailOutcome& outcome,
                   const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts)
{
    setStatus("<" + task.recipients + ">" + toGbk(u"邮件发送失败...") +
              (outcome.reason.isEmpty() ? "" : " " + outcome.reason));
    prompts.warning(QStringLiteral("邮件发送提示"), failureHeadline(outcome.cause) + u'\n' + fromGbk(outcome.reason));
}

} // namespace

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

FailureCause attachmentProblem(const QByteArray& path)
{
    const QFileInfo info(fromGbk(path));
    if (!info.exists())
        return FailureCause::AttachmentMissing;
    if (!info.isFile())
        return FailureCause::AttachmentNotFile;
    // Opened without waiting, so that a file swapped for a named pipe since the
    // look above cannot hold the program.
    const QByteArray local = QFile::encodeName(info.filePath());
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FailureCause::AttachmentUnreadable;
    struct stat st = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? FailureCause::None : FailureCause::AttachmentNotFile;
}

QList<QByteArray> TaskRecipients(const TaskMail& task, QString& problem)
{
    problem.clear();
    QList<QByteArray> addresses;
    const std::pair<const char16_t*, const QByteArray*> fields[] = {{u"收件人", &task.recipients}, {u"抄送", &task.cc}};
    for (const auto& [label, text] : fields) {
        const AddressList list = ParseAddressList(fromGbk(*text));
        if (!list.ok()) {
            problem = failureText(FailureCause::BadAddress, {}, {},
                                  QStringLiteral("%1一栏的“%2”").arg(QString::fromUtf16(label), list.malformed), {});
            return {};
        }
        for (const MailAddress& a : list.addresses) {
            if (!addresses.contains(a.address))
                addresses.append(a.address);
        }
    }
    if (addresses.isEmpty())
        problem = failureText(FailureCause::NoAddress, {}, {}, {}, {});
    return addresses;
}

std::optional<MailOutcome> checkBeforeSending(const MailSettings& settings, const TaskMail& task)
{
    if (carriesLineBreak(settings, task))
        return LineBreakOutcome();
    QString problem;
    TaskRecipients(task, problem);
    if (!problem.isEmpty()) {
        MailOutcome outcome = failureOutcome(FailureCause::BadAddress, 500, settings);
        outcome.reason = toGbk(problem);
        return outcome;
    }
    const QByteArray attachment = TCustomSmtpClient::TrimText(task.attachmentPath);
    if (!attachment.isEmpty()) {
        if (const FailureCause cause = attachmentProblem(attachment); cause != FailureCause::None)
            return failureOutcome(cause, 500, settings, fromGbk(attachment));
    }
    return std::nullopt;
}

namespace {

QByteArray toUtf8(const QByteArray& gbk)
{
    return fromGbk(gbk).toUtf8();
}

QList<QByteArray> refusedRecipients(const TSyncSmtpCli& client)
{
    QList<QByteArray> refused;
    for (const auto& result : client.RcptResults()) {
        if (result.code != 250 && result.code != 251)
            refused.append(result.address + ": " + result.reply);
    }
    return refused;
}

// The mail went to some recipients only: said in the status line and a box,
// each refused address with the server's reply.
void reportRefused(const TaskMail& task, const QList<QByteArray>& refused,
                   const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts)
{
    QStringList lines;
    for (const QByteArray& r : refused)
        lines.append(QString::fromUtf8(r));
    setStatus("<" + task.recipients + ">" + toGbk(u"邮件已发出，但有收件人被拒收：") +
              toGbk(lines.join(QStringLiteral("；"))));
    prompts.warning(QStringLiteral("邮件发送提示"),
                    QStringLiteral("邮件已发给其余收件人，以下收件人被服务器拒收：\n") + lines.join(u'\n'));
}

} // namespace

MailOutcome SendTaskMail(TSyncSmtpCli& client, const MailSettings& settings, const TaskMail& task,
                         const std::function<void(const QByteArray&)>& setStatus, Prompts& prompts)
{
    if (task.recipients.isEmpty())
        return {};
    if (const std::optional<MailOutcome> refused = checkBeforeSending(settings, task)) {
        // Refused before anything is sent; Tag tells failure as after any send.
        client.setTag(0);
        reportFailure(task, *refused, setStatus, prompts);
        return *refused;
    }
    QString problem;
    const QList<QByteArray> recipients = TaskRecipients(task, problem);

    FillTaskMailClient(client, settings, task);

    client.setTag(0);
    bool opened = false;
    try {
        if (client.Connected())
            client.SyncAbort();
        if (client.SyncOpen()) {
            opened = true;
            if (client.SyncMail())
                client.setTag(8);
        }
    } catch (...) {
        // Any failure of the client counts as a failed send, reported below.
    }
    // Taken before QUIT, whose own outcome does not count.
    const MailOutcome failed = client.Tag() != 0 ? MailOutcome{} : FailureOutcomeOf(client, settings);
    try {
        // Also after a refused login or mail: the session ends properly.
        if (client.Connected())
            client.SyncQuit();
    } catch (...) {
    }

    const QList<QByteArray> refused = opened ? refusedRecipients(client) : QList<QByteArray>();
    if (client.Tag() != 0 && refused.isEmpty()) {
        setStatus("<" + task.recipients + ">" + toGbk(u"邮件发送成功..."));
        MailOutcome outcome;
        outcome.kind = MailOutcome::Kind::Sent;
        return outcome;
    }
    if (client.Tag() != 0) {
        reportRefused(task, refused, setStatus, prompts);
        MailOutcome outcome;
        outcome.kind = MailOutcome::Kind::Partial;
        outcome.refused = refused;
        outcome.reason = refused.constFirst();
        for (const auto& result : client.RcptResults()) {
            if (result.code != 250 && result.code != 251) {
                outcome.code = result.code;
                break;
            }
        }
        return outcome;
    }
    MailOutcome outcome = failed;
    // The results belong to this send only when its RCPT step ran: one for
    // every recipient, each refused.
    if (opened && refused.size() == recipients.size() && client.RcptResults().size() == recipients.size())
        outcome.refused = refused;
    reportFailure(task, outcome, setStatus, prompts);
    return outcome;
}

// --- The steps a send is made of, shared with the waiting-free TaskMailJob.

MailOutcome LineBreakOutcome()
{
    return failureOutcome(FailureCause::LineBreak, 500, MailSettings());
}

void FillTaskMailClient(TSmtpCli& client, const MailSettings& settings, const TaskMail& task)
{
    QString problem;
    const QList<QByteArray> recipients = TaskRecipients(task, problem);
    const QByteArray attachment = TCustomSmtpClient::TrimText(task.attachmentPath);
    client.setFromName(settings.frommail);
    client.setHdrFrom(toUtf8(settings.fromname) + "<" + settings.frommail + ">");
    client.setHdrTo(toUtf8(task.recipients));
    client.setHdrCc(toUtf8(task.cc));
    client.setHdrSubject(toUtf8(task.subject));
    QList<QByteArray> lines;
    lines.reserve(task.messageLines.size());
    for (const QByteArray& line : task.messageLines)
        lines.append(toUtf8(line));
    client.setMailMessage(lines);
    client.setCharSet("UTF-8");
    client.EmailFiles().clear();
    if (!attachment.isEmpty())
        client.EmailFiles().append(attachment);
    client.setContentType(smtpPlainText);
    client.setHost(settings.smtphost);
    client.setRcptName(recipients);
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
}

MailOutcome FailureOutcomeOf(const TCustomSmtpClient& client, const MailSettings& settings)
{
    const QByteArray reply = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    bool continued = false;
    int code = SmtpReplyStatus(reply, continued);
    if (code <= 0)
        code = client.RequestResult() != 0 ? client.RequestResult() : 500;
    // A socket error (no connection, a dropped one) is told by its own number:
    // the 500 of the text the client makes up for it says nothing of its kind.
    if (client.errorSocketNumber() >= 10000)
        code = client.errorSocketNumber();
    return clientFailureOutcome(client, settings, code);
}

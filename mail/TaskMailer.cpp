#include "TaskMailer.h"

#include "AddressList.h"
#include "SendFailure.h"
#include "SyncSmtpCli.h"
#include "platform/TextCodec.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void setupSyncSmtpCli1(TSyncSmtpCli& client)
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

TSmtpSecurity securityFromKey(const QByteArray& key)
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

QByteArray securityKey(TSmtpSecurity security)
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

QByteArray failureReason(const TCustomSmtpClient& client, const MailSettings& settings)
{
    return clientFailureOutcome(client, settings, 0).reason;
}

// The texts that go into a command or a header line. A CR or LF in one of them
// (a hand-edited task file, a file name) would end that line early and let the
// rest go out as commands or header lines of its own. The user name and the
// password go out base64-encoded and the host is only looked up.
bool carriesLineBreak(const MailSettings& settings, const TaskMail& task)
{
    const QByteArray fileName = TSmtpCli::attachmentName(task.attachmentPath);
    for (const QByteArray* text :
         {&task.recipients, &task.cc, &task.subject, &fileName, &settings.frommail, &settings.fromname}) {
        if (TCustomSmtpClient::hasLineBreak(*text))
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

EnvelopeRecipients taskRecipients(const TaskMail& task)
{
    EnvelopeRecipients result;
    const std::pair<const char16_t*, const QByteArray*> fields[] = {{u"收件人", &task.recipients}, {u"抄送", &task.cc}};
    for (const auto& [label, text] : fields) {
        const AddressList list = parseAddressList(fromGbk(*text));
        if (!list.ok()) {
            result.problem =
                failureText(FailureCause::BadAddress, {}, {},
                            QStringLiteral("%1一栏的“%2”").arg(QString::fromUtf16(label), list.malformed), {});
            result.addresses.clear();
            return result;
        }
        for (const MailAddress& a : list.addresses) {
            if (!result.addresses.contains(a.address))
                result.addresses.append(a.address);
        }
    }
    if (result.addresses.isEmpty())
        result.problem = failureText(FailureCause::NoAddress, {}, {}, {}, {});
    return result;
}

std::optional<MailOutcome> checkBeforeSending(const MailSettings& settings, const TaskMail& task)
{
    if (carriesLineBreak(settings, task))
        return lineBreakOutcome();
    if (const QString problem = taskRecipients(task).problem; !problem.isEmpty()) {
        MailOutcome outcome = failureOutcome(FailureCause::BadAddress, 500, settings);
        outcome.reason = toGbk(problem);
        return outcome;
    }
    const QByteArray attachment = TCustomSmtpClient::trimText(task.attachmentPath);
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

} // namespace

QByteArray gbkFromAnyText(const QByteArray& text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(text);
    if (utf8.hasError())
        decoded = fromGbk(text);
    return toGbk(decoded);
}

namespace {

bool accepted(const TSmtpRcptResult& result)
{
    return result.code == 250 || result.code == 251;
}

} // namespace

MailOutcome outcomeOfSession(const TCustomSmtpClient& client, const MailSettings& settings, bool mailed)
{
    QList<QByteArray> refused, retryTo;
    int firstCode = 0;
    bool anyAccepted = false;
    for (const TSmtpRcptResult& result : client.rcptResults()) {
        if (accepted(result)) {
            anyAccepted = true;
            continue;
        }
        refused.append(gbkFromAnyText(result.address + ": " + result.reply));
        if (firstCode == 0)
            firstCode = result.code;
        // 0: the connection ended before the reply; that may pass as well.
        if (result.code == 0 || (result.code >= 400 && result.code < 500))
            retryTo.append(result.address);
    }
    MailOutcome outcome;
    if (mailed && refused.isEmpty()) {
        outcome.kind = MailOutcome::Kind::Sent;
        return outcome;
    }
    if (mailed) {
        outcome.kind = MailOutcome::Kind::Partial;
        outcome.cause = FailureCause::RecipientRefused;
        outcome.code = firstCode;
        outcome.refused = refused;
        outcome.retryTo = retryTo;
        // The reason is one line of the result file: the first twenty, then their number.
        outcome.reason = refused.mid(0, 20).join(toGbk(u"；"));
        if (refused.size() > 20)
            outcome.reason += toGbk(QStringLiteral("（共 %1 个）").arg(refused.size()));
        return outcome;
    }
    outcome = failureOutcomeOf(client, settings);
    // Every recipient refused: each is named. (The results belong to this
    // send: MAIL FROM empties them.)
    if (!anyAccepted && !refused.isEmpty() && client.rcptResults().size() == client.RcptName().size())
        outcome.refused = refused;
    return outcome;
}

namespace {

// A text for one line of the status bar: at most `count` characters.
QByteArray shortened(const QByteArray& gbk, qsizetype count)
{
    const QString text = fromGbk(gbk);
    return text.size() <= count ? gbk : toGbk(QStringView(text).left(count)) + toGbk(u"…");
}

} // namespace

QByteArray statusTextOf(const QByteArray& recipients, const MailOutcome& outcome, const QString& waiting)
{
    // Thousands of recipients make a text no status bar shows.
    const QByteArray to = "<" + shortened(recipients, StatusPartChars) + ">";
    switch (outcome.kind) {
    case MailOutcome::Kind::Nothing:
        return {};
    case MailOutcome::Kind::Sent:
        return to + toGbk(u"邮件发送成功...");
    case MailOutcome::Kind::Partial:
        return to +
               (waiting.isEmpty() ? toGbk(u"邮件已发出，但有收件人被拒收：")
                                  : toGbk(QStringLiteral("邮件已发出，被拒收的收件人%1：").arg(waiting))) +
               shortened(outcome.refused.mid(0, 10).join(toGbk(u"；")), StatusPartChars) +
               (outcome.refused.size() > 10 ? toGbk(QStringLiteral("（共 %1 个）").arg(outcome.refused.size()))
                                            : QByteArray());
    case MailOutcome::Kind::Failed:
        break;
    }
    if (outcome.maybeDelivered)
        return to + toGbk(u"邮件可能已发送（连接中断）...") +
               (outcome.reason.isEmpty() ? QByteArray() : " " + shortened(outcome.reason, StatusPartChars));
    return to +
           (waiting.isEmpty() ? toGbk(u"邮件发送失败...") : toGbk(QStringLiteral("邮件发送失败，%1...").arg(waiting))) +
           (outcome.reason.isEmpty() ? QByteArray() : " " + shortened(outcome.reason, StatusPartChars));
}

MailOutcome lineBreakOutcome()
{
    return failureOutcome(FailureCause::LineBreak, 500, MailSettings());
}

void fillTaskMailClient(TSmtpCli& client, const MailSettings& settings, const TaskMail& task)
{
    const QList<QByteArray> recipients = taskRecipients(task).addresses;
    const QByteArray attachment = TCustomSmtpClient::trimText(task.attachmentPath);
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
    client.setRcptName(task.onlyTo.isEmpty() ? recipients : task.onlyTo);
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

MailOutcome failureOutcomeOf(const TCustomSmtpClient& client, const MailSettings& settings)
{
    const QByteArray reply = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    bool continued = false;
    int code = smtpReplyStatus(reply, continued);
    if (code <= 0)
        code = client.RequestResult() != 0 ? client.RequestResult() : 500;
    // A socket error (no connection, a dropped one) is told by its own number:
    // the 500 of the text the client makes up for it says nothing of its kind.
    if (client.errorSocketNumber() >= 10000)
        code = client.errorSocketNumber();
    const QByteArray& error = client.ErrorMessage();
    if (!client.errorFromServer() && error.startsWith("552 ")) {
        // Over the size the server announced, found before DATA: the text
        // names the size and the limit.
        return failureOutcome(FailureCause::MessageTooBig, 552, settings, {}, error);
    }
    if (!client.errorFromServer() && error.startsWith("451 ")) {
        // The attachment could not be read to its end as it was when the send
        // began; the file may be whole again for the next attempt.
        const qsizetype from = error.indexOf('\'');
        const qsizetype to = error.lastIndexOf('\'');
        const QString file = from >= 0 && to > from ? QString::fromUtf8(error.mid(from + 1, to - from - 1)) : QString();
        return failureOutcome(FailureCause::AttachmentChanged, 451, settings, file);
    }
    MailOutcome outcome = clientFailureOutcome(client, settings, code);
    if (client.greetingTimedOut() && client.security() == smtpSecurityAuto) {
        // A server that says nothing after the connection is made, while the
        // client waits for its greeting in plain text, most likely waits for a
        // TLS handshake: only the user's choice of "SSL/TLS" mends that.
        outcome.reason +=
            toGbk(u"（服务器连接后一直没有应答；如该端口要求一开始就加密（如 465），请在加密方式中选择“SSL/TLS”）");
        outcome.transient = false;
    }
    return outcome;
}

#include "TaskMailer.h"

#include "AddressList.h"
#include "SmtpProt.h"
#include "platform/TextCodec.h"

#include <QFileInfo>
#include <QStringDecoder>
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

QByteArray gbkFromAnyText(const QByteArray& text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(text);
    if (utf8.hasError())
        decoded = fromGbk(text);
    return toGbk(decoded);
}

namespace {

// A server that says nothing after the connection is made, while the client
// waits for its greeting in plain text, most likely waits for a TLS handshake:
// only the user's choice of "SSL/TLS" mends that, no later attempt.
bool silentAfterConnect(const TCustomSmtpClient& client)
{
    return client.greetingTimedOut() && client.Security() == smtpSecurityAuto;
}

} // namespace

QByteArray FailureReason(const TCustomSmtpClient& client, const MailSettings& settings)
{
    QByteArray reason = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    // The reply comes from the network: one line of printable bytes, bounded.
    for (char& c : reason) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = ' ';
    }
    reason = TCustomSmtpClient::TrimText(reason).left(300);
    // A server may echo what it was sent; never show a credential. Masked on
    // the bytes as they went out, before any re-encoding.
    if (!settings.password.isEmpty()) {
        const QByteArray forms[] = {
            settings.password,
            TCustomSmtpClient::Base64EncodeText(settings.password),
            TCustomSmtpClient::Base64EncodeText('\0' + settings.username + '\0' + settings.password),
        };
        for (const QByteArray& form : forms)
            reason.replace(form, "****");
    }
    reason = gbkFromAnyText(reason);
    if (reason.contains("No STARTTLS offered: the login is not sent in clear"))
        reason += toGbk(u"（服务器不支持加密；如确需以明文发送密码，请在加密方式中选择“无”）");
    if (silentAfterConnect(client))
        reason +=
            toGbk(u"（服务器连接后一直没有应答；如该端口要求一开始就加密（如 465），请在加密方式中选择“SSL/TLS”）");
    return reason;
}

namespace {

MailOutcome failure(int code, const QByteArray& reason)
{
    MailOutcome outcome;
    outcome.kind = MailOutcome::Kind::Failed;
    outcome.code = code;
    outcome.transient = isTransientFailure(code);
    outcome.reason = reason;
    return outcome;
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

QString AttachmentProblem(const QByteArray& path)
{
    const QString name = fromGbk(path);
    const QFileInfo info(name);
    if (!info.exists())
        return QStringLiteral("附件“%1”不存在。").arg(name);
    if (!info.isFile())
        return QStringLiteral("附件“%1”不是普通文件。").arg(name);
    // Opened without waiting, so that a file swapped for a named pipe since the
    // look above cannot hold the program.
    const QByteArray local = QFile::encodeName(name);
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("附件“%1”无法读取。").arg(name);
    struct stat st = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular)
        return QStringLiteral("附件“%1”不是普通文件。").arg(name);
    return QString();
}

QList<QByteArray> TaskRecipients(const TaskMail& task, QString& problem)
{
    problem.clear();
    QList<QByteArray> addresses;
    const std::pair<const char16_t*, const QByteArray*> fields[] = {{u"收件人", &task.recipients}, {u"抄送", &task.cc}};
    for (const auto& [label, text] : fields) {
        const AddressList list = ParseAddressList(fromGbk(*text));
        if (!list.ok()) {
            problem = QStringLiteral("%1地址有误：“%2”").arg(QString::fromUtf16(label), list.malformed);
            return {};
        }
        for (const MailAddress& a : list.addresses) {
            if (!addresses.contains(a.address))
                addresses.append(a.address);
        }
    }
    if (addresses.isEmpty())
        problem = QStringLiteral("收件人一栏没有地址。");
    return addresses;
}

namespace {

QByteArray toUtf8(const QByteArray& gbk)
{
    return fromGbk(gbk).toUtf8();
}

} // namespace

std::optional<MailOutcome> checkBeforeSending(const MailSettings& settings, const TaskMail& task)
{
    if (task.recipients.isEmpty())
        return MailOutcome();
    if (carriesLineBreak(settings, task))
        return LineBreakOutcome();
    QString problem;
    TaskRecipients(task, problem);
    const QByteArray attachment = TCustomSmtpClient::TrimText(task.attachmentPath);
    if (problem.isEmpty() && !attachment.isEmpty())
        problem = AttachmentProblem(attachment);
    if (!problem.isEmpty())
        return failure(500, toGbk(problem));
    return std::nullopt;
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
    for (const TSmtpRcptResult& result : client.RcptResults()) {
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
        outcome.code = firstCode;
        outcome.refused = refused;
        outcome.retryTo = retryTo;
        // The reason is one line of the result file: the first twenty, then their number.
        outcome.reason = refused.mid(0, 20).join(toGbk(u"；"));
        if (refused.size() > 20)
            outcome.reason += toGbk(QStringLiteral("（共 %1 个）").arg(refused.size()));
        return outcome;
    }
    outcome = FailureOutcomeOf(client, settings);
    // Every recipient refused: each is named. (The results belong to this
    // send: MAIL FROM empties them.)
    if (!anyAccepted && !refused.isEmpty() && client.RcptResults().size() == client.RcptName().size())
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

QByteArray statusTextOf(const QByteArray& recipients, const MailOutcome& outcome)
{
    // Thousands of recipients make a text no status bar shows.
    const QByteArray to = "<" + shortened(recipients, StatusPartChars) + ">";
    switch (outcome.kind) {
    case MailOutcome::Kind::Nothing:
        return {};
    case MailOutcome::Kind::Sent:
        return to + toGbk(u"邮件发送成功...");
    case MailOutcome::Kind::Partial:
        return to + toGbk(u"邮件已发出，但有收件人被拒收：") +
               shortened(outcome.refused.mid(0, 10).join(toGbk(u"；")), StatusPartChars) +
               (outcome.refused.size() > 10 ? toGbk(QStringLiteral("（共 %1 个）").arg(outcome.refused.size()))
                                            : QByteArray());
    case MailOutcome::Kind::Failed:
        break;
    }
    return to + toGbk(u"邮件发送失败...") +
           (outcome.reason.isEmpty() ? QByteArray() : " " + shortened(outcome.reason, StatusPartChars));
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
    const MailOutcome failed = opened ? MailOutcome{} : FailureOutcomeOf(client, settings);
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

MailOutcome LineBreakOutcome()
{
    return failure(500, "500 Line break in a recipient, the subject, the sender or the attachment name");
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
    MailOutcome outcome = failure(code, FailureReason(client, settings));
    if (silentAfterConnect(client))
        outcome.transient = false;
    return outcome;
}

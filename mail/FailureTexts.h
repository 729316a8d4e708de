#pragma once

#include "platform/TextTable.h"

#include <QString>

// Header-only, beside MailOutcome.h: the scheduler words a failed run's notice
// with it without linking the mail client.

// Why a mail could not be sent, or a settings test failed, as far as the user
// can act on it. The mail client's numbers and texts are sorted into these by
// failureCauseOf (mail/SendFailure.h); what the user reads for each is the one
// table below.
enum class FailureCause
{
    None,
    // Reaching the server.
    HostNotFound,
    ConnectionRefused,
    NetworkUnreachable,
    NoAnswer,       // nothing came back in time
    ConnectionLost, // the line dropped in the middle
    ServiceUnavailable,
    NotSmtp, // what came back is no mail server's reply
    // Securing the line.
    CertificateUntrusted,
    CertificateExpired,
    CertificateWrongName,
    CaFileUnreadable,
    TlsFailed,
    NoStartTls,         // encryption asked for, the server offers none
    NoStartTlsForLogin, // the password would go out in clear
    // Logging in.
    LoginRefused,
    LoginRequired,
    NoLoginMethod,
    // The mail itself.
    SenderRefused,
    RecipientRefused,
    TooManyRecipients,
    MessageTooBig,
    ServerLimit,        // a rate, quota or storage limit of the server, for now
    TemporarilyRefused, // any other 4xx: the server asks to come back later
    MailRefused,        // any other refusal
    // Found before connecting.
    AttachmentMissing,
    AttachmentNotFile,
    AttachmentUnreadable,
    AttachmentChanged, // the file changed while it was being sent
    BadAddress,
    NoAddress,
    LineBreak,
    // The program's own.
    Busy,
    Cancelled,
};

// One row: what the user reads for a cause. Rows that name a server (the end
// of its host name) or a part of its reply serve only that case and stand
// before the general row of their cause; the first row that fits is used.
// In `text`, {host}, {port} and {item} (the file, address or entry concerned)
// are filled in; the server's own reply, when there is one, follows the text.
struct FailureRow
{
    FailureCause cause;
    const char16_t* hostEnd;   // nullptr: any server
    const char16_t* replyPart; // nullptr: any reply; matched without regard to case
    const char16_t* headline;  // the first line of the box
    const char16_t* text;      // what happened and what to do
};

inline constexpr FailureRow FailureRows[] = {
    {FailureCause::HostNotFound, nullptr, nullptr, u"邮件发送失败！请检查SMTP地址",
     u"找不到邮件服务器“{host}”。请检查“设置”中的SMTP地址是否写对，以及电脑是否已连上网络。"},
    {FailureCause::ConnectionRefused, nullptr, nullptr, u"邮件发送失败！请检查SMTP地址和端口",
     u"邮件服务器“{host}”拒绝了端口 {port} 上的连接。请检查SMTP地址和端口（常用 587、465 或 25）。"},
    {FailureCause::NetworkUnreachable, nullptr, nullptr, u"邮件发送失败！请检查网络连接",
     u"网络不通，连不上邮件服务器“{host}”。请检查电脑的网络连接。"},
    {FailureCause::NoAnswer, nullptr, nullptr, u"邮件发送失败！邮件服务器没有应答",
     u"邮件服务器“{host}”在规定时间内没有应答。请稍后再试；如果一直如此，请检查端口和加密方式。"},
    {FailureCause::ConnectionLost, nullptr, nullptr, u"邮件发送失败！连接中断",
     u"与邮件服务器“{host}”的连接中途断开了。请稍后再试。"},
    {FailureCause::ServiceUnavailable, nullptr, nullptr, u"邮件发送失败！邮件服务器暂不可用",
     u"邮件服务器“{host}”现在不接受连接。请稍后再试。"},
    {FailureCause::NotSmtp, nullptr, nullptr, u"邮件发送失败！请检查SMTP地址和端口",
     u"“{host}”的端口 {port} 的应答不像邮件服务器。请检查SMTP地址、端口和加密方式。"},
    {FailureCause::CertificateUntrusted, nullptr, nullptr, u"邮件发送失败！邮件服务器的证书不可信",
     u"邮件服务器“{host}”的证书不是可信机构签发的，为安全起见没有连接。"
     u"如果这是单位内部的服务器，请在“设置”中选择它的证书文件。"},
    {FailureCause::CertificateExpired, nullptr, nullptr, u"邮件发送失败！邮件服务器的证书已过期",
     u"邮件服务器“{host}”的证书已过期或尚未生效，为安全起见没有连接。请检查电脑的日期和时间是否正确。"},
    {FailureCause::CertificateWrongName, nullptr, nullptr, u"邮件发送失败！邮件服务器的证书与地址不符",
     u"邮件服务器的证书不属于“{host}”，为安全起见没有连接。请按邮箱服务商给出的地址填写SMTP地址。"},
    {FailureCause::CaFileUnreadable, nullptr, nullptr, u"邮件发送失败！请检查证书文件",
     u"“设置”中选择的证书文件“{item}”读不出证书。请重新选择证书文件。"},
    {FailureCause::TlsFailed, nullptr, nullptr, u"邮件发送失败！无法建立加密连接",
     u"与邮件服务器“{host}”建立加密连接失败。请检查端口和加密方式是否相配（465 用 SSL/TLS，587 用 STARTTLS）。"},
    {FailureCause::NoStartTls, nullptr, nullptr, u"邮件发送失败！邮件服务器不支持加密",
     u"邮件服务器“{host}”不提供 STARTTLS 加密。请改用 SSL/TLS（通常是端口 465），或在“设置”中换一种加密方式。"},
    {FailureCause::NoStartTlsForLogin, nullptr, nullptr, u"邮件发送失败！邮件服务器不支持加密",
     u"邮件服务器“{host}”不支持加密，为保护密码没有登录。如确需以明文发送密码，请在加密方式中选择“无”。"},
    // Password logins turned off: Microsoft's accounts and tenants, Google's app passwords.
    {FailureCause::LoginRefused, nullptr, u"5.7.139", u"邮件发送失败！邮件服务器关闭了密码登录",
     u"此账户或其组织关闭了SMTP密码登录（SMTP AUTH）。请管理员在邮箱设置中为此邮箱开启“经过身份验证的SMTP”。"},
    {FailureCause::LoginRefused, nullptr, u"5.7.30", u"邮件发送失败！邮件服务器不接受密码登录",
     u"邮件服务器“{host}”已不接受密码登录，只接受OAuth2登录（如Outlook.com个人邮箱），本程序暂不支持这种邮箱。"},
    {FailureCause::LoginRefused, u".gmail.com", nullptr, u"邮件发送失败！请使用应用专用密码",
     u"Gmail拒绝了登录：密码栏要填写16位“应用专用密码”（需先开启两步验证），不是Google账号密码。"},
    // The providers whose SMTP login takes an authorization code, not the account's password.
    {FailureCause::LoginRefused, u".exmail.qq.com", nullptr, u"邮件发送失败！请检查客户端专用密码",
     u"腾讯企业邮拒绝登录：开启了“安全登录”的账号，密码栏要填写网页版“设置→账户”中生成的客户端专用密码。"},
    {FailureCause::LoginRefused, u".qq.com", nullptr, u"邮件发送失败！请使用授权码",
     u"QQ邮箱拒绝登录：要先在网页版“设置→账号”中开启SMTP服务，密码栏填写生成的授权码，不是QQ密码。"},
    {FailureCause::LoginRefused, u".163.com", nullptr, u"邮件发送失败！请使用授权码",
     u"163邮箱拒绝登录：要先在网页版“设置→POP3/SMTP/IMAP”中开启SMTP服务，密码栏填写授权码，不是登录密码。"},
    {FailureCause::LoginRefused, u".126.com", nullptr, u"邮件发送失败！请使用授权码",
     u"126邮箱拒绝登录：要先在网页版“设置→POP3/SMTP/IMAP”中开启SMTP服务，密码栏填写授权码，不是登录密码。"},
    {FailureCause::LoginRefused, nullptr, u"authorization code", u"邮件发送失败！请使用授权码",
     u"邮件服务器拒绝登录：此邮箱要先在网页版开启SMTP服务，密码栏填写授权码，不是登录密码。"},
    {FailureCause::LoginRefused, nullptr, nullptr, u"邮件发送失败！请检查用户名和密码",
     u"邮件服务器拒绝登录：用户名或密码不对。很多邮箱要先在网页版开启SMTP服务，并用“授权码”代替登录密码。"},
    {FailureCause::LoginRequired, nullptr, nullptr, u"邮件发送失败！邮件服务器要求登录",
     u"邮件服务器要求先登录。请在“设置”中勾选“是否需要身份验证”，并填写用户名和密码。"},
    {FailureCause::NoLoginMethod, nullptr, nullptr, u"邮件发送失败！无法登录邮件服务器",
     u"邮件服务器“{host}”不提供本程序能用的登录方式（CRAM-MD5、PLAIN、LOGIN）。请换用邮箱服务商给出的SMTP地址和端口。"},
    {FailureCause::SenderRefused, nullptr, nullptr, u"邮件发送失败！请检查发信电邮",
     u"邮件服务器不接受发信电邮“{item}”。发信电邮一般要与登录的邮箱相同。"},
    {FailureCause::RecipientRefused, nullptr, nullptr, u"邮件发送失败！请检查收件人",
     u"邮件服务器拒收了收件人“{item}”。请检查收件人地址。"},
    {FailureCause::TooManyRecipients, nullptr, nullptr, u"邮件发送失败！收件人太多",
     u"收件人超过了邮件服务器一次允许的数目。请把收件人分到几个任务中。"},
    {FailureCause::MessageTooBig, nullptr, nullptr, u"邮件发送失败！邮件太大",
     u"邮件连同附件超过了邮件服务器允许的大小。请换用较小的附件。"},
    {FailureCause::ServerLimit, nullptr, nullptr, u"邮件发送失败！超出邮件服务器的限制",
     u"邮件服务器暂时不再接收（发信太频繁，或超出了邮箱的额度）。请稍后再试。"},
    {FailureCause::TemporarilyRefused, nullptr, nullptr, u"邮件发送失败！邮件服务器暂时不能接收",
     u"邮件服务器暂时不能接收这封邮件。请稍后再试。"},
    // NetEase's verdict on the mail itself.
    {FailureCause::MailRefused, nullptr, u"DT:SPM", u"邮件发送失败！邮件被判为垃圾邮件",
     u"邮件服务器把这封邮件判为垃圾邮件而拒收。请修改标题和正文（避免只有链接或广告用语）后再发。"},
    {FailureCause::MailRefused, nullptr, nullptr, u"邮件发送失败！邮件被服务器拒收", u"邮件服务器拒收了这封邮件。"},
    {FailureCause::AttachmentMissing, nullptr, nullptr, u"邮件发送失败！请检查附件",
     u"附件“{item}”不存在。请在任务中重新选择附件。"},
    {FailureCause::AttachmentNotFile, nullptr, nullptr, u"邮件发送失败！请检查附件",
     u"附件“{item}”不是普通文件。请在任务中重新选择附件。"},
    {FailureCause::AttachmentUnreadable, nullptr, nullptr, u"邮件发送失败！请检查附件",
     u"附件“{item}”无法读取。请检查文件的权限。"},
    {FailureCause::AttachmentChanged, nullptr, nullptr, u"邮件发送失败！请检查附件",
     u"附件“{item}”在发送途中被改动了，邮件没有发完。"},
    {FailureCause::BadAddress, nullptr, nullptr, u"邮件发送失败！请检查收件人",
     u"{item}不是有效的邮件地址。请在任务中改正。"},
    {FailureCause::NoAddress, nullptr, nullptr, u"邮件发送失败！请检查收件人", u"收件人一栏没有地址。"},
    {FailureCause::LineBreak, nullptr, nullptr, u"邮件发送失败！请检查任务内容",
     u"收件人、抄送、标题、附件名或发信人中有换行符，邮件没有发出。请在任务或“设置”中改正。"},
    {FailureCause::Busy, nullptr, nullptr, u"邮件发送失败！", u"上一封邮件还在发送中。"},
    {FailureCause::Cancelled, nullptr, nullptr, u"已取消", u"已取消。"},
    {FailureCause::None, nullptr, nullptr, u"邮件发送失败！请检查发信电邮及SMTP", u"邮件没有发出。"},
};

// The general row of a cause (there is one for every cause).
inline const FailureRow& failureRow(FailureCause cause)
{
    return firstRowThat(
        FailureRows, [cause](const FailureRow& row) { return row.cause == cause && !row.hostEnd && !row.replyPart; });
}

// The first line of the box for a cause, e.g. "邮件发送失败！请检查附件".
inline QString failureHeadline(FailureCause cause)
{
    return QString::fromUtf16(failureRow(cause).headline);
}

// What the user reads for a cause: the first row that fits the server (its
// host name) and the server's reply, with the blanks filled in, then the
// reply itself, "（服务器回复：...）", when there is one. `reply` is untrusted
// text from the network, already made one printable line without credentials.
inline QString failureText(FailureCause cause, const QString& host, const QString& port, const QString& item,
                           const QString& reply)
{
    // The general row of the cause comes after the rows of particular servers
    // and replies, so that it fits when none of those does.
    const FailureRow& row = firstRowThat(FailureRows, [&](const FailureRow& candidate) {
        return candidate.cause == cause &&
               (!candidate.hostEnd || host.endsWith(QString::fromUtf16(candidate.hostEnd), Qt::CaseInsensitive)) &&
               (!candidate.replyPart || reply.contains(QString::fromUtf16(candidate.replyPart), Qt::CaseInsensitive));
    });
    QString text = fillBlanks(row.text, {{u"{host}", host}, {u"{port}", port}, {u"{item}", item}});
    if (!reply.isEmpty())
        text += QStringLiteral("（服务器回复：%1）").arg(reply);
    return text;
}

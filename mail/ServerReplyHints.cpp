#include "ServerReplyHints.h"

#include <QList>

namespace {

const QList<QByteArray> AuthorizationCodeHosts = {"smtp.qq.com", "smtp.163.com", "smtp.126.com",
                                                  "smtp.exmail.qq.com"};

// A row fits when the reply starts with `code` (0: any), contains `text`
// (empty: any) and, when `hosts` is not empty, the host is one of them.
// The first row that fits gives the explanation.
struct Row
{
    int code;
    QByteArray text;
    QList<QByteArray> hosts;
    const char16_t* explanation;
};

const Row Rows[] = {
    // Microsoft: password logins turned off for the account or the tenant.
    {535, "5.7.139", {}, u"此账户或其组织关闭了SMTP密码登录（SMTP AUTH）：请管理员为此邮箱开启“经过身份验证的SMTP”。"},
    {550, "5.7.30", {}, u"服务器已不接受密码登录（只接受OAuth2），本程序暂不支持这种邮箱。"},
    // Google: an app password is needed.
    {534, "5.7.9", {}, u"Gmail要求使用应用专用密码：开启两步验证后，在Google账号中生成16位应用专用密码填入密码栏。"},
    {535, {}, {"smtp.gmail.com"}, u"Gmail拒绝了登录：密码栏需填写16位应用专用密码，不是Google账号密码。"},
    // Tencent and NetEase: the account's own password is refused.
    {535, {}, AuthorizationCodeHosts,
     u"登录被拒绝：此邮箱要求在网页版开启SMTP服务，密码栏填写授权码（腾讯企业邮为客户端专用密码），不是登录密码。"},
    {0, "authorization code", {},
     u"登录被拒绝：此邮箱要求在网页版开启SMTP服务，密码栏填写授权码，不是登录密码。"},
    // NetEase's spam verdict on the mail itself.
    {554, "DT:SPM", {}, u"邮件被服务器判为垃圾邮件而拒收：请修改标题和正文（避免只有链接或广告用语）后再发。"},
};

bool startsWithCode(const QByteArray& reply, int code)
{
    if (code == 0)
        return true;
    const QByteArray digits = QByteArray::number(code);
    return reply.startsWith(digits) && (reply.size() == 3 || reply[3] == ' ' || reply[3] == '-');
}

} // namespace

QString serverReplyHint(const QByteArray& host, const QByteArray& reply)
{
    const QByteArray trimmedReply = reply.trimmed();
    const QByteArray server = host.trimmed().toLower();
    for (const Row& row : Rows) {
        if (!startsWithCode(trimmedReply, row.code))
            continue;
        if (!row.text.isEmpty() && !trimmedReply.toLower().contains(row.text.toLower()))
            continue;
        if (!row.hosts.isEmpty() && !row.hosts.contains(server))
            continue;
        return QString::fromUtf16(row.explanation);
    }
    return {};
}

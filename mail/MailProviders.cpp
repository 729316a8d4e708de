#include "MailProviders.h"

// Hosts, ports and security as each provider publishes them for mail
// programs. 163 and 126 also take implicit TLS on 994, QQ and Exmail STARTTLS
// on 587; the list gives the one port every guide of theirs names first.
const QList<MailProvider>& mailProviders()
{
    static const QList<MailProvider> providers = {
        {QStringLiteral("QQ邮箱"), "smtp.qq.com", 465, smtpSecurityTls,
         QStringLiteral("先在QQ邮箱网页版“设置→账号”中开启SMTP服务，密码处填写生成的授权码，不是QQ密码。")},
        {QStringLiteral("163邮箱"), "smtp.163.com", 465, smtpSecurityTls,
         QStringLiteral("先在网页版“设置→POP3/SMTP/IMAP”中开启SMTP服务，密码处填写授权码；端口也可用994。")},
        {QStringLiteral("126邮箱"), "smtp.126.com", 465, smtpSecurityTls,
         QStringLiteral("先在网页版“设置→POP3/SMTP/IMAP”中开启SMTP服务，密码处填写授权码；端口也可用994。")},
        {QStringLiteral("腾讯企业邮"), "smtp.exmail.qq.com", 465, smtpSecurityTls,
         QStringLiteral("开启了“安全登录”的账号，密码处填写网页版“设置→账户”中生成的客户端专用密码。")},
        {QStringLiteral("阿里邮箱（个人版）"), "smtp.aliyun.com", 465, smtpSecurityTls,
         QStringLiteral("用户名填写完整邮箱地址；先在网页版设置中开启POP3/SMTP服务。")},
        {QStringLiteral("阿里邮箱（企业版）"), "smtp.qiye.aliyun.com", 465, smtpSecurityTls,
         QStringLiteral("需管理员允许使用三方客户端；开启了三方客户端安全密码的，密码处填写该密码。")},
        {QStringLiteral("Gmail"), "smtp.gmail.com", 587, smtpSecurityStartTls,
         QStringLiteral("需开启两步验证，密码处填写Google账号中生成的16位“应用专用密码”。")},
        {QStringLiteral("Microsoft 365（工作或学校账号）"), "smtp.office365.com", 587, smtpSecurityStartTls,
         QStringLiteral("需管理员为此邮箱开启“经过身份验证的SMTP”（SMTP AUTH）；否则服务器拒绝密码登录。")},
        {QStringLiteral("Outlook.com / Hotmail（个人）"),
         {},
         0,
         smtpSecurityAuto,
         QStringLiteral("暂不支持：微软个人邮箱自2024年9月起只接受OAuth2登录，本程序还不能以这种方式登录。")},
    };
    return providers;
}

const MailProvider* providerOfHost(const QByteArray& host)
{
    const QByteArray wanted = host.trimmed().toLower();
    if (wanted.isEmpty())
        return nullptr;
    for (const MailProvider& provider : mailProviders()) {
        if (provider.host == wanted)
            return &provider;
    }
    return nullptr;
}

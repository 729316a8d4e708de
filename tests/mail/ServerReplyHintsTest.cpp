#include "ScriptedSmtpServer.h"

#include "mail/MailProviders.h"
#include "mail/ServerReplyHints.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailer.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

TEST(ServerReplyHints, EachCommonReplyGetsItsExplanation)
{
    struct Row
    {
        const char* name;
        QByteArray host;
        QByteArray reply;
        const char* explains; // a part of the explanation; "" for none
    };
    const Row rows[] = {
        {"QQ: the account password", "smtp.qq.com", "535 Login Fail. Please enter your authorization code to login.",
         "授权码"},
        {"163: any refused login", "smtp.163.com", "535 Error: authentication failed", "授权码"},
        {"126, host typed in capitals", " SMTP.126.COM ", "535 Error: authentication failed", "授权码"},
        {"Exmail", "smtp.exmail.qq.com", "535 Error: 登录失败", "客户端专用密码"},
        {"any server asking for an authorization code", "mail.example.test",
         "535 Please use authorization code to login", "授权码"},
        {"an unknown server's refused login", "mail.example.test", "535 5.7.8 Authentication failed", ""},
        {"Microsoft 365, SMTP AUTH off", "smtp.office365.com",
         "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.",
         "SMTP AUTH"},
        {"Outlook.com, basic auth off", "smtp-mail.outlook.com",
         "550 5.7.30 Basic authentication is not supported for Client Submission.", "OAuth2"},
        {"Gmail, app password required", "smtp.gmail.com",
         "534-5.7.9 Application-specific password required.", "应用专用密码"},
        {"Gmail, password refused", "smtp.gmail.com", "535-5.7.8 Username and Password not accepted.",
         "应用专用密码"},
        {"163: judged as spam", "smtp.163.com", "554 DT:SPM 163 smtp10,DsCowAB... please see http://mail.163.com",
         "垃圾邮件"},
        {"a code only inside the text", "smtp.qq.com", "250 ok 535 later", ""},
        {"a longer code", "smtp.qq.com", "5350 odd", ""},
        {"no reply at all", "smtp.qq.com", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString hint = serverReplyHint(row.host, row.reply);
        if (*row.explains == '\0')
            EXPECT_TRUE(hint.isEmpty()) << hint.toStdString();
        else
            EXPECT_TRUE(hint.contains(QString::fromUtf8(row.explains))) << hint.toStdString();
    }
}

// The explanation reaches the user after the server's own text, on the path
// a refused login takes (the settings dialog's test uses it too).
TEST(ServerReplyHints, RefusedLoginIsExplainedAfterTheServersText)
{
    struct Row
    {
        const char* name;
        QByteArray authReply;
        const char* explains;
    };
    const Row rows[] = {
        {"authorization code", "535 Login Fail. Please enter your authorization code to login.\r\n", "授权码"},
        {"SMTP AUTH off", "535 5.7.139 Authentication unsuccessful, the user credentials were incorrect.\r\n",
         "SMTP AUTH"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSmtpServer server("220 ready\r\n", {"250-hello\r\n250 AUTH PLAIN\r\n", row.authReply, "221 bye\r\n"});
        MailSettings settings;
        settings.smtphost = "127.0.0.1";
        settings.port = server.port();
        settings.security = smtpSecurityNone;
        settings.ifauth = true;
        settings.username = "me@example.test";
        settings.password = "secret";
        TSyncSmtpCli client;
        SetupSyncSmtpCli1(client);
        const MailOutcome outcome = TestSmtpSettings(client, settings);
        ASSERT_FALSE(outcome.sent());
        const QString reason = fromGbk(outcome.reason);
        const qsizetype server_text = reason.indexOf(QString::fromLatin1(row.authReply.trimmed()));
        const qsizetype hint = reason.indexOf(QString::fromUtf8(row.explains));
        EXPECT_GE(server_text, 0) << reason.toStdString();
        EXPECT_GT(hint, server_text) << reason.toStdString();
    }
}

TEST(MailProviders, EachPresetAsPublished)
{
    struct Row
    {
        const char* name;
        QByteArray host;
        int port;
        TSmtpSecurity security;
        const char* hint; // a part of the hint
    };
    const Row rows[] = {
        {"QQ邮箱", "smtp.qq.com", 465, smtpSecurityTls, "授权码"},
        {"163邮箱", "smtp.163.com", 465, smtpSecurityTls, "994"},
        {"126邮箱", "smtp.126.com", 465, smtpSecurityTls, "授权码"},
        {"腾讯企业邮", "smtp.exmail.qq.com", 465, smtpSecurityTls, "客户端专用密码"},
        {"阿里邮箱（个人版）", "smtp.aliyun.com", 465, smtpSecurityTls, "完整邮箱地址"},
        {"阿里邮箱（企业版）", "smtp.qiye.aliyun.com", 465, smtpSecurityTls, "三方客户端"},
        {"Gmail", "smtp.gmail.com", 587, smtpSecurityStartTls, "应用专用密码"},
        {"Microsoft 365（工作或学校账号）", "smtp.office365.com", 587, smtpSecurityStartTls, "SMTP AUTH"},
        {"Outlook.com / Hotmail（个人）", "", 0, smtpSecurityAuto, "暂不支持"},
    };
    ASSERT_EQ(mailProviders().size(), static_cast<qsizetype>(std::size(rows)));
    for (qsizetype i = 0; i < mailProviders().size(); ++i) {
        const Row& row = rows[i];
        const MailProvider& provider = mailProviders()[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(provider.name, QString::fromUtf8(row.name));
        EXPECT_EQ(provider.host, row.host);
        EXPECT_EQ(provider.port, row.port);
        EXPECT_EQ(provider.security, row.security);
        EXPECT_TRUE(provider.hint.contains(QString::fromUtf8(row.hint))) << provider.hint.toStdString();
        EXPECT_FALSE(provider.hint.contains(u'\n')) << "one line";
        if (!row.host.isEmpty())
            EXPECT_EQ(providerOfHost(" " + row.host.toUpper() + " "), &provider);
    }
    EXPECT_EQ(providerOfHost(""), nullptr);
    EXPECT_EQ(providerOfHost("smtp.example.test"), nullptr);
}

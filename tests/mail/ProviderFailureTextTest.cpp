#include "ScriptedSmtpServer.h"

#include "mail/FailureTexts.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"
#include "platform/TextCodec.h"

#include <QTest>
#include <gtest/gtest.h>
#include <optional>

// The rows of the failure texts that name a provider or a part of its reply:
// what the common refusals of the common providers mean.
TEST(ProviderFailureText, EachCommonRefusalGetsItsExplanation)
{
    struct Row
    {
        const char* name;
        FailureCause cause;
        const char* host;
        const char* reply;
        const char* explains; // a part of the text
    };
    const Row rows[] = {
        {"QQ: the account password", FailureCause::LoginRefused, "smtp.qq.com",
         "535 Login Fail. Please enter your authorization code to login.", "授权码，不是QQ密码"},
        {"163: any refused login", FailureCause::LoginRefused, "smtp.163.com", "535 Error: authentication failed",
         "163邮箱拒绝登录"},
        {"126, host typed in capitals", FailureCause::LoginRefused, "SMTP.126.COM", "535 Error: authentication failed",
         "126邮箱拒绝登录"},
        {"Exmail", FailureCause::LoginRefused, "smtp.exmail.qq.com", "535 Error: authentication failed",
         "客户端专用密码"},
        {"any server asking for an authorization code", FailureCause::LoginRefused, "mail.example.test",
         "535 Please use authorization code to login", "授权码"},
        {"an unknown server's refused login", FailureCause::LoginRefused, "mail.example.test",
         "535 5.7.8 Authentication failed", "用户名或密码不对"},
        {"a host that only ends like a provider's", FailureCause::LoginRefused, "smtp.fooqq.com", "535 failed",
         "用户名或密码不对"},
        {"Microsoft 365, SMTP AUTH off", FailureCause::LoginRefused, "smtp.office365.com",
         "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.", "SMTP AUTH"},
        {"Outlook.com, basic auth off", FailureCause::LoginRefused, "smtp-mail.outlook.com",
         "550 5.7.30 Basic authentication is not supported for Client Submission.", "OAuth2"},
        {"Gmail, app password required", FailureCause::LoginRefused, "smtp.gmail.com",
         "534-5.7.9 Application-specific password required.", "应用专用密码"},
        {"163: judged as spam", FailureCause::MailRefused, "smtp.163.com",
         "554 DT:SPM 163 smtp10,DsCowAB please see http://mail.163.com/help/help_spam_16.htm", "垃圾邮件"},
        {"another refusal of the mail", FailureCause::MailRefused, "smtp.163.com", "554 5.7.1 rejected",
         "拒收了这封邮件"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString reply = QString::fromUtf8(row.reply);
        const QString text = failureText(row.cause, QString::fromUtf8(row.host), QStringLiteral("465"), {}, reply);
        EXPECT_TRUE(text.contains(QString::fromUtf8(row.explains))) << text.toStdString();
        // The server's own words stay with it.
        EXPECT_TRUE(text.endsWith(QStringLiteral("（服务器回复：%1）").arg(reply))) << text.toStdString();
    }
}

// On the path a refused login takes (the settings dialog's "测试" and every
// send): the explanation and the server's own text reach the user.
TEST(ProviderFailureText, RefusedLoginIsExplainedWithTheServersText)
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
        {"password logins off", "550 5.7.30 Basic authentication is not supported for Client Submission.\r\n",
         "OAuth2"},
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
        TaskMailJob job; // the engine the settings dialog tests on
        std::optional<MailOutcome> tested;
        job.startTest(settings, [&](const MailOutcome& o) { tested = o; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return tested.has_value(); }, 20000));
        const MailOutcome outcome = *tested;
        ASSERT_FALSE(outcome.sent());
        const QString reason = fromGbk(outcome.reason);
        EXPECT_TRUE(reason.contains(QString::fromUtf8(row.explains))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QString::fromLatin1(row.authReply.trimmed()))) << reason.toStdString();
    }
}

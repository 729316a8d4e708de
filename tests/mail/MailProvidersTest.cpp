#include "mail/MailProviders.h"

#include <gtest/gtest.h>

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
        if (!row.host.isEmpty()) {
            EXPECT_EQ(providerOfHost(" " + row.host.toUpper() + " "), &provider);
        }
    }
    EXPECT_EQ(providerOfHost(""), nullptr);
    EXPECT_EQ(providerOfHost("smtp.example.test"), nullptr);
}

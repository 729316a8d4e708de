#pragma once

#include "SmtpTypes.h"

#include <QList>
#include <QString>

// The mail providers the settings dialog offers ready-made: their SMTP host,
// port and security, and the one thing users most often get wrong with each
// (an authorization code or an app password instead of the account's own).
// A provider whose login this program cannot make yet is listed honestly,
// without a host: choosing it fills in nothing and shows why.
struct MailProvider
{
    QString name;    // as listed: "QQ邮箱"
    QByteArray host; // empty: not supported yet
    int port = 0;
    TSmtpSecurity security = smtpSecurityAuto;
    QString hint; // one line, shown under the list
};

// In the order listed.
[[nodiscard]] const QList<MailProvider>& mailProviders();

// The provider whose SMTP host `host` is (case and surrounding blanks
// ignored); nullptr for any other host.
[[nodiscard]] const MailProvider* providerOfHost(const QByteArray& host);

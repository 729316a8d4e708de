#pragma once

#include "mail/TaskMailer.h"
#include "platform/TextCodec.h"

#include <QString>

// The sender of the mail tests, logging in to a RealSmtpServer made with
// TestSender::User and TestSender::Password.
namespace TestSender {

inline const QString User = QStringLiteral("sender@example.test");
inline const QString Password = QStringLiteral("pw-123");

// Through 127.0.0.1:`port`. The test server offers no TLS: the login goes in
// clear only when told so.
inline MailSettings settingsFor(quint16 port)
{
    return MailSettings{User.toUtf8(), toGbk(u"发信人"), "127.0.0.1", User.toUtf8(), Password.toUtf8(), true,
                        int(port),     smtpSecurityNone, {}};
}

} // namespace TestSender

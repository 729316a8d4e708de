#include "PowerOff.h"

#include <QDBusConnection>
#include <QDBusMessage>

void LogindPowerOff::powerOff()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
    // false: no interactive authorisation prompt.
    call << false;
    call.setAutoStartService(false);
    // Fire and forget: the answer does not matter, and the program goes on
    // while the system shuts down.
    QDBusConnection::systemBus().send(call);
}

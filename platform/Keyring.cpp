#include "Keyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

// Starts `job` and waits for its end, at most `timeoutMs`. True when it
// ended without an error.
bool finish(QKeychain::Job& job, int timeoutMs)
{
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&ended, &loop] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job.start();
    if (!ended)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ended && job.error() == QKeychain::NoError;
}

} // namespace

DesktopKeyring::DesktopKeyring(int timeoutMs) : m_timeoutMs(timeoutMs) {}

bool DesktopKeyring::available()
{
    // Without a session bus's address the D-Bus library would start a bus of
    // its own (autolaunch): no keyring then.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(QFile::decodeName(runtime) + QStringLiteral("/bus"))))
        return false;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Only a keyring that runs already: one that the bus would start on
    // demand could hold the program up asking to be set up.
    for (const char* name : {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd6"}) {
        if (bus.interface()->isServiceRegistered(QLatin1String(name)))
            return true;
    }
    return false;
}

std::optional<QByteArray> DesktopKeyring::read(const QString& account)
{
    QKeychain::ReadPasswordJob job(serviceName());
    job.setAutoDelete(false);
    job.setKey(account);
    if (!finish(job, m_timeoutMs))
        return std::nullopt;
    return job.binaryData();
}

bool DesktopKeyring::write(const QString& account, const QByteArray& secret)
{
    QKeychain::WritePasswordJob job(serviceName());
    job.setAutoDelete(false);
    job.setKey(account);
    job.setBinaryData(secret);
    return finish(job, m_timeoutMs);
}

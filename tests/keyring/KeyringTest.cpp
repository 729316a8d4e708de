#include "FakeAutostart.h"
#include "TestFiles.h"

#include "platform/DataFiles.h"
#include "platform/Keyring.h"
#include "platform/ProfileFile.h"
#include "platform/SecretBox.h"
#include "store/SettingsStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// A real Secret Service for this process alone: its own D-Bus session bus
// and a GNOME Keyring whose login keyring lives in a temporary HOME, unlocked
// with a password the test gives it; stopping it leaves the bus without one.
class PrivateKeyring
{
public:
    bool startBus(QString& why)
    {
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                why = QStringLiteral("%1 is not installed (scripts/deps.sh --test installs it)").arg(tool);
                return false;
            }
        }
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", QDir(m_home.path()).filePath(QStringLiteral("data")).toUtf8());
        const QString runtime = QDir(m_home.path()).filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!m_bus.waitForReadyRead(10000)) {
            why = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        // Set before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
        return true;
    }
    bool startKeyring()
    {
        // The daemon forks itself off once it has read the password and
        // holds the keyring; the bus then knows its process.
        QProcess launcher;
        launcher.start(QStringLiteral("gnome-keyring-daemon"), {"--unlock", "--components=secrets"});
        if (!launcher.waitForStarted(10000))
            return false;
        launcher.write("keyring password");
        launcher.closeWriteChannel();
        launcher.waitForFinished(20000);
        return waitForName(true);
    }
    void stopKeyring()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
        if (!pid.isValid())
            return;
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        waitForName(false);
    }
    ~PrivateKeyring()
    {
        if (QDBusConnection::sessionBus().isConnected())
            stopKeyring();
        m_bus.terminate();
        m_bus.waitForFinished(10000);
    }

private:
    static bool waitForName(bool registered)
    {
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.secrets")) == registered)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    QTemporaryDir m_home;
    QProcess m_bus;
};

QByteArray storedPassword(const QString& settingsFile)
{
    return ProfileFile(readBytes(settingsFile)).readString("smtpconfig", "password", {});
}

} // namespace

// The settings store the program runs with, over the keyring the program
// uses, against a real Secret Service; then without it.
TEST(Keyring, PasswordMovesIntoTheKeyringAndBackWithoutLoss)
{
    PrivateKeyring service;
    QString why;
    if (!service.startBus(why))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(service.startKeyring());

    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    DiskFiles files;
    const SecretBox secrets(keyFolder.filePath(QStringLiteral("secret.key")));
    FakeAutostart autostart;
    DesktopKeyring keyring;
    const QString settingsFile = QDir(folder.path()).filePath(QStringLiteral("Vorlantis.vlt"));
    // The store of a new start of the program.
    const auto start = [&](CurrentSettings* settings = nullptr, QStringList* problems = nullptr) {
        SettingsStore store(folder.path(), files, secrets, autostart);
        store.setKeyring(&keyring);
        const QStringList found = store.LoadSettings();
        if (problems)
            *problems = found;
        if (settings)
            *settings = store.settings();
        return found;
    };
    ASSERT_TRUE(keyring.available());

    struct Step
    {
        const char* name;
        bool keyringRuns;
        QByteArray fileHolds;     // the password as the file holds it before the start ("" keeps it)
        QByteArray typed;         // a new password entered in this run ("" none)
        const char* storedPrefix; // how the file holds it after the save
        QByteArray password;      // what the next start reads ("" none)
        bool reported;            // the start after the save reports a password that did not open
    };
    const Step steps[] = {
        {"a password in clear goes into the keyring", true, "first pw", "", "vlk1:", "first pw", false},
        {"one sealed with the key file goes there too", true, secrets.protect("sealed pw"), "", "vlk1:", "sealed pw",
         false},
        {"a new password while it runs", true, "", "new pw", "vlk1:", "new pw", false},
        {"without the keyring the reference stays", false, "", "", "vlk1:", "", true},
        {"a new password without it is sealed", false, "", "later pw", "vlt1:", "later pw", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The keyring runs for the first steps and is stopped for the rest.
        if (!step.keyringRuns && keyring.available()) {
            service.stopKeyring();
            ASSERT_FALSE(keyring.available());
        }
        if (!step.fileHolds.isEmpty())
            writeBytes(settingsFile,
                       "[smtpconfig]\r\nsmtphost=smtp.example.test\r\nifauth=1\r\npassword=" + step.fileHolds + "\r\n");
        SettingsStore store(folder.path(), files, secrets, autostart);
        store.setKeyring(&keyring);
        store.LoadSettings();
        if (!step.typed.isEmpty())
            store.settings().password = step.typed;
        store.SaveSettings();
        const QByteArray stored = storedPassword(settingsFile);
        EXPECT_TRUE(stored.startsWith(step.storedPrefix)) << stored.constData();
        for (const char* secret : {"first pw", "sealed pw", "new pw", "later pw"})
            EXPECT_FALSE(readBytes(settingsFile).contains(secret)) << "the file holds a password in clear";

        CurrentSettings next;
        QStringList problems;
        start(&next, &problems);
        EXPECT_EQ(next.password, step.password);
        EXPECT_EQ(problems.size(), step.reported ? 1 : 0) << problems.join(u'\n').toStdString();
        if (step.reported) {
            EXPECT_EQ(problems.value(0), problemText(Problem::KeyringNotRunning, settingsFile));
        }
    }
}

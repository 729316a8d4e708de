#include "platform/ClockChanges.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// A private bus that stands in for the system bus, and on it a small logind
// that owns logind's name and sends PrepareForSleep as logind does around a
// suspend.
class ClockChangesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(folder.isValid());
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--address=unix:dir=") + folder.path()});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        while (!daemon.canReadLine())
            ASSERT_TRUE(daemon.waitForReadyRead(10000));
        address = QString::fromUtf8(daemon.readLine().trimmed());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        daemon.terminate();
        daemon.waitForFinished(10000);
    }
    static void prepareForSleep(QDBusConnection& bus, bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(bus.send(signal));
    }

    QTemporaryDir folder;
    QProcess daemon;
    QString address;
};

TEST_F(ClockChangesTest, AWakeFromSuspendIsToldOnlyWhenLogindSaysIt)
{
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    ASSERT_TRUE(logind.isConnected());
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("program"));
    ASSERT_TRUE(bus.isConnected());
    LinuxClockChanges changes(bus);
    EXPECT_TRUE(changes.watchesClockSets());
    QSignalSpy told(&changes, &ClockChanges::changed);

    // Another program on the bus cannot make the program think it woke up.
    prepareForSleep(logind, false);
    QTest::qWait(300);
    EXPECT_EQ(told.count(), 0);

    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    prepareForSleep(logind, true); // going to sleep: nothing to do yet
    prepareForSleep(logind, false);
    ASSERT_TRUE(told.wait(10000));
    QTest::qWait(300);
    EXPECT_EQ(told.count(), 1);
}

TEST_F(ClockChangesTest, ANewZoneIsToldHoweverTheZoneFileIsReplaced)
{
    // A folder stands for /etc: "localtime" is a link to one of two zone
    // files, as the system's tools keep it.
    const struct
    {
        const char* name;
        std::function<void(const QString& dir)> change;
        bool told;
    } rows[] = {
        {"a new link renamed over the old one (timedatectl)",
         [](const QString& dir) {
             ASSERT_TRUE(QFile::link(dir + QStringLiteral("/zoneB"), dir + QStringLiteral("/localtime.new")));
             ASSERT_EQ(::rename(QFile::encodeName(dir + QStringLiteral("/localtime.new")).constData(),
                                QFile::encodeName(dir + QStringLiteral("/localtime")).constData()),
                       0);
         },
         true},
        {"the zone file's bytes written in place",
         [](const QString& dir) {
             QFile file(dir + QStringLiteral("/zoneA"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("other zone");
         },
         true},
        {"another file of the folder",
         [](const QString& dir) {
             QFile file(dir + QStringLiteral("/hostname"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("box");
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const char* zone : {"zoneA", "zoneB"}) {
            QFile file(dir.filePath(QLatin1String(zone)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(zone);
        }
        ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("zoneA")), dir.filePath(QStringLiteral("localtime"))));
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("program"));
        LinuxClockChanges changes(bus, dir.filePath(QStringLiteral("localtime")));
        QSignalSpy told(&changes, &ClockChanges::changed);
        row.change(dir.path());
        if (row.told)
            EXPECT_TRUE(told.wait(10000));
        else
            QTest::qWait(500);
        QTest::qWait(300);
        EXPECT_EQ(told.count() > 0, row.told);
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
    }
}

} // namespace

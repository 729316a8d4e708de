#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;

// Tells when the wall clock may have moved in a way that time going by does
// not explain: it was set, the time zone changed, or the machine woke from
// suspend. Waiting for that costs no wake-up.
//
// It never sees a clock that is moved without the system's knowledge (as
// libfaketime does): whoever relies on it still compares the wall clock with
// the monotonic clock now and then.
class ClockChanges : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();
};

// Linux: a timerfd on CLOCK_REALTIME armed far ahead with
// TFD_TIMER_CANCEL_ON_SET (the kernel ends its wait when the clock is set),
// logind's PrepareForSleep(false) on `bus` (the machine is awake again), and
// `zoneFile` (the system's /etc/localtime) watched for a new zone (tzset()
// follows, so that local time is read in it). A part that cannot be set up is
// left out; the others work.
class LinuxClockChanges : public ClockChanges
{
    Q_OBJECT

public:
    explicit LinuxClockChanges(QDBusConnection bus = QDBusConnection::systemBus(),
                               const QString& zoneFile = QStringLiteral("/etc/localtime"), QObject* parent = nullptr);
    ~LinuxClockChanges() override;

    // Whether the kernel's notice of a set clock is armed.
    bool watchesClockSets() const { return m_timerFd >= 0; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool armTimer();
    void timerFired();
    void zoneChanged();

    int m_timerFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QFileSystemWatcher* m_zoneWatch = nullptr;
    QDBusConnection m_bus;
    QString m_zoneFile;
    QByteArray m_zoneIdentity;
};

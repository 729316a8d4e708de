#include "ClockChanges.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// Which file the zone path stands for now: the link itself and the file it
// leads to, each by device, inode and change time. Replacing the link by
// rename, or the file's bytes in place, gives another identity.
QByteArray zoneIdentity(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray identity;
    struct stat st
    {
    };
    for (const bool follow : {false, true}) {
        if ((follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
            identity += "-|";
            continue;
        }
        identity +=
            QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
            QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' +
            QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec)) + '|';
    }
    return identity;
}

} // namespace

LinuxClockChanges::LinuxClockChanges(QDBusConnection bus, const QString& zoneFile, QObject* parent)
    : ClockChanges(parent), m_bus(std::move(bus)), m_zoneFile(zoneFile)
{
    m_timerFd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd >= 0 && armTimer()) {
        m_notifier = new QSocketNotifier(m_timerFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &LinuxClockChanges::timerFired);
    } else if (m_timerFd >= 0) {
        ::close(m_timerFd);
        m_timerFd = -1;
    }

    // Only logind's own signal counts, not one anybody on the bus could send.
    m_bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                  QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));

    // The system's tools set a new zone by renaming a new symbolic link over
    // the file: the watch on the file (which follows the old link to the old
    // zone's file) never hears of it, so the folder is watched too, and any
    // change in it compares what the path stands for.
    m_zoneWatch = new QFileSystemWatcher(this);
    m_zoneIdentity = zoneIdentity(m_zoneFile);
    if (QFileInfo::exists(m_zoneFile))
        m_zoneWatch->addPath(m_zoneFile);
    m_zoneWatch->addPath(QFileInfo(m_zoneFile).absolutePath());
    connect(m_zoneWatch, &QFileSystemWatcher::fileChanged, this, &LinuxClockChanges::zoneChanged);
    connect(m_zoneWatch, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) {
        // Any file of the folder may have changed; only the zone file matters.
        if (zoneIdentity(m_zoneFile) != m_zoneIdentity)
            zoneChanged();
    });
}

LinuxClockChanges::~LinuxClockChanges()
{
    if (m_timerFd >= 0)
        ::close(m_timerFd);
}

bool LinuxClockChanges::armTimer()
{
    // An absolute expiry far ahead: it never comes, but the kernel cancels
    // the wait (the read fails with ECANCELED) whenever the clock is set.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec deadline{};
    deadline.it_value.tv_sec = now.tv_sec + 100LL * 365 * 24 * 3600;
    return ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &deadline, nullptr) == 0;
}

void LinuxClockChanges::timerFired()
{
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(m_timerFd, &expirations, sizeof expirations);
    if (n < 0 && errno == EAGAIN)
        return;
    // ECANCELED: the clock was set. Armed again for the next time.
    armTimer();
    emit changed();
}

void LinuxClockChanges::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        emit changed();
}

void LinuxClockChanges::zoneChanged()
{
    m_zoneIdentity = zoneIdentity(m_zoneFile);
    // Watched anew: the path may lead to another file now.
    m_zoneWatch->removePath(m_zoneFile);
    if (QFileInfo::exists(m_zoneFile))
        m_zoneWatch->addPath(m_zoneFile);
    // glibc reads the zone file again on tzset() when TZ is not set.
    ::tzset();
    emit changed();
}

#include "ClockChanges.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

const QString LocalTimeFile = QStringLiteral("/etc/localtime");

} // namespace

LinuxClockChanges::LinuxClockChanges(QDBusConnection bus, QObject* parent) : ClockChanges(parent), m_bus(std::move(bus))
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

    // A new zone replaces the file (often a symbolic link) by rename: the
    // folder is watched too, so that the new file is seen.
    m_zoneWatch = new QFileSystemWatcher(this);
    if (QFileInfo::exists(LocalTimeFile))
        m_zoneWatch->addPath(LocalTimeFile);
    m_zoneWatch->addPath(QFileInfo(LocalTimeFile).absolutePath());
    connect(m_zoneWatch, &QFileSystemWatcher::fileChanged, this, &LinuxClockChanges::zoneChanged);
    connect(m_zoneWatch, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) {
        // Any file of the folder may have changed; only the zone file matters.
        if (QFileInfo::exists(LocalTimeFile) && !m_zoneWatch->files().contains(LocalTimeFile)) {
            m_zoneWatch->addPath(LocalTimeFile);
            zoneChanged();
        }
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
    // glibc reads the zone file again on tzset() when TZ is not set.
    ::tzset();
    if (!m_zoneWatch->files().contains(LocalTimeFile) && QFileInfo::exists(LocalTimeFile))
        m_zoneWatch->addPath(LocalTimeFile);
    emit changed();
}

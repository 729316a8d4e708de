#pragma once

#include <QDateTime>
#include <QElapsedTimer>

// The current local date and time. Code asks this instead of the system clock,
// so that tests can set the time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that only ever runs forward at the pace of real
    // time, whatever is done to the wall clock. Compared with now(), it shows
    // when the wall clock jumped (a suspend, a time correction).
    virtual qint64 monotonicMs() const = 0;
};

class SystemClock : public Clock
{
public:
    SystemClock() { m_elapsed.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }

private:
    QElapsedTimer m_elapsed;
};

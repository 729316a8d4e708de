#pragma once

#include "platform/Clock.h"

// A clock that shows the time a test sets. set() moves the wall clock alone,
// as a suspend or a time correction does; pass() moves both clocks, as time
// that goes by does.
class FakeClock : public Clock
{
public:
    QDateTime now() const override { return current; }
    qint64 monotonicMs() const override { return monotonic; }
    void set(const QDate& date, const QTime& time) { current = QDateTime(date, time); }
    void pass(qint64 secs)
    {
        current = current.addSecs(secs);
        monotonic += secs * 1000;
    }

    QDateTime current;
    qint64 monotonic = 0;

    FakeClock() = default;
    explicit FakeClock(QDateTime time) : current(std::move(time)) {}
};

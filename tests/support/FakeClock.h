#pragma once

#include "platform/Clock.h"

// A clock that shows the time a test sets.
class FakeClock : public Clock
{
public:
    QDateTime now() const override { return current; }
    void set(const QDate& date, const QTime& time) { current = QDateTime(date, time); }

    QDateTime current;

    FakeClock() = default;
    explicit FakeClock(QDateTime time) : current(std::move(time)) {}
};

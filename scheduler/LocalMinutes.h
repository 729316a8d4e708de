#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <optional>

// Local time as people mean it, where a daylight-saving change makes the
// clock skip or repeat an hour.

// The moment `time` floored to its minute (seconds and milliseconds gone),
// keeping its place on the time line: in an hour that occurs twice it stays
// in the occurrence it is in.
QDateTime minuteOf(const QDateTime& time);

// The moment a task set for `time` on `day` is due, in local time: the time
// itself; where the clock skips it (spring forward), the first minute after
// the gap; where the clock shows it twice (fall back), its first occurrence.
// Invalid only for an invalid day or time.
QDateTime dueMoment(const QDate& day, const QTime& time);

// The moment a local time written down earlier (without its zone) stands for,
// seen at `now`: read with `offset`, the zone's offset from UTC in seconds
// when it was written, where that is known and the reading is not after
// `now`; else in the zone in effect, and where that shows it twice, the later
// reading not after `now`.
QDateTime writtenMoment(const QDateTime& written, std::optional<int> offset, const QDateTime& now);

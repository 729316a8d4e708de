#include "LocalMinutes.h"

#include <QTimeZone>

QDateTime minuteOf(const QDateTime& time)
{
    const QTime t = time.time();
    return time.addMSecs(-qint64(t.second()) * 1000 - t.msec());
}

QDateTime dueMoment(const QDate& day, const QTime& time)
{
    if (!day.isValid() || !time.isValid())
        return {};
    const QDateTime asked(day, QTime(time.hour(), time.minute()));
    if (!asked.isValid()) {
        // In a gap: the first minute the clock shows after it. No gap lasts
        // a day.
        for (int minutes = 1; minutes <= 24 * 60; ++minutes) {
            const QDateTime later(day.addDays((time.hour() * 60 + time.minute() + minutes) / (24 * 60)),
                                  QTime(0, 0).addSecs(60 * ((time.hour() * 60 + time.minute() + minutes) % (24 * 60))));
            if (later.isValid())
                return later;
        }
        return {};
    }
    // Shown twice: Qt may pick either occurrence; the first is the one an
    // hour (or half an hour) earlier on the time line that shows the same.
    for (const int back : {3600, 1800, 7200}) {
        const QDateTime earlier = asked.addSecs(-back);
        if (earlier.date() == asked.date() && earlier.time() == asked.time())
            return earlier;
    }
    return asked;
}

QDateTime writtenMoment(const QDateTime& written, std::optional<int> offset, const QDateTime& now)
{
    if (!written.isValid())
        return {};
    if (offset) {
        const QDateTime then(written.date(), written.time(), QTimeZone(*offset));
        if (then.isValid() && then <= now)
            return then;
    }
    // Read in the zone in effect: the first showing; a later one an hour
    // (or half an hour, or two) on shows the same.
    QDateTime moment = written;
    for (const int later : {1800, 3600, 7200}) {
        const QDateTime again = written.addSecs(later);
        if (again.date() == written.date() && again.time() == written.time() && again <= now)
            moment = again;
    }
    return moment;
}

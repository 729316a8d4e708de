#include "ReadableTime.h"

#include "DayRules.h"

#include "platform/TextCodec.h"
#include "store/Words.h"

namespace {

bool isNumber(const QByteArray& text, qsizetype size, int low, int high)
{
    if (text.size() != size)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const int value = text.toInt();
    return value >= low && value <= high;
}

} // namespace

QString ReadableTime(const QByteArray& frequency, const QByteArray& nextTimeText)
{
    const QString asStored = fromGbk(nextTimeText);
    const NextTimeParts parts = splitNextTimeText(nextTimeText);
    const QByteArray& time = parts.timeText;
    if (time.size() != 5 || time[2] != ':' || !isNumber(time.left(2), 2, 0, 23) || !isNumber(time.mid(3), 2, 0, 59))
        return asStored;
    const QString clock = QString::fromLatin1(time);
    const DateParts date = splitDateText(parts.dateText);

    if (frequency == Words::daily())
        return QStringLiteral("每天 ") + clock;
    if (frequency == Words::weekly()) {
        const QString weekday = fromGbk(parts.weekdayText);
        static const QString days = QStringLiteral("日一二三四五六");
        if (weekday.size() == 3 && weekday.startsWith(QStringLiteral("星期")) && days.contains(weekday.back()))
            return QStringLiteral("每周") + weekday.back() + QLatin1Char(' ') + clock;
        return asStored;
    }
    if (frequency == Words::monthly()) {
        if (isNumber(date.day, 2, 1, 31))
            return QStringLiteral("每月 %1 日 ").arg(date.day.toInt()) + clock;
        return asStored;
    }
    if (frequency == Words::yearly()) {
        if (isNumber(date.month, 2, 1, 12) && isNumber(date.day, 2, 1, 31))
            return QStringLiteral("每年 ") + QString::fromLatin1(date.monthDay) + QLatin1Char(' ') + clock;
        return asStored;
    }
    if (frequency == Words::once()) {
        if (isNumber(date.year, 4, 0, 9999) && isNumber(date.month, 2, 1, 12) && isNumber(date.day, 2, 1, 31))
            return QString::fromLatin1(parts.dateText) + QLatin1Char(' ') + clock;
        return asStored;
    }
    return asStored;
}

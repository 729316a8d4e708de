#include "DayRules.h"

#include "platform/TextCodec.h"
#include "store/TaskList.h"
#include "store/Words.h"

namespace {

constexpr qsizetype RestBytes = 255;

// Splits at the first `sign`: the text before it, and at most 255 bytes of
// the text after it. Without the sign the first part is empty and the second
// is the whole text, cut the same way.
std::pair<QByteArray, QByteArray> cutAt(const QByteArray& text, char sign)
{
    const qsizetype at = text.indexOf(sign);
    if (at < 0)
        return {QByteArray(), leftBytes(text, RestBytes)};
    return {text.left(at), text.mid(at + 1, RestBytes)};
}

QByteArray twoDigits(int number)
{
    return QByteArray::number(number).rightJustified(2, '0');
}

} // namespace

NextTimeParts splitNextTimeText(const QByteArray& nextTimeText)
{
    auto [dateText, rest] = cutAt(nextTimeText, ' ');
    auto [weekdayText, timeText] = cutAt(rest, ' ');
    return {dateText, weekdayText, timeText};
}

DateParts splitDateText(const QByteArray& dateText)
{
    auto [year, monthDay] = cutAt(dateText, '-');
    auto [month, day] = cutAt(monthDay, '-');
    return {year, monthDay, month, day};
}

QByteArray DateTextOf(const QDate& date)
{
    return QByteArray::number(date.year()).rightJustified(4, '0') + '-' + twoDigits(date.month()) + '-' +
           twoDigits(date.day());
}

QByteArray DayTextOf(const QDate& date)
{
    return twoDigits(date.day());
}

QByteArray MonthDayTextOf(const QDate& date)
{
    return twoDigits(date.month()) + '-' + twoDigits(date.day());
}

QByteArray WeekdayWord(const QDate& date)
{
    // QDate counts Monday as 1 and Sunday as 7.
    static const QByteArray days[] = {toGbk(u"一"), toGbk(u"二"), toGbk(u"三"), toGbk(u"四"),
                                      toGbk(u"五"), toGbk(u"六"), toGbk(u"日")};
    const int day = date.dayOfWeek();
    if (day < 1 || day > 7)
        return Words::weekPrefix();
    return Words::weekPrefix() + days[day - 1];
}

QByteArray MinuteTextOf(const QTime& time)
{
    return twoDigits(time.hour()) + ':' + twoDigits(time.minute());
}

bool fitsDay(const QByteArray& frequency, const QByteArray& nextTimeText, const QDate& today)
{
    const NextTimeParts parts = splitNextTimeText(nextTimeText);
    if (frequency == Words::once())
        return parts.dateText == DateTextOf(today);
    if (frequency == Words::weekly())
        return parts.weekdayText == WeekdayWord(today);
    if (frequency == Words::monthly())
        return splitDateText(parts.dateText).day == DayTextOf(today);
    if (frequency == Words::yearly())
        return splitDateText(parts.dateText).monthDay == MonthDayTextOf(today);
    return true;
}

QByteArray dayStatus(const TaskRow& row, const QDate& today)
{
    return fitsDay(row.frequency, row.nextTimeText, today) ? Words::statusWaiting() : Words::statusNotToday();
}

bool TaskFallsOnDate(const TaskRow& row, const QDate& date)
{
    QByteArray needle;
    if (row.frequency == Words::once())
        needle = DateTextOf(date);
    else if (row.frequency == Words::daily())
        needle = "****-**-**";
    else if (row.frequency == Words::weekly())
        needle = WeekdayWord(date);
    else if (row.frequency == Words::monthly())
        needle = "****-**-" + DayTextOf(date);
    else if (row.frequency == Words::yearly())
        needle = "****-" + MonthDayTextOf(date);
    else
        return false;
    return row.nextTimeText.contains(needle);
}

QList<TaskRow> TasksOnDate(const TaskList& pending, const QDate& date)
{
    QList<TaskRow> rows;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (TaskFallsOnDate(pending.row(i), date))
            rows.append(pending.row(i));
    }
    return rows;
}

QByteArray RollForwardDate(const QByteArray& frequency, const QByteArray& dateText)
{
    const DateParts parts = splitDateText(dateText);
    if (frequency == Words::daily())
        return parts.year + '-' + parts.month + "-**";
    if (frequency == Words::weekly())
        return "****-**-**";
    if (frequency == Words::monthly())
        return parts.year + "-**-" + parts.day;
    if (frequency == Words::yearly())
        return "****-" + parts.month + '-' + parts.day;
    return dateText;
}

QDate withYearMonth(const QDate& selected, int year, int month)
{
    if (year < 1 || month < 1 || month > 12 || !selected.isValid())
        return selected;
    const int last = QDate(year, month, 1).daysInMonth();
    return QDate(year, month, std::min(selected.day(), last));
}

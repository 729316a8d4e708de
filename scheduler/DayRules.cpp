#include "DayRules.h"

#include "TaskRule.h"

#include "platform/TextCodec.h"
#include "store/TaskEntry.h"
#include "store/TaskList.h"
#include "store/Words.h"

namespace {

// Splits at the first `sign`: the text before it, and at most FieldRestBytes of
// the text after it. Without the sign the first part is empty and the second
// is the whole text, cut the same way.
std::pair<QByteArrayView, QByteArrayView> cutAt(QByteArrayView text, char sign)
{
    const qsizetype at = text.indexOf(sign);
    if (at < 0)
        return {QByteArrayView(), text.first(std::min(text.size(), FieldRestBytes))};
    const QByteArrayView rest = text.sliced(at + 1);
    return {text.first(at), rest.first(std::min(rest.size(), FieldRestBytes))};
}

QByteArray twoDigits(int number)
{
    return QByteArray::number(number).rightJustified(2, '0');
}

} // namespace

NextTimeParts splitNextTimeText(const QByteArray& nextTimeText)
{
    const auto [dateText, rest] = cutAt(nextTimeText, ' ');
    const auto [weekdayText, timeText] = cutAt(rest, ' ');
    return {dateText.toByteArray(), weekdayText.toByteArray(), timeText.toByteArray()};
}

QByteArrayView timeTextOf(QByteArrayView nextTimeText)
{
    return cutAt(cutAt(nextTimeText, ' ').second, ' ').second;
}

DateParts splitDateText(const QByteArray& dateText)
{
    const auto [year, monthDay] = cutAt(dateText, '-');
    const auto [month, day] = cutAt(monthDay, '-');
    return {year.toByteArray(), monthDay.toByteArray(), month.toByteArray(), day.toByteArray()};
}

DayTexts::DayTexts(const QDate& day, const HolidayCalendar* calendar)
    : date(day), holidays(calendar), dateText(DateTextOf(day)), dayText(DayTextOf(day)),
      monthDayText(MonthDayTextOf(day)), weekdayWord(WeekdayWord(day)), monthlyPattern("****-**-" + dayText),
      yearlyPattern("****-" + monthDayText)
{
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

namespace {

bool fitsPlain(const QByteArray& frequency, QByteArrayView nextTimeText, const DayTexts& today)
{
    const auto [dateText, rest] = cutAt(nextTimeText, ' ');
    if (frequency == Words::once())
        return dateText == today.dateText;
    if (frequency == Words::weekly())
        return cutAt(rest, ' ').first == today.weekdayWord;
    if (frequency == Words::monthly())
        return cutAt(cutAt(dateText, '-').second, '-').second == today.dayText;
    if (frequency == Words::yearly())
        return cutAt(dateText, '-').second == today.monthDayText;
    return true;
}

} // namespace

bool fitsDay(const QByteArray& frequency, QByteArrayView nextTimeText, const DayTexts& today)
{
    if (!isExtendedRule(frequency, nextTimeText))
        return fitsPlain(frequency, nextTimeText, today);
    const TaskRule rule = readRule(frequency, nextTimeText);
    if (rule.kind == TaskRule::Kind::Plain && !fitsPlain(frequency, nextTimeText, today))
        return false;
    return extendedFits(rule, today.date, today.holidays);
}

bool fitsDay(const QByteArray& frequency, const QByteArray& nextTimeText, const QDate& today)
{
    return fitsDay(frequency, QByteArrayView(nextTimeText), DayTexts(today));
}

QByteArray dayStatus(const TaskRow& row, const DayTexts& today)
{
    return fitsDay(row.frequency, row.nextTimeText, today) ? Words::statusWaiting() : Words::statusNotToday();
}

QByteArray dayStatus(const TaskRow& row, const QDate& today)
{
    return dayStatus(row, DayTexts(today));
}

bool TaskFallsOnDate(const TaskRow& row, const DayTexts& date)
{
    static const QByteArray daily("****-**-**");
    if (isExtendedRule(row.frequency, row.nextTimeText))
        return fitsDay(row.frequency, QByteArrayView(row.nextTimeText), date);
    const QByteArray* needle = nullptr;
    if (row.frequency == Words::once())
        needle = &date.dateText;
    else if (row.frequency == Words::daily())
        needle = &daily;
    else if (row.frequency == Words::weekly())
        needle = &date.weekdayWord;
    else if (row.frequency == Words::monthly())
        needle = &date.monthlyPattern;
    else if (row.frequency == Words::yearly())
        needle = &date.yearlyPattern;
    return needle && row.nextTimeText.contains(*needle);
}

bool TaskFallsOnDate(const TaskRow& row, const QDate& date)
{
    return TaskFallsOnDate(row, DayTexts(date));
}

QList<TaskRow> TasksOnDate(const TaskList& pending, const QDate& date, const HolidayCalendar* holidays)
{
    const DayTexts texts(date, holidays);
    QList<TaskRow> rows;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (TaskFallsOnDate(pending.row(i), texts))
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

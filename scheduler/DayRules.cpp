/*
 * Decides on which days a task may run, by comparing byte texts cut from its row with texts made
 * from a calendar day. fitsDay() and firstFittingDay() first ask isExtendedRule(): plain rows go
 * to fitsPlain() or firstPlainDay(), the others are parsed by readRule() and judged by
 * extendedFits(), with the plain test added where the rule's kind is Plain. The two plain
 * functions have to agree on the days, so a change to one needs its match in the other.
 * TaskFallsOnDate() searches plain rows for a byte pattern instead, so it can answer differently
 * from fitsDay().
 */
#include "DayRules.h"

#include "TaskRule.h"

#include "platform/TextCodec.h"
#include "store/TaskEntry.h"
#include "store/TaskList.h"
#include "store/Words.h"

#include <cctype>

namespace {

// Splits at the first `sign`: the text before it, and at most FieldRestBytes of
// the text after it. Without the sign the first part is empty and the second
// is the whole text, cut the same way.
std::pair<QByteArrayView, QByteArrayView> cutAt(QByteArrayView text, char sign)
{
    // Both parts are views into `text`, valid only while the caller's bytes live. Later signs stay
    // in the rest, which is why callers cut twice.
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
    // A text without a blank, such as "08:30", passes both cuts whole and ends up as the time
    // part, with the other two empty.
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

// The patterns are built from dayText and monthDayText, so those must stay declared before them in
// the struct: members are initialized in declaration order.
DayTexts::DayTexts(const QDate& day, const HolidayCalendar* calendar)
    : date(day), holidays(calendar), dateText(dateTextOf(day)), dayText(dayTextOf(day)),
      monthDayText(monthDayTextOf(day)), weekdayWord(WeekdayWord(day)), monthlyPattern("****-**-" + dayText),
      yearlyPattern("****-" + monthDayText)
{
}

QByteArray dateTextOf(const QDate& date)
{
    // Padding to four digits keeps the text at a fixed width: the year 812 gives "0812".
    return QByteArray::number(date.year()).rightJustified(4, '0') + '-' + twoDigits(date.month()) + '-' +
           twoDigits(date.day());
}

QByteArray dayTextOf(const QDate& date)
{
    return twoDigits(date.day());
}

QByteArray monthDayTextOf(const QDate& date)
{
    return twoDigits(date.month()) + '-' + twoDigits(date.day());
}

QByteArray WeekdayWord(const QDate& date)
{
    // QDate counts Monday as 1 and Sunday as 7.
    static const QByteArray days[] = {toGbk(u"一"), toGbk(u"二"), toGbk(u"三"), toGbk(u"四"),
                                      toGbk(u"五"), toGbk(u"六"), toGbk(u"日")};
    const int day = date.dayOfWeek();
    // An invalid date has weekday 0, which would index before the array; it gets the bare prefix
    // instead.
    if (day < 1 || day > 7)
        return Words::weekPrefix();
    return Words::weekPrefix() + days[day - 1];
}

QByteArray minuteTextOf(const QTime& time)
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
    // The first cut drops the year and the second the month: "****-**-15" gives "**-15", then
    // "15". Year and month are not looked at, so "2024-05-15" fits the 15th of any month.
    if (frequency == Words::monthly())
        return cutAt(cutAt(dateText, '-').second, '-').second == today.dayText;
    if (frequency == Words::yearly())
        return cutAt(dateText, '-').second == today.monthDayText;
    return true;
}

// A two-digit number from 1 to `most` written as twoDigits() writes it; 0 otherwise.
int twoDigitNumber(QByteArrayView text, int most)
{
    // The cast to uchar matters: GBK bytes above 127 can be negative as char, which isdigit() must
    // not be given. "07" gives 7, while "7" gives 0 because the day texts are always padded.
    if (text.size() != 2 || !std::isdigit(uchar(text[0])) || !std::isdigit(uchar(text[1])))
        return 0;
    const int number = (text[0] - '0') * 10 + (text[1] - '0');
    return number >= 1 && number <= most ? number : 0;
}

// The first day from `from` on that the plain byte rules let the task run on,
// up to `until`; invalid when none. Each kind matches one text that only its
// days produce, so the day follows from the text.
QDate firstPlainDay(const QByteArray& frequency, QByteArrayView nextTimeText, const QDate& from, const QDate& until)
{
    const auto [dateText, rest] = cutAt(nextTimeText, ' ');
    QDate day;
    if (frequency == Words::once()) {
        const QDate date = QDate::fromString(QString::fromLatin1(dateText), QStringLiteral("yyyy-MM-dd"));
        // Formatting the date back must give the same bytes, since fitsPlain() compares bytes and
        // not dates.
        if (date.isValid() && date >= from && dateTextOf(date) == dateText)
            day = date;
    } else if (frequency == Words::weekly()) {
        const QByteArrayView weekday = cutAt(rest, ' ').first;
        // Seven days in a row hold each weekday once, so a word not found here is no weekday and
        // `day` stays invalid.
        for (int ahead = 0; ahead < 7; ++ahead) {
            if (WeekdayWord(from.addDays(ahead)) == weekday) {
                day = from.addDays(ahead);
                break;
            }
        }
    } else if (frequency == Words::monthly()) {
        if (const int dayNumber = twoDigitNumber(cutAt(cutAt(dateText, '-').second, '-').second, 31)) {
            // Every month within the span, the first that has the day.
            for (QDate month(from.year(), from.month(), 1); month <= until; month = month.addMonths(1)) {
                const QDate date(month.year(), month.month(), dayNumber);
                if (date.isValid() && date >= from) {
                    day = date;
                    break;
                }
            }
        }
    } else if (frequency == Words::yearly()) {
        const auto [month, dayText] = cutAt(cutAt(dateText, '-').second, '-');
        const int monthNumber = twoDigitNumber(month, 12);
        const int dayNumber = twoDigitNumber(dayText, 31);
        // fitsPlain() compares the whole month-day text, so it must be exactly the five bytes of
        // "mm-dd".
        if (monthNumber && dayNumber && cutAt(dateText, '-').second.size() == 5) {
            for (int year = from.year(); year <= until.year(); ++year) {
                // 29 February is invalid in common years, so from 2023-03-01 the search goes on to
                // 2024-02-29, if the span reaches that year.
                const QDate date(year, monthNumber, dayNumber);
                if (date.isValid() && date >= from) {
                    day = date;
                    break;
                }
            }
        }
    } else {
        day = from; // 每天 and any other text: every day
    }
    // The branches may find a day past `until`, as the weekly one does when the span is shorter
    // than a week. Each finds its earliest day, so nothing later could fit either.
    return day.isValid() && day <= until ? day : QDate();
}

} // namespace

QDate firstFittingDay(const QByteArray& frequency, QByteArrayView nextTimeText, const QDate& from, const QDate& until,
                      const HolidayCalendar* holidays)
{
    if (!from.isValid() || !until.isValid() || from > until)
        return {};
    if (!isExtendedRule(frequency, nextTimeText))
        return firstPlainDay(frequency, nextTimeText, from, until);
    const TaskRule rule = readRule(frequency, nextTimeText);
    // Leaving here spares a walk over the whole span for a rule that gives no day.
    if (rule.kind == TaskRule::Kind::Unreadable || rule.paused)
        return {};
    if (rule.kind == TaskRule::Kind::Plain) {
        // The plain rules pick the days, the tail may strike some out.
        for (QDate day = firstPlainDay(frequency, nextTimeText, from, until); day.isValid();
             day = firstPlainDay(frequency, nextTimeText, day.addDays(1), until)) {
            if (extendedFits(rule, day, holidays))
                return day;
        }
        return {};
    }
    // Cutting the span at the rule's own end stops the walk early; if that end lies before `from`,
    // the loop does not run at all.
    const QDate last = rule.until.isValid() ? std::min(until, rule.until) : until;
    for (QDate day = from; day <= last; day = day.addDays(1)) {
        if (extendedFits(rule, day, holidays))
            return day;
    }
    return {};
}

bool fitsDay(const QByteArray& frequency, QByteArrayView nextTimeText, const DayTexts& today)
{
    if (!isExtendedRule(frequency, nextTimeText))
        return fitsPlain(frequency, nextTimeText, today);
    const TaskRule rule = readRule(frequency, nextTimeText);
    // For the Plain kind both tests must pass: the pattern names the day, and extendedFits() can
    // only take it away.
    if (rule.kind == TaskRule::Kind::Plain && !fitsPlain(frequency, nextTimeText, today))
        return false;
    return extendedFits(rule, today.date, today.holidays);
}

bool fitsDay(const QByteArray& frequency, const QByteArray& nextTimeText, const QDate& today)
{
    // DayTexts is made without a calendar here, so workdays are Monday to Friday; use the other
    // overload where holidays count.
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
    // A daily row is listed only while its date is wholly wild: "2024-05-**" does not match,
    // though fitsPlain() accepts it.
    static const QByteArray daily("****-**-**");
    if (isExtendedRule(row.frequency, row.nextTimeText))
        return fitsDay(row.frequency, QByteArrayView(row.nextTimeText), date);
    // Stays null for an unknown frequency, which is then not listed, whereas fitsPlain() lets such
    // a task run every day.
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
    // The pattern must appear unbroken: on the 15th a monthly row needs "****-**-15", and
    // "2024-**-15" is not found.
    return needle && row.nextTimeText.contains(*needle);
}

bool TaskFallsOnDate(const TaskRow& row, const QDate& date)
{
    return TaskFallsOnDate(row, DayTexts(date));
}

QList<TaskRow> tasksOnDate(const TaskList& pending, const QDate& date, const HolidayCalendar* holidays)
{
    // Made once for the whole list, so the day's texts are not formatted again for each row.
    const DayTexts texts(date, holidays);
    QList<TaskRow> rows;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (TaskFallsOnDate(pending.row(i), texts))
            rows.append(pending.row(i));
    }
    return rows;
}

QByteArray rollForwardDate(const QByteArray& frequency, const QByteArray& dateText)
{
    const DateParts parts = splitDateText(dateText);
    if (frequency == Words::daily())
        return parts.year + '-' + parts.month + "-**";
    // The weekday stands in its own field of the row, so the date part can be freed completely.
    if (frequency == Words::weekly())
        return "****-**-**";
    // "2024-05-15" becomes "2024-**-15" here, and "****-05-15" under the yearly rule below.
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
    // 31 January moved to February 2023 gives the 28th. The clamped day is the new selection, so
    // going on to March keeps 28 and does not return to 31.
    return QDate(year, month, std::min(selected.day(), last));
}

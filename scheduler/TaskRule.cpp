/*
 * Turns the texts of a task's rule (frequency, date, weekday, and a time with an optional tail
 * behind its first five bytes) into a TaskRule, and works out from it which dates fit and what is
 * left after a run. readRule leaves `extended` false for texts that the plain rules cover; for the
 * rest it picks a kind that extendedFits can judge, or Unreadable. rollForwardEntry and nextRuns
 * ask about days through fitsOn, which reads the entry's texts and not a TaskRule, so a changed
 * rule has to be written back into the entry before a day is tested.
 */
#include "TaskRule.h"

#include "DayRules.h"

#include "platform/TextCodec.h"
#include "store/HolidayCalendar.h"
#include "store/RuleTail.h"
#include "store/TaskEntry.h"
#include "store/Words.h"

namespace {

// The fixed words of the rule texts.
enum Word
{
    Last,
    Nth,
};

// The array is indexed by Word, so both must keep the same order. The words are GBK, two bytes
// each, which the size checks in readRule rely on.
const QByteArray& gbkWord(Word which)
{
    static const QByteArray words[] = {toGbk(u"末"), toGbk(u"第")};
    return words[which];
}

// Day numbers of the weekday characters after 星期, each once; empty when
// any character is no weekday.
QList<int> weekdaysOf(QByteArrayView characters)
{
    // Empty stands for broken input, never for "any day": an odd length, a foreign character or a
    // day named twice all give it. Otherwise the days keep the order in which they were written.
    QList<int> days;
    if (characters.size() % 2 != 0)
        return {};
    for (qsizetype at = 0; at < characters.size(); at += 2) {
        int found = 0;
        for (int day = 1; day <= 7; ++day) {
            if (characters.sliced(at, 2) == weekdayCharacter(day))
                found = day;
        }
        if (!found || days.contains(found))
            return {};
        days.append(found);
    }
    return days;
}

// Without the sign the whole text comes back as the second part. Two nested cuts at '-' turn
// "2024-05-17" into "17", the day part.
std::pair<QByteArrayView, QByteArrayView> cut(QByteArrayView text, char sign)
{
    const qsizetype at = text.indexOf(sign);
    if (at < 0)
        return {QByteArrayView(), text};
    return {text.first(at), text.sliced(at + 1)};
}

// The Monday of the week of `date`.
QDate mondayOf(const QDate& date)
{
    return date.addDays(1 - date.dayOfWeek());
}

bool fitsOn(const TaskEntry& entry, const QDate& date, const HolidayCalendar* holidays)
{
    return fitsDay(entry.frequency, QByteArrayView(entry.nextTimeText()), DayTexts(date, holidays));
}

} // namespace

// Numbered as QDate::dayOfWeek: 1 is Monday, 7 is Sunday. Any other number gives an empty text.
QByteArray weekdayCharacter(int dayNumber)
{
    static const QByteArray days[] = {toGbk(u"一"), toGbk(u"二"), toGbk(u"三"), toGbk(u"四"),
                                      toGbk(u"五"), toGbk(u"六"), toGbk(u"日")};
    return dayNumber >= 1 && dayNumber <= 7 ? days[dayNumber - 1] : QByteArray();
}

QTime ruleMinute(QByteArrayView timeText)
{
    if (timeText.size() < 5 || (timeText.size() > 5 && timeText[5] != ';'))
        return {};
    const QByteArrayView clock = timeText.first(5);
    const QTime time = QTime::fromString(QString::fromLatin1(clock), QStringLiteral("hh:mm"));
    // The time must write back to the same five bytes, so only one spelling of each minute is
    // accepted.
    return time.isValid() && minuteTextOf(time) == clock ? time : QTime();
}

namespace {

bool extendedParts(QByteArrayView frequency, QByteArrayView dateText, QByteArrayView weekdayText,
                   QByteArrayView timeText)
{
    if (frequency == Words::workday())
        return true;
    if (timeText.size() > 5 && timeText[5] == ';')
        return true;
    // Prefix and one weekday character take six bytes in GBK, so a longer text names several days.
    if (frequency == Words::weekly())
        return weekdayText.size() > 6 && weekdayText.startsWith(Words::weekPrefix());
    if (frequency == Words::monthly()) {
        const QByteArrayView day = cut(cut(dateText, '-').second, '-').second;
        return day.startsWith(gbkWord(Last)) || day.startsWith(gbkWord(Nth));
    }
    return false;
}

} // namespace

bool isExtendedRule(QByteArrayView frequency, QByteArrayView nextTimeText)
{
    // A text with too few spaces ends up whole in the last part, because cut leaves the first one
    // empty.
    const auto [dateText, rest] = cut(nextTimeText, ' ');
    const auto [weekdayText, timeText] = cut(rest, ' ');
    return extendedParts(frequency, dateText, weekdayText, timeText);
}

TaskRule readRule(QByteArrayView frequency, QByteArrayView dateText, QByteArrayView weekdayText,
                  QByteArrayView timeText)
{
    TaskRule rule;
    const bool tailed = timeText.size() > 5 && timeText[5] == ';';
    const bool workday = frequency == Words::workday();
    const bool plainWord = frequency == Words::once() || frequency == Words::daily() || frequency == Words::weekly() ||
                           frequency == Words::monthly() || frequency == Words::yearly();
    rule.extended = extendedParts(frequency, dateText, weekdayText, timeText);
    if (!rule.extended)
        return rule;
    // A fresh object, so that no half-read field leaves with an Unreadable result. extendedFits
    // refuses every date for that kind, so a rule that can't be read doesn't run.
    TaskRule unreadable;
    unreadable.kind = TaskRule::Kind::Unreadable;
    unreadable.extended = true;
    // An unknown frequency runs every day by the plain rules; with a tail it
    // would start running where it never ran before.
    if (!plainWord && !workday)
        return unreadable;
    RuleTail tail;
    if (tailed && !readRuleTail(timeText.sliced(5), &tail))
        return unreadable;
    rule.every = tail.every;
    rule.until = tail.until;
    rule.remaining = tail.remaining;
    rule.paused = tail.paused;
    rule.skip = tail.skip;

    const QByteArrayView weekChars =
        weekdayText.startsWith(Words::weekPrefix()) ? weekdayText.sliced(Words::weekPrefix().size()) : QByteArrayView();
    // Kept apart from `days`, since weekdaysOf gives an empty list for "**" just as it does for
    // broken text.
    const bool anyWeekday = weekChars == "**";
    const QList<int> days = anyWeekday ? QList<int>() : weekdaysOf(weekChars);
    const QByteArrayView dayPart = cut(cut(dateText, '-').second, '-').second;

    // An interval is counted from its start date, so that date must be a real one, and the tail's
    // unit must match the frequency: days with daily, weeks with weekly.
    if (rule.every) {
        rule.start = ruleDateOf(dateText);
        if (!rule.start.isValid())
            return unreadable;
        if (frequency == Words::daily() && !tail.weeks) {
            rule.kind = TaskRule::Kind::EveryDays;
        } else if (frequency == Words::weekly() && tail.weeks && (anyWeekday || !days.isEmpty())) {
            rule.kind = TaskRule::Kind::EveryWeeks;
            // With "**" the start date itself names the weekday.
            rule.weekdays = anyWeekday ? QList<int>{rule.start.dayOfWeek()} : days;
        } else {
            return unreadable;
        }
    } else if (workday) {
        rule.kind = TaskRule::Kind::Workday;
    } else if (frequency == Words::weekly() && weekChars.size() > 2) {
        if (days.isEmpty())
            return unreadable;
        rule.kind = TaskRule::Kind::Weekdays;
        rule.weekdays = days;
    } else if (frequency == Words::monthly() && dayPart.startsWith(gbkWord(Last))) {
        // With "**" the weekday list stays empty, which extendedFits takes as the month's last
        // day; one weekday means the last such day of the month.
        if (dayPart.size() != 2 || (!anyWeekday && days.size() != 1))
            return unreadable;
        rule.kind = TaskRule::Kind::MonthLast;
        rule.weekdays = days;
    } else if (frequency == Words::monthly() && dayPart.startsWith(gbkWord(Nth))) {
        // The word takes two bytes and the number one more; 0 marks a number that can't be used.
        rule.nth = dayPart.size() == 3 ? ruleCountOf(dayPart.sliced(2), 5) : 0;
        if (!rule.nth || days.size() != 1)
            return unreadable;
        rule.kind = TaskRule::Kind::MonthNth;
        rule.weekdays = days;
    } else if (!plainWord) {
        return unreadable;
    }
    return rule;
}

TaskRule readRule(QByteArrayView frequency, QByteArrayView nextTimeText)
{
    const auto [dateText, rest] = cut(nextTimeText, ' ');
    const auto [weekdayText, timeText] = cut(rest, ' ');
    return readRule(frequency, dateText, weekdayText, timeText);
}

QByteArray ruleTail(const TaskRule& rule)
{
    RuleTail tail;
    tail.every = rule.every;
    tail.weeks = rule.kind == TaskRule::Kind::EveryWeeks;
    tail.until = rule.until;
    tail.remaining = rule.remaining;
    tail.paused = rule.paused;
    tail.skip = rule.skip;
    return formatRuleTail(tail);
}

bool extendedFits(const TaskRule& rule, const QDate& date, const HolidayCalendar* holidays)
{
    // `until` is inclusive, and these limits come before every kind. A Plain rule therefore adds
    // nothing but its tail's limits.
    if (rule.paused || rule.kind == TaskRule::Kind::Unreadable || date == rule.skip)
        return false;
    if (rule.until.isValid() && date > rule.until)
        return false;
    const int weekday = date.dayOfWeek();
    switch (rule.kind) {
    case TaskRule::Kind::Plain:
        return true;
    case TaskRule::Kind::Workday:
        return holidays ? holidays->isWorkday(date) : weekday <= 5;
    case TaskRule::Kind::Weekdays:
        return rule.weekdays.contains(weekday);
    case TaskRule::Kind::MonthLast:
        if (rule.weekdays.isEmpty())
            return date.day() == date.daysInMonth();
        // True within the last seven days: in a month of 31 days the 25th passes (32 > 31) and the
        // 24th does not.
        return weekday == rule.weekdays.first() && date.day() + 7 > date.daysInMonth();
    case TaskRule::Kind::MonthNth:
        // Days 1 to 7 give 1, 8 to 14 give 2, and 29 to 31 give 5, so a month may have no fifth
        // such weekday.
        return weekday == rule.weekdays.first() && (date.day() - 1) / 7 + 1 == rule.nth;
    case TaskRule::Kind::EveryDays:
        // readRule sets the two interval kinds only when `every` is not 0, so the remainder is
        // defined.
        return date >= rule.start && rule.start.daysTo(date) % rule.every == 0;
    case TaskRule::Kind::EveryWeeks:
        // Weeks are counted from Monday to Monday, not from the start day. With a start on a
        // Wednesday, every 2 weeks on Monday and Friday, the first runs come 2 and 12 days later.
        return date >= rule.start && rule.weekdays.contains(weekday) &&
               (mondayOf(rule.start).daysTo(mondayOf(date)) / 7) % rule.every == 0;
    case TaskRule::Kind::Unreadable:
        break;
    }
    return false;
}

// False means that no run is left and the caller should drop the entry; its texts may be only
// partly updated by then.
bool rollForwardEntry(TaskEntry& entry, const QDate& ranOn, const HolidayCalendar* holidays)
{
    TaskRule rule = readRule(entry.frequency, entry.dateText, entry.weekdayText, entry.timeText);
    // For the other kinds the date text is part of the rule (a start date or a day word), so it
    // must stay as it is.
    if (!rule.extended || rule.kind == TaskRule::Kind::Plain)
        entry.dateText = rollForwardDate(entry.frequency, entry.dateText);
    if (!rule.extended || rule.kind == TaskRule::Kind::Unreadable)
        return true;
    // 0 means no limit on the count. 2 becomes 1 and goes on; 1 becomes 0 and ends the task.
    if (rule.remaining > 0 && --rule.remaining == 0)
        return false;
    if (rule.skip.isValid() && rule.skip <= ranOn)
        rule.skip = QDate();
    // Must come before the search below, which reads the rule back from this text; a skip date
    // already used up is gone from it.
    entry.timeText = entry.timeText.left(5) + ruleTail(rule);
    if (rule.until.isValid()) {
        for (QDate day = ranOn.addDays(1); day <= rule.until; day = day.addDays(1)) {
            if (fitsOn(entry, day, holidays))
                return true;
        }
        return false;
    }
    return true;
}

QList<QDateTime> nextRuns(const TaskEntry& entry, const QDateTime& after, int count, const HolidayCalendar* holidays)
{
    QList<QDateTime> runs;
    const QTime minute = ruleMinute(entry.timeText);
    if (!minute.isValid() || count <= 0)
        return runs;
    const TaskRule rule = readRule(entry.frequency, entry.dateText, entry.weekdayText, entry.timeText);
    if (rule.remaining > 0)
        count = std::min(count, rule.remaining);
    // Ends the search for a rule that fits no day; the list then has fewer than `count` runs, or
    // none.
    const QDate last = after.date().addYears(10);
    for (QDate day = after.date(); day <= last && runs.size() < count; day = day.addDays(1)) {
        const QDateTime at(day, minute);
        // Today's minute may have passed already; a run at exactly `after` is not listed either.
        if (at <= after)
            continue;
        if (fitsOn(entry, day, holidays)) {
            runs.append(at);
            if (entry.frequency == Words::once())
                break;
        }
    }
    return runs;
}

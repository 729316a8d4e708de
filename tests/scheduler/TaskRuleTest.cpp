#include "TestFiles.h"

#include "platform/LineFile.h"
#include "platform/TextCodec.h"
#include "scheduler/DayRules.h"
#include "scheduler/TaskRule.h"
#include "store/HolidayCalendar.h"
#include "store/TaskEntry.h"

#include <gtest/gtest.h>

namespace {

// The arrangements the program ships: the published holiday weeks and
// make-up weekend days of 2025 and 2026; 2027 is not in it.
const HolidayCalendar& official()
{
    static const HolidayCalendar calendar = [] {
        HolidayCalendar c;
        EXPECT_TRUE(c.parse(splitLines(HolidayCalendar::shippedFile())).isEmpty());
        return c;
    }();
    return calendar;
}

TaskEntry entryOf(const char16_t* frequency, const char16_t* date, const char16_t* weekday, const char16_t* time)
{
    TaskEntry entry;
    entry.frequency = gbk(frequency);
    entry.dateText = gbk(date);
    entry.weekdayText = gbk(weekday);
    entry.timeText = gbk(time);
    entry.action = gbk(u"邮件");
    entry.shutdownFlag = "ON";
    entry.taskNumber = 7;
    return entry;
}

bool fits(const TaskEntry& entry, const QDate& day, const HolidayCalendar* holidays = &official())
{
    return fitsDay(entry.frequency, QByteArrayView(entry.nextTimeText()), DayTexts(day, holidays));
}

// Each row: a task and the days it must and must not run on, worked out on a
// printed calendar (2025-01-01 is a Wednesday, 2026-01-01 a Thursday,
// 2027-01-01 a Friday; 2028 is a leap year, 2025 to 2027 are not).
TEST(TaskRule, DaysEachKindRunsOn)
{
    const struct
    {
        const char* name;
        TaskEntry entry;
        QList<QDate> runs, rests;
    } cases[] = {
        {"workday: Mon-Fri outside the holiday weeks",
         entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00"),
         {QDate(2026, 1, 5), QDate(2026, 2, 24), QDate(2026, 10, 8), QDate(2026, 12, 17), QDate(2025, 10, 9)},
         {QDate(2026, 1, 10), QDate(2026, 1, 11), QDate(2026, 12, 19)}},
        {"workday: the official days off",
         entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00"),
         {},
         {QDate(2026, 1, 1), QDate(2026, 1, 2), QDate(2026, 2, 16), QDate(2026, 2, 20), QDate(2026, 2, 23),
          QDate(2026, 4, 6), QDate(2026, 5, 5), QDate(2026, 6, 19), QDate(2026, 9, 25), QDate(2026, 10, 1),
          QDate(2026, 10, 7), QDate(2025, 1, 1), QDate(2025, 1, 28), QDate(2025, 2, 4), QDate(2025, 10, 8)}},
        {"workday: the make-up Saturdays and Sundays",
         entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00"),
         {QDate(2026, 1, 4), QDate(2026, 2, 14), QDate(2026, 2, 28), QDate(2026, 5, 9), QDate(2026, 9, 20),
          QDate(2026, 10, 10), QDate(2025, 1, 26), QDate(2025, 2, 8), QDate(2025, 4, 27), QDate(2025, 9, 28),
          QDate(2025, 10, 11)},
         {}},
        {"workday: a year the file lacks is Mon-Fri",
         entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00"),
         {QDate(2027, 1, 1), QDate(2027, 2, 8), QDate(2027, 10, 1)},
         {QDate(2027, 1, 2), QDate(2027, 1, 3), QDate(2027, 10, 2)}},
        {"several weekdays",
         entryOf(u"每周", u"****-**-**", u"星期一三五", u"09:00"),
         {QDate(2026, 12, 14), QDate(2026, 12, 16), QDate(2026, 12, 18), QDate(2027, 1, 1)},
         {QDate(2026, 12, 15), QDate(2026, 12, 17), QDate(2026, 12, 19), QDate(2026, 12, 20)}},
        {"weekend days",
         entryOf(u"每周", u"****-**-**", u"星期六日", u"10:00"),
         {QDate(2026, 12, 19), QDate(2026, 12, 20), QDate(2026, 1, 3)},
         {QDate(2026, 12, 18), QDate(2026, 12, 21)}},
        {"last day of the month",
         entryOf(u"每月", u"****-**-末", u"星期**", u"18:00"),
         {QDate(2025, 2, 28), QDate(2026, 2, 28), QDate(2027, 2, 28), QDate(2028, 2, 29), QDate(2025, 4, 30),
          QDate(2026, 12, 31), QDate(2027, 1, 31), QDate(2026, 6, 30)},
         {QDate(2028, 2, 28), QDate(2025, 4, 29), QDate(2026, 12, 30), QDate(2026, 6, 29), QDate(2026, 7, 30)}},
        {"last Friday of the month",
         entryOf(u"每月", u"****-**-末", u"星期五", u"18:00"),
         {QDate(2026, 12, 25), QDate(2026, 2, 27), QDate(2027, 1, 29), QDate(2025, 10, 31)},
         {QDate(2026, 12, 18), QDate(2026, 12, 31), QDate(2026, 2, 20), QDate(2025, 10, 24)}},
        {"first Monday of the month",
         entryOf(u"每月", u"****-**-第1", u"星期一", u"09:00"),
         {QDate(2026, 12, 7), QDate(2027, 1, 4), QDate(2027, 2, 1), QDate(2025, 9, 1), QDate(2026, 6, 1)},
         {QDate(2026, 12, 14), QDate(2026, 12, 1), QDate(2027, 1, 11)}},
        {"fourth Monday of December 2026",
         entryOf(u"每月", u"****-**-第4", u"星期一", u"09:00"),
         {QDate(2026, 12, 28)},
         {QDate(2026, 12, 21)}},
        {"a fifth Tuesday only where the month has one",
         entryOf(u"每月", u"****-**-第5", u"星期二", u"09:00"),
         {QDate(2026, 12, 29), QDate(2026, 9, 29)},
         {QDate(2026, 12, 22), QDate(2026, 11, 24)}},
        {"every 3 days from a date",
         entryOf(u"每天", u"2026-12-17", u"星期**", u"07:30;隔3天"),
         {QDate(2026, 12, 17), QDate(2026, 12, 20), QDate(2027, 1, 1), QDate(2027, 2, 27)},
         {QDate(2026, 12, 14), QDate(2026, 12, 18), QDate(2026, 12, 31), QDate(2027, 2, 28), QDate(2027, 3, 1)}},
        {"every second week on Monday and Wednesday",
         entryOf(u"每周", u"2026-12-14", u"星期一三", u"09:00;隔2周"),
         {QDate(2026, 12, 14), QDate(2026, 12, 16), QDate(2026, 12, 28), QDate(2026, 12, 30), QDate(2027, 1, 11)},
         {QDate(2026, 12, 21), QDate(2026, 12, 23), QDate(2027, 1, 4), QDate(2026, 12, 7)}},
        {"every second week starting mid-week: its own day from the start",
         entryOf(u"每周", u"2026-12-16", u"星期一三", u"09:00;隔2周"),
         {QDate(2026, 12, 16), QDate(2026, 12, 28), QDate(2026, 12, 30)},
         {QDate(2026, 12, 14), QDate(2026, 12, 21)}},
        {"every second week on the start's weekday",
         entryOf(u"每周", u"2026-12-17", u"星期**", u"09:00;隔2周"),
         {QDate(2026, 12, 17), QDate(2026, 12, 31)},
         {QDate(2026, 12, 24), QDate(2027, 1, 7)}},
        {"until a date, the last day included",
         entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00;至2026-12-31"),
         {QDate(2026, 12, 31)},
         {QDate(2027, 1, 4)}},
        {"paused", entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;暂停"), {}, {QDate(2026, 12, 17)}},
        {"next run skipped",
         entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;跳过2026-12-18"),
         {QDate(2026, 12, 17), QDate(2026, 12, 19)},
         {QDate(2026, 12, 18)}},
        {"a plain monthly day with an end",
         entryOf(u"每月", u"****-**-31", u"星期**", u"09:00;至2027-03-31"),
         {QDate(2026, 12, 31), QDate(2027, 3, 31)},
         {QDate(2027, 2, 28), QDate(2027, 5, 31)}},
        {"plain yearly on 29 February runs in leap years only",
         entryOf(u"每年", u"****-02-29", u"星期**", u"09:00;余3次"),
         {QDate(2028, 2, 29)},
         {QDate(2027, 2, 28), QDate(2027, 3, 1)}},
        // Forms that cannot be read never run: a program that knows only the
        // plain kinds never ran them either.
        {"weekday that is no weekday",
         entryOf(u"每周", u"****-**-**", u"星期一八", u"09:00"),
         {},
         {QDate(2026, 12, 14), QDate(2026, 12, 17)}},
        {"sixth Monday", entryOf(u"每月", u"****-**-第6", u"星期一", u"09:00"), {}, {QDate(2026, 12, 28)}},
        {"last of two weekdays", entryOf(u"每月", u"****-**-末", u"星期一三", u"09:00"), {}, {QDate(2026, 12, 28)}},
        {"every 0 days", entryOf(u"每天", u"2026-12-17", u"星期**", u"09:00;隔0天"), {}, {QDate(2026, 12, 17)}},
        {"interval without a start",
         entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;隔3天"),
         {},
         {QDate(2026, 12, 17)}},
        {"unknown tail", entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;abc"), {}, {QDate(2026, 12, 17)}},
        {"tail twice", entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;暂停;暂停"), {}, {QDate(2026, 12, 17)}},
        {"unknown frequency with a tail",
         entryOf(u"隔天", u"****-**-**", u"星期**", u"09:00;至2027-01-01"),
         {},
         {QDate(2026, 12, 17)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QDate& day : c.runs)
            EXPECT_TRUE(fits(c.entry, day)) << day.toString(Qt::ISODate).toStdString();
        for (const QDate& day : c.rests)
            EXPECT_FALSE(fits(c.entry, day)) << day.toString(Qt::ISODate).toStdString();
    }
    // Without a calendar a workday is Monday to Friday.
    const TaskEntry workday = entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00");
    EXPECT_TRUE(fits(workday, QDate(2026, 1, 1), nullptr));
    EXPECT_FALSE(fits(workday, QDate(2026, 1, 4), nullptr));
}

// The calendar tab lists a task of the new kinds on the days it runs.
TEST(TaskRule, CalendarListsTheNewKindsOnTheirDays)
{
    const struct
    {
        const char16_t* frequency;
        const char16_t* nextTimeText;
        QDate day;
        bool listed;
    } cases[] = {
        {u"工作日", u"****-**-** 星期** 09:00", QDate(2026, 10, 1), false},
        {u"工作日", u"****-**-** 星期** 09:00", QDate(2026, 10, 10), true},
        {u"每周", u"****-**-** 星期一三五 09:00", QDate(2026, 12, 16), true},
        {u"每周", u"****-**-** 星期一三五 09:00", QDate(2026, 12, 17), false},
        {u"每月", u"****-**-末 星期** 09:00", QDate(2028, 2, 29), true},
        {u"每月", u"****-**-末 星期** 09:00", QDate(2027, 2, 28), true},
        {u"每月", u"****-**-末 星期** 09:00", QDate(2028, 2, 28), false},
        {u"每天", u"****-**-** 星期** 09:00;暂停", QDate(2026, 12, 17), false},
        {u"每天", u"****-**-** 星期** 09:00;至2026-12-31", QDate(2026, 12, 31), true},
        {u"每天", u"****-**-** 星期** 09:00;至2026-12-31", QDate(2027, 1, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fromGbk(gbk(c.nextTimeText)).toStdString() + " " + c.day.toString(Qt::ISODate).toStdString());
        TaskRow row;
        row.frequency = gbk(c.frequency);
        row.nextTimeText = gbk(c.nextTimeText);
        EXPECT_EQ(TaskFallsOnDate(row, DayTexts(c.day, &official())), c.listed);
    }
}

TEST(TaskRule, LinesOfThePlainKindsAreNotExtended)
{
    const struct
    {
        const char16_t* frequency;
        const char16_t* nextTimeText;
    } plain[] = {
        {u"一次", u"2026-12-17 星期** 10:35"}, {u"每天", u"****-**-** 星期** 08:00"},
        {u"每周", u"****-**-** 星期四 08:00"}, {u"每周", u"****-**-** 星期** 08:00"},
        {u"每月", u"****-**-16 星期** 08:00"}, {u"每年", u"****-05-16 星期** 08:00"},
        {u"隔天", u"2024-05-16 星期四 08:00"}, {u"每月", u"****-**-** 星期** 08:00"},
    };
    for (const auto& c : plain) {
        SCOPED_TRACE(fromGbk(gbk(c.nextTimeText)).toStdString());
        EXPECT_FALSE(isExtendedRule(gbk(c.frequency), gbk(c.nextTimeText)));
    }
}

TEST(TaskRule, TailsReadBackToTheSameText)
{
    const char16_t* tails[] = {
        u";隔3天",
        u";隔12周",
        u";至2027-06-30",
        u";余5次",
        u";暂停",
        u";跳过2026-12-18",
        u";隔2周;至2027-06-30;余10次;暂停;跳过2026-12-28",
    };
    for (const char16_t* tail : tails) {
        SCOPED_TRACE(fromGbk(gbk(tail)).toStdString());
        const bool weeks = fromGbk(gbk(tail)).contains(u"周");
        const TaskRule rule =
            readRule(weeks ? gbk(u"每周") : gbk(u"每天"), "2026-12-14", gbk(u"星期**"), "09:00" + gbk(tail));
        ASSERT_NE(rule.kind, TaskRule::Kind::Unreadable);
        EXPECT_EQ(ruleTail(rule), gbk(tail));
    }
    EXPECT_EQ(ruleMinute("09:05"), QTime(9, 5));
    EXPECT_EQ(ruleMinute("09:05" + gbk(u";暂停")), QTime(9, 5));
    EXPECT_FALSE(ruleMinute("9:05").isValid());
    EXPECT_FALSE(ruleMinute("09:05x").isValid());
    EXPECT_FALSE(ruleMinute("24:00").isValid());
}

TEST(TaskRule, RollForwardKeepsTheRuleAndCountsDown)
{
    const struct
    {
        const char* name;
        TaskEntry before;
        QDate ranOn;
        const char16_t* date;
        const char16_t* time;
        bool more;
    } cases[] = {
        {"count goes down", entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;余3次"), QDate(2026, 12, 17),
         u"****-**-**", u"09:00;余2次", true},
        {"last of the count", entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;余1次"), QDate(2026, 12, 17),
         u"****-**-**", u"09:00", false},
        {"skip kept until its day", entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;跳过2026-12-18"),
         QDate(2026, 12, 17), u"****-**-**", u"09:00;跳过2026-12-18", true},
        {"skip dropped once past", entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;跳过2026-12-18"),
         QDate(2026, 12, 19), u"****-**-**", u"09:00", true},
        {"end date reached", entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00;至2026-12-31"), QDate(2026, 12, 31),
         u"****-**-**", u"09:00;至2026-12-31", false},
        {"no workday left before the end", entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00;至2027-01-03"),
         QDate(2026, 12, 31), u"****-**-**", u"09:00;至2027-01-03", true},
        {"no day left before the end", entryOf(u"每周", u"****-**-**", u"星期一", u"09:00;至2026-12-27"),
         QDate(2026, 12, 21), u"****-**-**", u"09:00;至2026-12-27", false},
        {"start date stays", entryOf(u"每天", u"2026-12-17", u"星期**", u"09:00;隔3天"), QDate(2026, 12, 20),
         u"2026-12-17", u"09:00;隔3天", true},
        {"month end stays", entryOf(u"每月", u"****-**-末", u"星期**", u"09:00"), QDate(2026, 12, 31), u"****-**-末",
         u"09:00", true},
        {"plain pattern as before", entryOf(u"每月", u"2024-05-16", u"星期**", u"09:00;至2027-12-31"),
         QDate(2026, 12, 16), u"2024-**-16", u"09:00;至2027-12-31", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskEntry entry = c.before;
        EXPECT_EQ(rollForwardEntry(entry, c.ranOn, &official()), c.more);
        if (c.more) {
            EXPECT_EQ(fromGbk(entry.dateText), QString::fromUtf16(c.date));
            EXPECT_EQ(fromGbk(entry.timeText), QString::fromUtf16(c.time));
        }
    }
}

TEST(TaskRule, NextRunsOfATask)
{
    const struct
    {
        const char* name;
        TaskEntry entry;
        QDateTime after;
        QList<QDateTime> runs;
    } cases[] = {
        {"workdays after the National Day week",
         entryOf(u"工作日", u"****-**-**", u"星期**", u"09:00"),
         QDateTime(QDate(2026, 9, 30), QTime(9, 0)),
         {QDateTime(QDate(2026, 10, 8), QTime(9, 0)), QDateTime(QDate(2026, 10, 9), QTime(9, 0)),
          QDateTime(QDate(2026, 10, 10), QTime(9, 0)), QDateTime(QDate(2026, 10, 12), QTime(9, 0)),
          QDateTime(QDate(2026, 10, 13), QTime(9, 0))}},
        {"month ends through a leap February",
         entryOf(u"每月", u"****-**-末", u"星期**", u"18:00"),
         QDateTime(QDate(2027, 12, 31), QTime(18, 0)),
         {QDateTime(QDate(2028, 1, 31), QTime(18, 0)), QDateTime(QDate(2028, 2, 29), QTime(18, 0)),
          QDateTime(QDate(2028, 3, 31), QTime(18, 0)), QDateTime(QDate(2028, 4, 30), QTime(18, 0)),
          QDateTime(QDate(2028, 5, 31), QTime(18, 0))}},
        {"today's minute still to come",
         entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;余2次"),
         QDateTime(QDate(2026, 12, 17), QTime(8, 59)),
         {QDateTime(QDate(2026, 12, 17), QTime(9, 0)), QDateTime(QDate(2026, 12, 18), QTime(9, 0))}},
        {"once",
         entryOf(u"一次", u"2026-12-24", u"星期**", u"10:00"),
         QDateTime(QDate(2026, 12, 17), QTime(9, 0)),
         {QDateTime(QDate(2026, 12, 24), QTime(10, 0))}},
        {"paused",
         entryOf(u"每天", u"****-**-**", u"星期**", u"09:00;暂停"),
         QDateTime(QDate(2026, 12, 17), QTime(9, 0)),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextRuns(c.entry, c.after, 5, &official()), c.runs);
    }
}

} // namespace

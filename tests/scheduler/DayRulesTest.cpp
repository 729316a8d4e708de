/*
 * Checks the text rules behind the calendar with tables of cases. Next-time and date texts are cut
 * into parts, the texts of a day are built, rows are matched against a chosen day, and date
 * patterns and dates are moved on. The texts with Chinese words are GBK bytes, as in the task
 * rows. No test leaves state for another, so their order does not matter.
 */
#include "SchedFixture.h"

#include "scheduler/DayRules.h"
#include "store/TaskList.h"

namespace {

TaskRow rowOf(const QByteArray& frequency, const QByteArray& nextTimeText)
{
    TaskRow row;
    row.frequency = frequency;
    row.nextTimeText = nextTimeText;
    row.status = Words::statusNotToday(); // the calendar does not look at it
    return row;
}

TEST(DayRules, NextTimeTextSplitsAtItsFirstTwoBlanks)
{
    const QByteArray longTail(300, 'x');
    // A cut at 255, an odd length, leaves half of a two-byte character: the limit counts bytes and
    // ignores character bounds.
    const QByteArray weekWords = gbk(u"星期").repeated(100); // 400 bytes
    // What follows the blanks found is the time, so without a blank the whole text is time. The
    // limit applies to the rest after the first blank: for "d w " and 300 bytes that rest starts
    // with "w ", which uses 2 of the 255 bytes and leaves 253.
    const struct
    {
        const char* name;
        QByteArray text;
        QByteArray date, weekday, time;
    } cases[] = {
        {"monthly", "****-**-15 " + gbk(u"星期**") + " 09:00", "****-**-15", gbk(u"星期**"), "09:00"},
        {"time keeps later blanks", "d w 10:35 extra", "d", "w", "10:35 extra"},
        {"no blank", "2024-05-16", "", "", "2024-05-16"},
        {"one blank", "2024-05-16 10:35", "2024-05-16", "", "10:35"},
        {"empty", "", "", "", ""},
        {"first rest cut to 255 bytes", "d " + longTail, "d", "", longTail.left(255)},
        {"time is what the first cut left", "d w " + longTail, "d", "w", longTail.left(253)},
        {"cut falls inside a character", "d " + weekWords, "d", "", weekWords.left(255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NextTimeParts parts = splitNextTimeText(c.text);
        EXPECT_EQ(parts.dateText, c.date);
        EXPECT_EQ(parts.weekdayText, c.weekday);
        EXPECT_EQ(parts.timeText, c.time);
    }
}

TEST(DayRules, DateTextSplitsIntoYearMonthAndDay)
{
    const QByteArray longTail(300, '9');
    // The day takes what the signs leave: "2024-0516" has no second sign, so its month is empty
    // and its day is "0516".
    const struct
    {
        const char* name;
        QByteArray text;
        QByteArray year, monthDay, month, day;
    } cases[] = {
        {"monthly pattern", "****-**-15", "****", "**-15", "**", "15"},
        {"full date", "2024-05-16", "2024", "05-16", "05", "16"},
        {"short month", "2024-5-16", "2024", "5-16", "5", "16"},
        {"no sign", "20240516", "", "20240516", "", "20240516"},
        {"one sign", "2024-0516", "2024", "0516", "", "0516"},
        {"empty", "", "", "", "", ""},
        {"rest cut to 255 bytes", "y-" + longTail, "y", longTail.left(255), "", longTail.left(255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DateParts parts = splitDateText(c.text);
        EXPECT_EQ(parts.year, c.year);
        EXPECT_EQ(parts.monthDay, c.monthDay);
        EXPECT_EQ(parts.month, c.month);
        EXPECT_EQ(parts.day, c.day);
    }
}

TEST(DayRules, DateTextsOfADay)
{
    // This date is a Sunday, so offset i fits the words array, which starts with Sunday.
    const QDate sunday(2024, 5, 12);
    const char16_t* words[] = {u"星期日", u"星期一", u"星期二", u"星期三", u"星期四", u"星期五", u"星期六"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WeekdayWord(sunday.addDays(i)), gbk(words[i]));
    }
    const QDate day(2024, 3, 5);
    EXPECT_EQ(dateTextOf(day), "2024-03-05");
    EXPECT_EQ(dayTextOf(day), "05");
    EXPECT_EQ(monthDayTextOf(day), "03-05");
    // Seconds are dropped, not rounded.
    EXPECT_EQ(minuteTextOf(QTime(8, 5, 59)), "08:05");
    EXPECT_EQ(minuteTextOf(QTime(23, 59)), "23:59");
}

// Thursday 2024-05-16 selected on the calendar.
TEST(DayRules, CalendarListsTheTasksThatFallOnADay)
{
    const QDate thursday(2024, 5, 16);
    // The date must have the form that belongs to the frequency: a monthly row with "2024-**-16"
    // is refused although its day fits. An unknown frequency is refused even when date and weekday
    // both match.
    const struct
    {
        const char16_t* frequency;
        const char16_t* nextTimeText;
        bool listed;
    } cases[] = {
        {u"一次", u"2024-05-16 星期** 10:35", true},  {u"一次", u"2024-05-17 星期** 10:35", false},
        {u"每天", u"****-**-** 星期** 08:00", true},  {u"每周", u"****-**-** 星期四 08:00", true},
        {u"每周", u"****-**-** 星期** 08:00", false}, {u"每月", u"****-**-16 星期** 08:00", true},
        {u"每月", u"2024-**-16 星期** 08:00", false}, {u"每年", u"****-05-16 星期** 08:00", true},
        {u"每年", u"****-05-17 星期** 08:00", false}, {u"每天", u"2024-05-** 星期** 08:00", false},
        {u"隔天", u"2024-05-16 星期四 08:00", false},
    };
    TaskList list;
    int listed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(fromGbk(gbk(c.frequency) + ' ' + gbk(c.nextTimeText)).toStdString());
        const TaskRow row = rowOf(gbk(c.frequency), gbk(c.nextTimeText));
        EXPECT_EQ(TaskFallsOnDate(row, thursday), c.listed);
        // All rows share one line text, so only the row's fields can decide what is listed.
        list.append("line", row);
        listed += c.listed ? 1 : 0;
    }
    // The one-off row was appended first and must come out first: the result keeps list order.
    const QList<TaskRow> day = tasksOnDate(list, thursday);
    ASSERT_EQ(day.size(), listed);
    EXPECT_EQ(day.first().nextTimeText, gbk(u"2024-05-16 星期** 10:35"));
    EXPECT_TRUE(tasksOnDate(TaskList(), thursday).isEmpty());
}

TEST(DayRules, RollForwardDateOfOddPatterns)
{
    // Without signs the year and month come out empty, so the daily result is the bare signs and
    // stars, "--**" once the two literals are joined. With one sign only the month is missing, and
    // the monthly roll puts stars there anyway.
    const struct
    {
        const char* name;
        const char16_t* frequency;
        QByteArray before, after;
    } cases[] = {
        {"daily without signs", u"每天", "20240516",
         "-"
         "-**"},
        {"monthly with one sign", u"每月", "2024-16", "2024-**-16"},
        {"once is left alone", u"一次", "2024-05-16", "2024-05-16"},
        {"unknown frequency is left alone", u"隔天", "2024-05-16", "2024-05-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rollForwardDate(gbk(c.frequency), c.before), c.after);
    }
}

TEST(DayRules, CalendarDateKeepsItsDayWhereTheMonthHasIt)
{
    // A day the new month lacks becomes that month's last day. A year or month that cannot exist
    // returns the selected date unchanged; QDate has no year 0.
    const struct
    {
        const char* name;
        QDate selected;
        int year, month;
        QDate result;
    } cases[] = {
        {"day kept", QDate(2024, 5, 16), 2030, 2, QDate(2030, 2, 16)},
        {"31st into April", QDate(2024, 5, 31), 2024, 4, QDate(2024, 4, 30)},
        {"29 February into a common year", QDate(2024, 2, 29), 2025, 2, QDate(2025, 2, 28)},
        {"month 13 refused", QDate(2024, 5, 16), 2024, 13, QDate(2024, 5, 16)},
        {"month 0 refused", QDate(2024, 5, 16), 2024, 0, QDate(2024, 5, 16)},
        {"year 0 refused", QDate(2024, 5, 16), 0, 5, QDate(2024, 5, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withYearMonth(c.selected, c.year, c.month), c.result);
    }
}

} // namespace

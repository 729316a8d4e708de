/*
 * Checks how a task's stored frequency and next-time text are turned into the wording a person
 * reads. A table pairs each stored form with its expected wording, and a single test encodes the
 * two inputs as GBK, passes them to readableTime and compares the result. Some rows expect a
 * rewritten sentence; the others expect the next-time text back unchanged, without the frequency.
 */
#include "scheduler/ReadableTime.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace {

// The texts are UTF-16 literals so that the table stays readable; the test does the encoding.
struct ReadableRow
{
    const char* name;
    const char16_t* frequency;
    // Date, weekday and time separated by single blanks; further rules follow the time, each after
    // a semicolon.
    const char16_t* nextTimeText;
    // Equal to nextTimeText where the row cannot be put into words.
    const char16_t* shown;
};

// Stored order and padding need not survive: day 01 reads as 1, and a pause stored before a skip
// is told last, in brackets. With an interval, the date is told as the day counting starts from,
// so 2026-12-17 with 隔3天 becomes "自 2026-12-17 起每 3 天".
const ReadableRow readableRows[] = {
    {"once", u"一次", u"2026-12-17 星期** 15:02", u"2026-12-17 15:02"},
    {"daily", u"每天", u"****-**-** 星期** 15:02", u"每天 15:02"},
    {"weekly on Thursday", u"每周", u"****-**-** 星期四 15:02", u"每周四 15:02"},
    {"weekly on Sunday", u"每周", u"****-**-** 星期日 00:00", u"每周日 00:00"},
    {"monthly", u"每月", u"****-**-17 星期** 15:02", u"每月 17 日 15:02"},
    {"monthly on the first", u"每月", u"****-**-01 星期** 23:59", u"每月 1 日 23:59"},
    {"yearly", u"每年", u"****-12-17 星期** 15:02", u"每年 12-17 15:02"},
    // Rows that older versions wrote with odd values are shown as stored.
    {"weekday typed as a digit", u"每周", u"****-**-** 星期3 15:02", u"****-**-** 星期3 15:02"},
    {"weekly without a weekday", u"每周", u"****-**-** 星期** 15:02", u"****-**-** 星期** 15:02"},
    {"hour 25", u"每天", u"****-**-** 星期** 25:99", u"****-**-** 星期** 25:99"},
    {"empty time", u"每天", u"****-**-** 星期** :", u"****-**-** 星期** :"},
    {"frequency typed as a digit", u"3", u"2026-12-17 星期** 15:02", u"2026-12-17 星期** 15:02"},
    {"one-off with a wildcard", u"一次", u"****-07-** 星期** 10:35", u"****-07-** 星期** 10:35"},
    {"one-off with a two-digit year", u"一次", u"24-07-05 星期** 10:35", u"24-07-05 星期** 10:35"},
    {"monthly on day 32", u"每月", u"****-**-32 星期** 08:00", u"****-**-32 星期** 08:00"},
    {"yearly without a month", u"每年", u"****-**-17 星期** 08:00", u"****-**-17 星期** 08:00"},
    {"no blanks at all", u"每天", u"garbage", u"garbage"},
    {"workdays", u"工作日", u"****-**-** 星期** 09:00", u"每个工作日 09:00"},
    {"several weekdays", u"每周", u"****-**-** 星期一三五 09:00", u"每周一、三、五 09:00"},
    {"month end", u"每月", u"****-**-末 星期** 18:00", u"每月最后一天 18:00"},
    {"last Friday", u"每月", u"****-**-末 星期五 18:00", u"每月最后一个星期五 18:00"},
    {"second Monday", u"每月", u"****-**-第2 星期一 09:00", u"每月第 2 个星期一 09:00"},
    {"every 3 days", u"每天", u"2026-12-17 星期** 07:30;隔3天", u"自 2026-12-17 起每 3 天 07:30"},
    {"every 2 weeks", u"每周", u"2026-12-14 星期一三 09:00;隔2周", u"自 2026-12-14 起每 2 周的星期一、三 09:00"},
    {"plain with an end and a count", u"每周", u"****-**-** 星期四 09:00;至2027-06-30;余5次",
     u"每周四 09:00，至 2027-06-30，还剩 5 次"},
    {"paused with a skip", u"工作日", u"****-**-** 星期** 09:00;暂停;跳过2026-12-18",
     u"每个工作日 09:00，跳过 2026-12-18（已暂停）"},
    {"unreadable rule as stored", u"每周", u"****-**-** 星期一八 09:00", u"****-**-** 星期一八 09:00"},
};

} // namespace

TEST(ReadableTimeTest, SaysTheScheduleAsAPersonWouldAndKeepsOddRowsAsStored)
{
    for (const ReadableRow& row : readableRows) {
        // All rows share one expectation, so the trace tells which of them failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readableTime(toGbk(QString::fromUtf16(row.frequency)), toGbk(QString::fromUtf16(row.nextTimeText))),
                  QString::fromUtf16(row.shown));
    }
}

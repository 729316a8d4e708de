#include "scheduler/ReadableTime.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace {

struct ReadableRow
{
    const char* name;
    const char16_t* frequency;
    const char16_t* nextTimeText;
    const char16_t* shown;
};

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
};

} // namespace

TEST(ReadableTimeTest, SaysTheScheduleAsAPersonWouldAndKeepsOddRowsAsStored)
{
    for (const ReadableRow& row : readableRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadableTime(toGbk(QString::fromUtf16(row.frequency)), toGbk(QString::fromUtf16(row.nextTimeText))),
                  QString::fromUtf16(row.shown));
    }
}

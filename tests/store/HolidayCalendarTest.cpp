#include "TestFiles.h"

#include "platform/LineFile.h"
#include "platform/TextCodec.h"
#include "store/HolidayCalendar.h"

#include <gtest/gtest.h>

namespace {

TEST(HolidayCalendar, ReadsDaysOffAndMakeUpDaysAndNamesBadLines)
{
    const QList<QByteArray> lines = {
        gbk(u"; 2026 年"),
        gbk(u"2026-10-01|休"),
        gbk(u"2026-10-10|班   ; 周六上班"),
        "",
        gbk(u"2026-10-1|休"),
        gbk(u"2026-10-02 休"),
        gbk(u"2026-10-03|假"),
        gbk(u"2026-02-30|休"),
        gbk(u"2026-10-01|班"),
        gbk(u"  2026-10-02|休  "),
    };
    HolidayCalendar calendar;
    const QStringList errors = calendar.parse(lines, QStringLiteral("Vorlantisholiday.ini"));
    ASSERT_EQ(errors.size(), 5) << errors.join('\n').toStdString();
    for (const int line : {5, 6, 7, 8, 9})
        EXPECT_TRUE(errors[line == 9 ? 4 : line - 5].contains(QStringLiteral("第 %1 行").arg(line)));
    EXPECT_TRUE(errors[4].contains(QStringLiteral("矛盾")));
    EXPECT_FALSE(calendar.isWorkday(QDate(2026, 10, 1))); // the first line holds
    EXPECT_FALSE(calendar.isWorkday(QDate(2026, 10, 2)));
    EXPECT_TRUE(calendar.isWorkday(QDate(2026, 10, 10)));
    EXPECT_TRUE(calendar.isWorkday(QDate(2026, 10, 9)));
    EXPECT_FALSE(calendar.isWorkday(QDate(2026, 10, 11)));
    EXPECT_TRUE(calendar.coversYear(2026));
    EXPECT_FALSE(calendar.coversYear(2027));
}

TEST(HolidayCalendar, DecemberNoticeWhenNextYearIsMissing)
{
    HolidayCalendar calendar;
    calendar.parse(splitLines(HolidayCalendar::shippedFile()));
    EXPECT_TRUE(calendar.missingYearNotice(QDate(2025, 12, 1)).isEmpty());  // 2026 is there
    EXPECT_TRUE(calendar.missingYearNotice(QDate(2026, 11, 30)).isEmpty()); // not December yet
    const QString notice = calendar.missingYearNotice(QDate(2026, 12, 17));
    EXPECT_TRUE(notice.contains(QStringLiteral("2027"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("周一至周五")));
}

TEST(HolidayCalendar, ShippedFileIsGbkWithCrLfAndCitesItsSources)
{
    const QByteArray bytes = HolidayCalendar::shippedFile();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
    EXPECT_EQ(joinLines(splitLines(bytes)), bytes);
    const QString text = fromGbk(bytes);
    EXPECT_TRUE(text.contains(QStringLiteral("https://m.gmw.cn/2024-11/12/content_1303894933.htm")));
    EXPECT_TRUE(text.contains(QStringLiteral("https://politics.gmw.cn/2025-11/04/content_38391083.htm")));
    HolidayCalendar calendar;
    EXPECT_TRUE(calendar.parse(splitLines(bytes)).isEmpty());
    EXPECT_TRUE(calendar.coversYear(2025));
    EXPECT_TRUE(calendar.coversYear(2026));
}

} // namespace

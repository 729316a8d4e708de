#include "SchedFixture.h"

#include "platform/LineFile.h"
#include "store/HolidayCalendar.h"

namespace {

// The scheduler's own path with the repeat kinds beyond the plain five: the
// official calendar's workdays, ends, and placeholders filled for the day a
// run is for.
class NewKindsTest : public SchedulerTest
{
protected:
    void SetUp() override
    {
        // The National Day week of 2026 and its make-up Saturday, as the
        // official file has them.
        ASSERT_TRUE(
            holidays
                .parse({gbk(u"2026-10-01|休"), gbk(u"2026-10-02|休"), gbk(u"2026-10-05|休"), gbk(u"2026-10-06|休"),
                        gbk(u"2026-10-07|休"), gbk(u"2026-10-03|休"), gbk(u"2026-10-04|休"), gbk(u"2026-10-10|班")})
                .isEmpty());
        scheduler.setHolidays(&holidays);
    }
    QStringList ranOn() const
    {
        QStringList days;
        for (const QByteArray& line : tasks.completed().lines())
            days.append(fromGbk(line));
        return days;
    }

    HolidayCalendar holidays;
};

TEST_F(NewKindsTest, AWorkdayTaskRunsOnTheWorkdaysOfAHolidayWeekOnly)
{
    evaluateWith({gbk(u"****-**-**|星期**|09:00|工作日|提醒|ON|0|日报 {日期}")}, QDate(2026, 9, 28), QTime(8, 0));
    for (QDate day(2026, 9, 28); day <= QDate(2026, 10, 12); day = day.addDays(1)) {
        passAt(QTime(9, 0, 30), day);
        passAt(QTime(9, 1), day);
        scheduler.ShowReminder();
    }
    QStringList shown;
    for (const QString& notice : std::as_const(notices.reminders))
        shown.append(notice.section(QStringLiteral(" / "), 0, 0));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("提醒:日报 2026-09-28"), QStringLiteral("提醒:日报 2026-09-29"),
                                  QStringLiteral("提醒:日报 2026-09-30"), QStringLiteral("提醒:日报 2026-10-08"),
                                  QStringLiteral("提醒:日报 2026-10-09"), QStringLiteral("提醒:日报 2026-10-10"),
                                  QStringLiteral("提醒:日报 2026-10-12")}));
    // The line itself keeps its placeholder and its form.
    EXPECT_EQ(pending().line(0), gbk(u"****-**-**|星期**|09:00|工作日|提醒|ON|0|日报 {日期}"));
    EXPECT_EQ(completed().size(), 7);
}

TEST_F(NewKindsTest, ACountedTaskLeavesTheListAfterItsLastRun)
{
    evaluateWith({gbk(u"****-**-**|星期**|09:00;余2次|每天|提醒|ON|0|A")}, QDate(2026, 12, 17), QTime(8, 0));
    passAt(QTime(9, 0, 30));
    ASSERT_EQ(pending().size(), 1);
    EXPECT_EQ(pending().line(0), gbk(u"****-**-**|星期**|09:00;余1次|每天|提醒|ON|0|A"));
    passAt(QTime(9, 0, 30), QDate(2026, 12, 18));
    EXPECT_EQ(pending().size(), 0);
    passAt(QTime(9, 0, 30), QDate(2026, 12, 19));
    // The completed list keeps each run's line as it was before the run.
    EXPECT_EQ(completed().lines(), (QList<QByteArray>{gbk(u"****-**-**|星期**|09:00;余2次|每天|提醒|ON|0|A"),
                                                      gbk(u"****-**-**|星期**|09:00;余1次|每天|提醒|ON|0|A")}));
    EXPECT_EQ(readBytes(pendingFile()), QByteArray());
}

TEST_F(NewKindsTest, AMissedRunTakenLateSaysTheDayItWasFor)
{
    tasks.WriteTaskBody(0, TaskBody{"a@example.com", "", "", {gbk(u"{昨天} 的工作，{星期} {时间}"), "{x}"}});
    evaluateWith({gbk(u"****-**-**|星期**|18:00|工作日|邮件|ON|0|日报 {日期}")}, QDate(2026, 12, 17), QTime(17, 0));
    passAt(QTime(17, 0, 30));
    tasks.SaveAll(); // the program ends before 18:00 with its last pass saved

    // It starts again the next morning: Thursday's run fell while it was off.
    Scheduler next(tasks, ledger, settings.settings(), clock, prompts, powerOff, host);
    listen(next, notices, host);
    next.setHolidays(&holidays);
    settings.LoadSettings();
    clock.set(QDate(2026, 12, 18), QTime(8, 0));
    next.start();
    clock.set(QDate(2026, 12, 18), QTime(8, 0, 10));
    next.EvaluateToday();
    clock.set(QDate(2026, 12, 18), QTime(8, 0, 40));
    next.CheckDueTasks();
    ASSERT_EQ(host.missed.size(), 1);
    EXPECT_EQ(host.missed[0].times, QList<QDateTime>{QDateTime(QDate(2026, 12, 17), QTime(18, 0))});
    next.runMissed(0);
    ASSERT_EQ(host.sent.size(), 1);
    EXPECT_EQ(fromGbk(host.sent[0].entry.subject), QStringLiteral("日报 2026-12-17"));
    EXPECT_EQ(host.sent[0].body.messageLines, (QList<QByteArray>{gbk(u"2026-12-16 的工作，星期四 18:00"), "{x}"}));
}

} // namespace

/*
 * Compares DueIndex with a plain walk over every day and row, which serves as the expected answer.
 * The fixture holds one list, one holiday calendar and one index; a test first calls watch() with
 * a start, then takes neighbouring spans and compares the texts of the runs. Both sides read the
 * same list and holidays, so a change made between spans must show up in both. The last test
 * checks the lookup of one-off rows in the same way, with its own loop over the rows.
 */
#include "scheduler/DueIndex.h"
#include "TestFiles.h"
#include "ZoneScope.h"

#include "platform/TextCodec.h"
#include "scheduler/DayRules.h"
#include "scheduler/LocalMinutes.h"
#include "scheduler/TaskRule.h"
#include "store/HolidayCalendar.h"
#include "store/TaskList.h"
#include "store/Words.h"

#include <gtest/gtest.h>

namespace {

// Stores the line's bytes together with the row parsed from them, so the two agree.
void add(TaskList& list, const char16_t* line)
{
    const QByteArray bytes = gbk(line);
    list.append(bytes, MakeTaskRow(ParseTaskEntry(bytes), Words::statusWaiting()));
}

// The runs of a span as a walk over every day and every row finds them: what
// the due check did before it had an index.
QStringList walked(const TaskList& list, const QDateTime& from, const QDateTime& last, const HolidayCalendar* holidays)
{
    QList<std::pair<QDateTime, QString>> found;
    for (QDate day = from.date(); day <= last.date(); day = day.addDays(1)) {
        const DayTexts texts(day, holidays);
        for (const TaskRow& row : list.rows()) {
            const QTime minute = ruleMinute(timeTextOf(row.nextTimeText));
            if (!minute.isValid())
                continue;
            // The moment, not the row's minute, is compared with the span, because 02:30 does not
            // exist on the spring change day and occurs twice on the autumn one. Both ends of the
            // span belong to it.
            const QDateTime at = dueMoment(day, minute);
            if (at < from || at > last || !fitsDay(row.frequency, row.nextTimeText, texts))
                continue;
            found.append({at, fromGbk(row.caption)});
        }
    }
    // Runs of the same moment must stay in list order, which is the order they were found in; an
    // unstable sort could swap two 09:00 rows and fail the comparison at random.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList runs;
    for (const auto& [at, caption] : std::as_const(found))
        runs.append(at.toString(Qt::ISODate) + QLatin1Char(' ') + caption);
    return runs;
}

QStringList taken(DueIndex& index, const QDateTime& from, const QDateTime& last)
{
    QStringList runs;
    for (const DueIndex::Due& due : index.take(from, last))
        runs.append(due.at.toString(Qt::ISODate) + QLatin1Char(' ') + fromGbk(due.row.caption));
    return runs;
}

// Every kind, and the forms that never run, at minutes that meet the
// daylight-saving changes of Europe/Berlin (29 March and 25 October 2026,
// 02:00 to 03:00).
const char16_t* const Rows[] = {
    u"****-**-**|星期**|09:00|每天|提醒|ON|1|daily",
    u"****-**-**|星期**|02:30|每天|提醒|ON|2|daily in the changed hour",
    u"****-**-**|星期**|00:00|每天|邮件|ON|3|daily at midnight",
    u"****-**-**|星期三|10:15|每周|提醒|ON|4|weekly",
    u"****-**-**|星期日|02:00|每周|提醒|ON|5|weekly on the change",
    u"****-**-**|星期**|10:15|每周|提醒|ON|6|weekly without a day",
    u"****-**-31|星期**|08:00|每月|提醒|ON|7|monthly on the 31st",
    u"2026-**-29|星期**|09:00|每月|提醒|ON|8|monthly on the 29th",
    u"****-02-29|星期**|07:00|每年|提醒|ON|9|yearly on 29 February",
    u"****-03-29|星期**|02:30|每年|提醒|ON|10|yearly in the gap",
    u"2026-03-28|星期六|23:59|一次|提醒|ON|11|one-off before the change",
    u"2025-01-01|星期三|10:00|一次|提醒|ON|12|one-off long past",
    u"2026-10-25|星期日|02:15|一次|提醒|ON|13|one-off in the repeated hour",
    u"2026-3-30|星期**|10:00|一次|提醒|ON|14|one-off of a bad date",
    u"****-**-**|星期**|09:00|工作日|提醒|ON|15|workday",
    u"2026-03-20|星期**|06:00;隔3天|每天|提醒|ON|16|every third day",
    u"****-**-第2|星期一|12:00|每月|提醒|ON|17|second Monday",
    u"****-**-末|星期**|18:00|每月|提醒|ON|18|month end",
    u"****-**-**|星期**|09:00;暂停|每天|提醒|ON|19|paused",
    u"****-**-**|星期**|09:30;至2026-03-30|每天|提醒|ON|20|ends",
    u"****-**-**|星期**|09:45;跳过2026-03-29|每天|提醒|ON|21|skips one day",
    u"****-**-**|星期**|11:11|每两天|提醒|ON|22|unknown frequency",
    u"****-**-**|星期**|9:00|每天|提醒|ON|23|bad minute",
    u"****-**-**|星期**|09:00|每天|提醒|ON|x|no number",
    u"****-**-**|星期一二四|07:30|每周|提醒|ON|24|several weekdays",
    u"2026-03-16|星期一|08:15;隔2周|每周|提醒|ON|25|every second week",
    u"****-**-**|星期**|02:30|每天|提醒|ON|26|second daily in the changed hour",
};

class DueIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Positions in Rows become row numbers in the list, and the change test addresses rows by
        // these numbers.
        for (const char16_t* row : Rows)
            add(list, row);
        // A workday week with a holiday and a make-up Saturday.
        ASSERT_TRUE(holidays.parse({gbk(u"2026-03-27|休"), gbk(u"2026-03-28|班"), gbk(u"2026-10-26|休")}).isEmpty());
    }

    // Passes from `start` to `end` in steps of `stepMinutes`, each compared
    // with the walk.
    void passes(const QDateTime& start, const QDateTime& end, int stepMinutes)
    {
        // Both ends are included, so a span of 13 minutes starting at 08:00 ends at 08:12 and the
        // next starts at 08:13: no minute is skipped or taken twice. A remainder shorter than a
        // step is not checked. addSecs counts elapsed time, which carries the passes through both
        // clock changes. A failed ASSERT leaves only this helper; the calling test goes on.
        QDateTime from = start;
        for (QDateTime last = start.addSecs(60 * (stepMinutes - 1)); last <= end;
             last = last.addSecs(60 * stepMinutes)) {
            SCOPED_TRACE(last.toString(Qt::ISODate).toStdString());
            ASSERT_EQ(taken(index, from, last), walked(list, from, last, &holidays));
            from = last.addSecs(60);
        }
    }

    // Members are built in this order and destroyed in reverse: the zone is set up before the
    // others, and the index goes before the list and holidays it was given.
    ZoneScope zone{"Europe/Berlin"};
    TaskList list;
    HolidayCalendar holidays;
    DueIndex index;
};

TEST_F(DueIndexTest, GivesTheRunsOfTheWalkOverEveryDayAndRow)
{
    struct Case
    {
        const char* name;
        QDateTime start;
        QDateTime end;
        int stepMinutes;
    };
    // The leap-year case is the one that reaches a 29 February. The 7 minutes added to six days
    // shift where each span begins: the first runs from 1 January 00:00 to 7 January 00:06, the
    // next starts at 00:07.
    const Case cases[] = {
        {"spring change, every minute", QDateTime(QDate(2026, 3, 26), QTime(0, 0)),
         QDateTime(QDate(2026, 3, 31), QTime(0, 0)), 1},
        {"autumn change, every minute", QDateTime(QDate(2026, 10, 24), QTime(0, 0)),
         QDateTime(QDate(2026, 10, 27), QTime(0, 0)), 1},
        {"a leap year, a pass every 7 hours", QDateTime(QDate(2027, 12, 30), QTime(0, 0)),
         QDateTime(QDate(2028, 12, 31), QTime(0, 0)), 7 * 60},
        {"spans of six days", QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QDateTime(QDate(2027, 1, 1), QTime(0, 0)),
         6 * 24 * 60 + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case starts in 2026, after one that ended in 2028, so each case needs a new
        // watch() from its own start.
        index.watch(list, c.start, &holidays);
        passes(c.start, c.end, c.stepMinutes);
    }
}

TEST_F(DueIndexTest, FollowsEveryChangeOfTheList)
{
    const QDateTime start(QDate(2026, 3, 27), QTime(8, 0));
    index.watch(list, start, &holidays);
    struct Change
    {
        const char* name;
        std::function<void()> make;
    };
    // The changes build on each other, so their order matters. Row 14 is still "workday" when it
    // is removed; after the insert at 1, row 2 is "daily in the changed hour", which moves from
    // 02:30 to 09:00. The inserted 09:00 row must run ahead of "added", which sits at the end of
    // the list.
    const Change changes[] = {
        {"appended", [&] { add(list, u"****-**-**|星期**|09:00|每天|提醒|ON|40|added"); }},
        {"edited to another minute",
         [&] {
             const QByteArray line = gbk(u"****-**-**|星期**|09:05|每天|提醒|ON|1|daily");
             list.replace(0, line, MakeTaskRow(ParseTaskEntry(line), Words::statusWaiting()));
         }},
        {"edited to the same line", [&] { list.replace(3, list.line(3), list.row(3)); }},
        {"removed", [&] { list.removeAt(14); }},
        {"put back in the middle",
         [&] {
             const QByteArray line = gbk(u"****-**-**|星期**|09:00|每天|提醒|ON|41|put back");
             list.insert(1, line, MakeTaskRow(ParseTaskEntry(line), Words::statusWaiting()));
         }},
        {"time text of a row", [&] { list.setNextTimeText(2, "****-**-** " + gbk(u"星期**") + " 09:00"); }},
        {"every row read anew",
         [&] {
             QList<QByteArray> lines = list.lines();
             QList<TaskRow> rows = list.rows();
             lines.removeFirst();
             rows.removeFirst();
             list.reset(lines, rows);
         }},
        {"holidays read anew",
         [&] {
             ASSERT_TRUE(holidays.parse({gbk(u"2026-03-30|休")}).isEmpty());
             // Changes to the list reach the index without a call from the test, but new holidays
             // do not pass through the list, so the index is told to rebuild.
             index.rebuild(&holidays);
         }},
        {"cleared", [&] { list.clear(); }},
    };
    QDateTime from = start;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        // A day of passes after each change, one every 13 minutes.
        const QDateTime end = from.addDays(1);
        passes(from, end, 13);
        // Steps of 13 minutes do not fill a day: in the first round the last span ends after 12 +
        // 109 * 13 = 1429 of 1440 minutes. The next round therefore goes on from the index's
        // floor, not from `end`.
        from = index.floor();
    }
}

// The second round begins at 20:00 on 26 March, before even the start given to watch(), and runs
// on across the spring change. Nothing resets the index in between.
TEST_F(DueIndexTest, AClockSetBackLooksAtTheSpanAgain)
{
    const QDateTime start(QDate(2026, 3, 27), QTime(8, 0));
    index.watch(list, start, &holidays);
    passes(start, start.addDays(1), 30);
    // Back by a day and a half, then on again.
    passes(start.addSecs(-12 * 3600), start.addDays(2), 45);
}

TEST_F(DueIndexTest, ListsTheOneOffRowsBeforeAMoment)
{
    index.watch(list, QDateTime(QDate(2026, 3, 28), QTime(0, 0)), &holidays);
    // An invalid QTime with a valid date means midnight. The last moment, 03:00, lies after both
    // passes of the repeated hour, so the 02:15 row counts either way.
    for (const QDateTime& before : {QDateTime(QDate(2026, 3, 29), QTime(0, 0)), QDateTime(QDate(2025, 6, 1), QTime()),
                                    QDateTime(QDate(2026, 10, 25), QTime(3, 0))}) {
        SCOPED_TRACE(before.toString(Qt::ISODate).toStdString());
        QStringList expected;
        for (const TaskRow& row : list.rows()) {
            // The format wants two digits for the month, so "2026-3-30" gives no valid date and
            // that row is left out.
            const QDate date = QDate::fromString(QString::fromLatin1(splitNextTimeText(row.nextTimeText).dateText),
                                                 QStringLiteral("yyyy-MM-dd"));
            const QTime minute = ruleMinute(timeTextOf(row.nextTimeText));
            if (row.frequency == Words::once() && row.numberValid && date.isValid() && minute.isValid() &&
                dueMoment(date, minute) < before)
                expected.append(fromGbk(row.caption));
        }
        QStringList got;
        // The null start sets no lower bound, so the row from 2025 is expected although watch()
        // began in 2026. `before` itself is excluded, and the rows come in list order, not by
        // time: "one-off before the change" precedes "one-off long past".
        for (const DueIndex::Due& due : index.oneOffsIn(QDateTime(), before))
            got.append(fromGbk(due.row.caption));
        EXPECT_EQ(got, expected);
    }
}

} // namespace

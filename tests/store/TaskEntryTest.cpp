#include "TestFiles.h"

#include "platform/TextCodec.h"
#include "store/TaskEntry.h"

#include <gtest/gtest.h>

namespace {

TEST(TaskEntry, ParsesLinesFieldByField)
{
    struct Row
    {
        const char* name;
        QByteArray line;
        QByteArray date, weekday, time, frequency, action, flag;
        int number;
        bool valid;
        QByteArray subject;
    };
    const QByteArray longRest = QByteArray(300, 'x');
    const Row rows[] = {
        {.name = "plain",
         .line = gbk(u"2010-07-04|星期**|10:35|一次|邮件|ON|12|会议"),
         .date = "2010-07-04",
         .weekday = gbk(u"星期**"),
         .time = "10:35",
         .frequency = gbk(u"一次"),
         .action = gbk(u"邮件"),
         .flag = "ON",
         .number = 12,
         .valid = true,
         .subject = gbk(u"会议")},
        {.name = "bar in subject",
         .line = "a|b|c|d|e|OFF|3|x|y|z",
         .date = "a",
         .weekday = "b",
         .time = "c",
         .frequency = "d",
         .action = "e",
         .flag = "OFF",
         .number = 3,
         .valid = true,
         .subject = "x|y|z"},
        {.name = "empty subject",
         .line = "a|b|c|d|e|ON|0|",
         .date = "a",
         .weekday = "b",
         .time = "c",
         .frequency = "d",
         .action = "e",
         .flag = "ON",
         .number = 0,
         .valid = true,
         .subject = ""},
        {.name = "number not decimal",
         .line = "a|b|c|d|e|ON|x7|s",
         .date = "a",
         .weekday = "b",
         .time = "c",
         .frequency = "d",
         .action = "e",
         .flag = "ON",
         .number = -1,
         .valid = false,
         .subject = "s"},
        {.name = "blank line",
         .line = "",
         .date = "",
         .weekday = "",
         .time = "",
         .frequency = "",
         .action = "",
         .flag = "",
         .number = -1,
         .valid = false,
         .subject = ""},
        // Without its bars a line reads as empty fields and keeps its text as the subject.
        {.name = "no bars",
         .line = "hello",
         .date = "",
         .weekday = "",
         .time = "",
         .frequency = "",
         .action = "",
         .flag = "",
         .number = -1,
         .valid = false,
         .subject = "hello"},
        // Everything behind the first bar is cut to 255 bytes: the subject loses the rest.
        {.name = "long subject",
         .line = "d|w|t|f|a|ON|1|" + longRest,
         .date = "d",
         .weekday = "w",
         .time = "t",
         .frequency = "f",
         .action = "a",
         .flag = "ON",
         .number = 1,
         .valid = true,
         .subject = QByteArray(255 - 13, 'x')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TaskEntry e = ParseTaskEntry(row.line);
        EXPECT_EQ(e.dateText, row.date);
        EXPECT_EQ(e.weekdayText, row.weekday);
        EXPECT_EQ(e.timeText, row.time);
        EXPECT_EQ(e.frequency, row.frequency);
        EXPECT_EQ(e.action, row.action);
        EXPECT_EQ(e.shutdownFlag, row.flag);
        EXPECT_EQ(e.numberValid, row.valid);
        if (row.valid) {
            EXPECT_EQ(e.taskNumber, row.number);
        }
        EXPECT_EQ(e.subject, row.subject);
    }
}

TEST(TaskEntry, CutCountsGbkBytesAndMayFallInsideACharacter)
{
    // Behind the first bar, "星期**|08:00|d|a|ON|" is 20 bytes; then the number and its bar.
    const QByteArray subject = gbk(u"长").repeated(130);
    const TaskEntry whole = ParseTaskEntry("****-**-**|" + gbk(u"星期**") + "|08:00|d|a|ON|10|" + subject);
    EXPECT_EQ(whole.subject, gbk(u"长").repeated(116));
    const TaskEntry split = ParseTaskEntry("****-**-**|" + gbk(u"星期**") + "|08:00|d|a|ON|9|" + subject);
    EXPECT_EQ(split.subject, gbk(u"长").repeated(116) + gbk(u"长").left(1));
}

TEST(TaskEntry, FormatJoinsFieldsAndRowShowsNextTime)
{
    TaskEntry e;
    e.dateText = "****-**-15";
    e.weekdayText = gbk(u"星期**");
    e.timeText = "09:00";
    e.frequency = gbk(u"每月");
    e.action = gbk(u"提醒");
    e.shutdownFlag = "ON";
    e.taskNumber = 17;
    e.subject = "a|b";
    const QByteArray line = FormatTaskEntry(e);
    EXPECT_EQ(line, "****-**-15|" + gbk(u"星期**") + "|09:00|" + gbk(u"每月") + "|" + gbk(u"提醒") + "|ON|17|a|b");
    const TaskRow row = MakeTaskRow(ParseTaskEntry(line), gbk(u"等待执行"));
    EXPECT_EQ(row.caption, "a|b");
    EXPECT_EQ(row.nextTimeText, "****-**-15 " + gbk(u"星期**") + " 09:00");
    EXPECT_EQ(row.taskNumber, 17);
}

} // namespace

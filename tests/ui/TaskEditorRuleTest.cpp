#include "TaskEditorFixture.h"

#include "platform/LineFile.h"
#include "scheduler/TaskRule.h"
#include "store/HolidayCalendar.h"

namespace {

// Every kind opens in the editor and is saved back with the same bytes, the
// plain five included.
TEST_F(TaskEditorTest, EveryKindOpensAndSavesBackUnchanged)
{
    const char16_t* lines[] = {
        u"2024-07-04|星期**|10:35|一次|邮件|ON|0|A",
        u"****-**-**|星期**|08:00|每天|提醒|ON|1|B",
        u"****-**-**|星期四|08:00|每周|提醒|ON|2|C",
        u"****-**-15|星期**|09:00|每月|提醒|ON|3|D",
        u"****-02-29|星期**|09:00|每年|提醒|ON|4|E",
        u"****-**-**|星期**|09:00|工作日|邮件|ON|5|日报 {日期}",
        u"****-**-**|星期一三五|09:00|每周|提醒|ON|6|F",
        u"****-**-末|星期**|18:00|每月|提醒|ON|7|G",
        u"****-**-末|星期五|18:00|每月|提醒|ON|8|H",
        u"****-**-第2|星期一|09:00|每月|提醒|ON|9|I",
        u"2026-12-17|星期**|07:30;隔3天|每天|提醒|ON|10|J",
        u"2026-12-14|星期一三|09:00;隔2周|每周|提醒|ON|11|K",
        u"****-**-**|星期**|09:00;至2027-06-30;余5次;暂停;跳过2026-12-18|工作日|提醒|ON|12|L",
        u"****-**-15|星期**|09:00;余3次|每月|提醒|ON|13|M",
    };
    QByteArray file;
    for (const char16_t* line : lines)
        file += gbk(line) + "\r\n";
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), file);
    load();
    for (qsizetype i = 0; i < tasks.pending().size(); ++i) {
        const QByteArray before = tasks.pending().line(i);
        SCOPED_TRACE(fromGbk(before).toStdString());
        openEdit(i);
        pressEdit();
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        prompts.errors.clear();
        EXPECT_EQ(tasks.pending().line(i), before);
    }
    // Saved and loaded again: the file holds the same lines.
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), file);
}

TEST_F(TaskEditorTest, TypedRulesBecomeTheirLines)
{
    const struct
    {
        const char* name;
        const char16_t* frequency;
        QList<std::pair<const char*, const char16_t*>> fields;
        const char16_t* line;
    } cases[] = {
        {"several weekdays with a count",
         u"每周",
         {{"Edit_zhou", u"一三五"}, {"EditTimes", u"3"}},
         u"****-**-**|星期一三五|09:00;余3次|每周|提醒|ON|0|T"},
        {"month end until a date",
         u"每月",
         {{"Edit_ri", u"末"}, {"EditUntil", u"2027-12-31"}},
         u"****-**-末|星期**|09:00;至2027-12-31|每月|提醒|ON|1|T"},
        {"first Monday",
         u"每月",
         {{"Edit_ri", u"第1"}, {"Edit_zhou", u"一"}},
         u"****-**-第1|星期一|09:00|每月|提醒|ON|2|T"},
        {"every 3 days from a date",
         u"每天",
         {{"EditEvery", u"3"}, {"Edit_nian", u"2024"}, {"Edit_yue", u"5"}, {"Edit_ri", u"20"}},
         u"2024-05-20|星期**|09:00;隔3天|每天|提醒|ON|3|T"},
        {"workdays", u"工作日", {}, u"****-**-**|星期**|09:00|工作日|提醒|ON|4|T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openNew();
        chooseReminder();
        chooseFrequency(QString::fromUtf16(c.frequency));
        retype("Edit_shi", QStringLiteral("9"));
        retype("Edit_fen", QStringLiteral("0"));
        for (const auto& [name, text] : c.fields)
            retype(name, QString::fromUtf16(text));
        retype("Edit5", QStringLiteral("T"));
        pressAdd();
        ASSERT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(fromGbk(tasks.pending().lines().last()), QString::fromUtf16(c.line));
    }
}

TEST_F(TaskEditorTest, ShowsTheNextFiveRunsAsTheUserEdits)
{
    HolidayCalendar holidays;
    ASSERT_TRUE(holidays.parse({gbk(u"2024-05-20|休"), gbk(u"2024-05-25|班")}).isEmpty());
    editor->setRunPreview(
        [&](const TaskEntry& entry, const QDateTime& after) { return nextRuns(entry, after, 5, &holidays); });
    // Thursday 2024-05-16 09:07.
    openNew();
    chooseFrequency(QStringLiteral("工作日"));
    retype("Edit_shi", QStringLiteral("9"));
    retype("Edit_fen", QStringLiteral("0"));
    EXPECT_EQ(editor->previewText(), QStringLiteral("接下来的执行时间：2024-05-17 09:00 周五；2024-05-21 09:00 周二；"
                                                    "2024-05-22 09:00 周三；2024-05-23 09:00 周四；"
                                                    "2024-05-24 09:00 周五"));
    retype("Edit_shi", QStringLiteral("10"));
    EXPECT_TRUE(editor->previewText().startsWith(QStringLiteral("接下来的执行时间：2024-05-16 10:00 周四；")))
        << editor->previewText().toStdString();
    retype("EditTimes", QStringLiteral("1"));
    EXPECT_EQ(editor->previewText(), QStringLiteral("接下来的执行时间：2024-05-16 10:00 周四"));
    retype("Edit_shi", QStringLiteral("25"));
    EXPECT_TRUE(editor->previewText().contains(QStringLiteral("“时”"))) << editor->previewText().toStdString();
}

} // namespace

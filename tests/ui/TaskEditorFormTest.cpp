#include "TaskEditorFixture.h"

#include "dialogs/TaskForm.h"
#include "store/Words.h"

namespace {

struct NormalisationRow
{
    const char* name;
    const char16_t* frequency; // chosen first: it empties the fields it does not use
    const char16_t* year;
    const char16_t* month;
    const char16_t* day;
    const char16_t* weekday;
    const char16_t* hour;
    const char16_t* minute;
    const char16_t* dateText;
    const char16_t* weekdayText;
    const char* timeText;
};

const NormalisationRow normalisationRows[] = {
    {"single digits get a zero", u"一次", u"2024", u"7", u"5", u"", u"8", u"5", u"2024-07-05", u"星期**", "08:05"},
    {"blanks around are trimmed", u"一次", u" 2024 ", u" 7 ", u"\t5 ", u"", u" 8", u"5 ", u"2024-07-05", u"星期**", "08:05"},
    {"longer texts stay", u"一次", u"24", u"007", u"123", u"", u"123", u"0005", u"24-007-123", u"星期**", "123:0005"},
    {"empty date parts are wildcards", u"一次", u"", u"07", u"", u"", u"10", u"35", u"****-07-**", u"星期**", "10:35"},
    {"empty hour", u"一次", u"2024", u"07", u"04", u"", u"", u"5", u"2024-07-04", u"星期**", ":05"},
    {"empty hour and minute", u"一次", u"2024", u"07", u"04", u"", u"", u"", u"2024-07-04", u"星期**", ":"},
    {"daily", u"每天", u"", u"", u"", u"", u"6", u"30", u"****-**-**", u"星期**", "06:30"},
    {"weekly on Wednesday", u"每周", u"", u"", u"", u"三", u"21", u"00", u"****-**-**", u"星期三", "21:00"},
    {"weekly without a weekday", u"每周", u"", u"", u"", u"", u"21", u"00", u"****-**-**", u"星期**", "21:00"},
    {"monthly on the first", u"每月", u"", u"", u"1", u"", u"09", u"00", u"****-**-01", u"星期**", "09:00"},
    {"yearly on 29 February", u"每年", u"", u"2", u"29", u"", u"7", u"15", u"****-02-29", u"星期**", "07:15"},
    {"a letter is padded like a digit", u"一次", u"2024", u"x", u"01", u"", u"12", u"00", u"2024-0x-01", u"星期**", "12:00"},
};

} // namespace

// Each row is typed into a fresh opening and saved with "新增".
TEST_F(TaskEditorTest, NormalisesTheScheduleFieldsItSaves)
{
    int expectedNumber = 0;
    for (const NormalisationRow& row : normalisationRows) {
        SCOPED_TRACE(row.name);
        openNew();
        chooseFrequency(QString::fromUtf16(row.frequency));
        const std::pair<const char*, const char16_t*> fields[] = {{"Edit_nian", row.year}, {"Edit_yue", row.month},
                                                                  {"Edit_ri", row.day},    {"Edit_zhou", row.weekday},
                                                                  {"Edit_shi", row.hour},  {"Edit_fen", row.minute}};
        for (const auto& [name, text] : fields) {
            // The frequency has emptied and disabled the fields it does not use.
            if (edit(name)->isEnabled())
                edit(name)->setText(QString::fromUtf16(text));
            else
                EXPECT_TRUE(edit(name)->text().isEmpty() && QString::fromUtf16(text).isEmpty()) << name;
        }
        retype("Edit5", QStringLiteral("主题"));
        pressAdd();

        ASSERT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join(u'\n').toStdString();
        EXPECT_FALSE(editor->isVisible());
        ASSERT_EQ(tasks.pending().size(), expectedNumber + 1);
        const TaskEntry saved = ParseTaskEntry(tasks.pending().line(expectedNumber));
        EXPECT_EQ(saved.dateText, gbk(row.dateText));
        EXPECT_EQ(saved.weekdayText, gbk(row.weekdayText));
        EXPECT_EQ(saved.timeText, QByteArray(row.timeText));
        EXPECT_EQ(saved.frequency, gbk(row.frequency));
        EXPECT_EQ(saved.taskNumber, expectedNumber);
        EXPECT_EQ(saved.subject, gbk(u"主题"));
        // The trimmed texts are written back into the fields, not filled up.
        EXPECT_EQ(edit("Edit_yue")->text(), QString::fromUtf16(row.month).trimmed());
        ++expectedNumber;
    }
}

TEST_F(TaskEditorTest, SavesTheWholeTaskAsTyped)
{
    openNew();
    retype("Edit3", QStringLiteral(" a@example.org;b@example.org "));
    retype("Edit4", QStringLiteral("c@example.org"));
    retype("Edit5", QStringLiteral("周报|第一期"));
    memo()->setPlainText(QStringLiteral("第一行\n\n第三行"));
    chosenFile = QStringLiteral("/tmp/报告.txt");
    press("SpeedButton1");
    QTest::mouseClick(powerOffBox(), Qt::LeftButton);
    pressAdd();

    ASSERT_TRUE(prompts.errors.isEmpty());
    const TaskEntry saved = ParseTaskEntry(tasks.pending().line(0));
    EXPECT_EQ(saved.dateText, "2024-05-16");
    EXPECT_EQ(saved.timeText, "09:07");
    EXPECT_EQ(saved.action, Words::actionMail());
    EXPECT_EQ(saved.shutdownFlag, "OFF");
    EXPECT_EQ(saved.subject, gbk(u"周报|第一期"));
    EXPECT_EQ(readBytes(path(QStringLiteral("Task0.ini"))),
              gbk(u" a@example.org;b@example.org \r\nc@example.org\r\n/tmp/报告.txt\r\n第一行\r\n\r\n第三行\r\n"));
    EXPECT_EQ(settings.settings().taskco, 1);
}

namespace {

struct RefusalRow
{
    const char* name;
    const char16_t* frequency;
    const char* field;
    const char16_t* text;
    const char16_t* label; // the field the error box names
};

// "亅" is a character whose second GBK byte is the byte of "|".
const RefusalRow refusalRows[] = {
    {"bar in the year", u"一次", "Edit_nian", u"20|24", u"“年”"},
    {"bar in the month", u"一次", "Edit_yue", u"0|", u"“月”"},
    {"bar in the day", u"一次", "Edit_ri", u"|", u"“日”"},
    {"bar in the weekday", u"每周", "Edit_zhou", u"三|", u"“周”"},
    {"character holding a bar byte", u"每周", "Edit_zhou", u"亅", u"“周”"},
    {"bar in the hour", u"一次", "Edit_shi", u"1|", u"“时”"},
    {"bar in the minute", u"一次", "Edit_fen", u"|5", u"“分”"},
    {"blank inside the year", u"一次", "Edit_nian", u"20 24", u"“年”"},
    {"blank inside the month", u"一次", "Edit_yue", u" 0 7 ", u"“月”"},
    {"ideographic blank inside the day", u"一次", "Edit_ri", u"0\u30001", u"“日”"},
    {"blank inside the weekday", u"每周", "Edit_zhou", u"星 三", u"“周”"},
};

} // namespace

TEST_F(TaskEditorTest, RefusesScheduleTextsThatWouldShiftTheLine)
{
    for (const RefusalRow& row : refusalRows) {
        SCOPED_TRACE(row.name);
        prompts.errors.clear();
        openNew();
        chooseFrequency(QString::fromUtf16(row.frequency));
        edit(row.field)->setText(QString::fromUtf16(row.text));
        pressAdd();

        ASSERT_EQ(prompts.errors.size(), 1);
        EXPECT_TRUE(prompts.errors.first().contains(QString::fromUtf16(row.label))) << prompts.errors.first().toStdString();
        EXPECT_TRUE(editor->isVisible());
        EXPECT_TRUE(tasks.pending().isEmpty());
        EXPECT_EQ(files.writes, 0);
        editor->hide();
    }
}

TEST_F(TaskEditorTest, RefusesABarInTheFrequencyAlsoWhenEditing)
{
    tasks.AddTask(entry(u"****-**-**", u"星期**", "08:00", u"每天", u"提醒", "ON", u"早会"), {});
    const QByteArray before = tasks.pending().line(0);
    const int writes = files.writes;
    openEdit(0);
    frequencyBox()->setCurrentText(QStringLiteral("每|天"));
    pressEdit();

    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors.first().contains(QStringLiteral("“循环”")));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(tasks.pending().line(0), before);
    EXPECT_EQ(files.writes, writes);
}

TEST_F(TaskEditorTest, KeepsTheSubjectWithinTheRoomOfTheLine)
{
    // A daily reminder with number 0: behind the first "|" the other fields
    // take "星期**|08:00|每天|提醒|ON|0|", 28 bytes, which leaves 227.
    const int room = 227;
    const QString fits = QString(room - 1, QLatin1Char('a')) + QStringLiteral("b");
    const QString tooLong = fits + QStringLiteral("c");
    for (const QString& subject : {tooLong, fits}) {
        openNew();
        chooseReminder();
        chooseFrequency(QStringLiteral("每天"));
        edit("Edit_shi")->setText(QStringLiteral("08"));
        edit("Edit_fen")->setText(QStringLiteral("00"));
        edit("Edit5")->setText(subject);
        pressAdd();
    }

    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors.first().contains(QStringLiteral("227 字节")));
    EXPECT_TRUE(prompts.errors.first().contains(QStringLiteral("113 个汉字")));
    ASSERT_EQ(tasks.pending().size(), 1);
    // What fits is read back whole from the saved line.
    EXPECT_EQ(ParseTaskEntry(tasks.pending().line(0)).subject, toGbk(fits));
    EXPECT_EQ(tasks.pending().row(0).caption, toGbk(fits));
}

TEST_F(TaskEditorTest, ChineseSubjectsCountTwoBytesPerCharacter)
{
    TaskForm form;
    form.year = QStringLiteral("2024");
    form.month = QStringLiteral("07");
    form.day = QStringLiteral("04");
    form.hour = QStringLiteral("10");
    form.minute = QStringLiteral("35");
    form.frequency = QStringLiteral("一次");
    // "星期**|10:35|一次|邮件|ON|12|": 29 bytes, so 226 are left, 113 characters.
    form.subject = QString(113, QChar(u'长'));
    const ComposedTask fits = ComposeTask(form, 12);
    EXPECT_TRUE(fits.ok()) << fits.error.toStdString();
    EXPECT_EQ(subjectRoom(fits.task.entry), 226);

    form.subject += QStringLiteral("长");
    const ComposedTask refused = ComposeTask(form, 12);
    EXPECT_TRUE(refused.error.contains(QStringLiteral("226 字节")));
    EXPECT_TRUE(refused.error.contains(QStringLiteral("228 字节")));
}

TEST_F(TaskEditorTest, RefusesLineBreaksInSingleLineFields)
{
    struct Row
    {
        QString TaskForm::*member;
        const char16_t* label;
    };
    const Row rows[] = {{&TaskForm::subject, u"“标题”"},
                        {&TaskForm::recipients, u"“收件人”"},
                        {&TaskForm::cc, u"“抄送”"},
                        {&TaskForm::attachment, u"“附件”"},
                        {&TaskForm::frequency, u"“循环”"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.label).toStdString());
        TaskForm form;
        form.frequency = QStringLiteral("每天");
        form.*row.member = QStringLiteral("a\r\nb");
        const ComposedTask composed = ComposeTask(form, 0);
        EXPECT_TRUE(composed.error.contains(QString::fromUtf16(row.label))) << composed.error.toStdString();
    }
    // The message is the one field of many lines.
    TaskForm form;
    form.message = QStringLiteral("a\nb\n");
    const ComposedTask composed = ComposeTask(form, 0);
    ASSERT_TRUE(composed.ok());
    EXPECT_EQ(composed.task.body.messageLines, (QList<QByteArray>{"a", "b", ""}));
    EXPECT_TRUE(ComposeTask(TaskForm(), 0).task.body.messageLines.isEmpty());
}

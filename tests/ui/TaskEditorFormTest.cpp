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
    {"daily", u"每天", u"", u"", u"", u"", u"6", u"30", u"****-**-**", u"星期**", "06:30"},
    {"weekly on Wednesday", u"每周", u"", u"", u"", u"三", u"21", u"00", u"****-**-**", u"星期三", "21:00"},
    {"monthly on the first", u"每月", u"", u"", u"1", u"", u"09", u"00", u"****-**-01", u"星期**", "09:00"},
    {"yearly on 29 February", u"每年", u"", u"2", u"29", u"", u"7", u"15", u"****-02-29", u"星期**", "07:15"},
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
    const char* field; // null: the frequency box
    const char16_t* text;
    const char16_t* label; // the field the error box names
    const char* field2 = nullptr;
    const char16_t* text2 = nullptr;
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
    // Schedules that can never run (the day is 2024-05-16 09:07 when opened).
    {"hour 25", u"一次", "Edit_shi", u"25", u"“时”"},
    {"minute 99", u"一次", "Edit_fen", u"99", u"“分”"},
    {"empty hour", u"每天", "Edit_shi", u"", u"“时”"},
    {"letter as minute", u"每天", "Edit_fen", u"5x", u"“分”"},
    {"weekday typed as a digit", u"每周", "Edit_zhou", u"3", u"“周”"},
    {"weekday left empty", u"每周", "Edit_zhou", u"", u"“周”"},
    {"weekday with its prefix", u"每周", "Edit_zhou", u"星期三", u"“周”"},
    {"frequency typed as a digit", u"一次", nullptr, u"3", u"“循环”"},
    {"frequency left empty", u"一次", nullptr, u"", u"“循环”"},
    {"two-digit year", u"一次", "Edit_nian", u"24", u"“年”"},
    {"one-off without a year", u"一次", "Edit_nian", u"", u"“年”"},
    {"month 13", u"一次", "Edit_yue", u"13", u"“月”"},
    {"month of three digits", u"一次", "Edit_yue", u"007", u"“月”"},
    {"31 April", u"一次", "Edit_yue", u"04", u"“日”", "Edit_ri", u"31"},
    {"30 February", u"一次", "Edit_yue", u"02", u"“日”", "Edit_ri", u"30"},
    {"monthly on day 32", u"每月", "Edit_ri", u"32", u"“日”"},
    {"monthly without a day", u"每月", "Edit_ri", u"", u"“日”"},
    {"yearly on 30 February", u"每年", "Edit_yue", u"2", u"“日”", "Edit_ri", u"30"},
    {"yearly without a month", u"每年", "Edit_yue", u"", u"“月”"},
};

} // namespace

TEST_F(TaskEditorTest, RefusesScheduleTextsThatWouldShiftTheLineOrCanNeverRun)
{
    for (const RefusalRow& row : refusalRows) {
        SCOPED_TRACE(row.name);
        prompts.errors.clear();
        openNew();
        chooseFrequency(QString::fromUtf16(row.frequency));
        if (row.field)
            edit(row.field)->setText(QString::fromUtf16(row.text));
        else
            frequencyBox()->setCurrentText(QString::fromUtf16(row.text));
        if (row.field2)
            edit(row.field2)->setText(QString::fromUtf16(row.text2));
        retype("Edit5", QStringLiteral("主题"));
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
        form.hour = QStringLiteral("08");
        form.minute = QStringLiteral("00");
        form.*row.member = QStringLiteral("a\r\nb");
        const ComposedTask composed = ComposeTask(form, 0);
        EXPECT_TRUE(composed.error.contains(QString::fromUtf16(row.label))) << composed.error.toStdString();
    }
    // The message is the one field of many lines.
    TaskForm form;
    form.frequency = QStringLiteral("每天");
    form.hour = QStringLiteral("08");
    form.minute = QStringLiteral("00");
    form.message = QStringLiteral("a\n\nb\n");
    const ComposedTask composed = ComposeTask(form, 0);
    ASSERT_TRUE(composed.ok()) << composed.error.toStdString();
    // An empty line inside stays; the Enter after the last line adds none.
    EXPECT_EQ(composed.task.body.messageLines, (QList<QByteArray>{"a", "", "b"}));
    EXPECT_TRUE(ComposeTask(TaskForm(), 0).task.body.messageLines.isEmpty());
}

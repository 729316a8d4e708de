/*
 * Fills in the task editor as a user would, presses its buttons and checks what reaches the
 * pending list, the task file and the error box. Two tables supply the rows for the accepted and
 * the refused schedules; two further tests skip the window and pass a TaskForm straight to
 * composeTask(). Editor, stores and recorded prompts come from the fixture and live for one whole
 * test, so the rows of a loop share them: saved tasks add up, and errors stay until they are
 * cleared. A frequency has to be chosen before the other schedule fields are filled, because
 * choosing it empties and disables some of them.
 */
#include "TaskEditorFixture.h"

#include "dialogs/TaskForm.h"
#include "store/Words.h"

namespace {

// One schedule as typed, year to minute, and the three texts the saved line must then hold. The
// typed texts may carry blanks or lack a leading zero; the expected ones are exact and, except for
// the time, are turned into GBK before comparing.
struct NormalisationRow
{
    const char* name;
    const char16_t* frequency; // chosen first: it empties the fields it does not use
    // Has to be empty, like the other typed texts, when the row's frequency disables the field;
    // the test fails on a text it could not enter.
    const char16_t* year;
    const char16_t* month;
    const char16_t* day;
    const char16_t* weekday;
    const char16_t* hour;
    const char16_t* minute;
    // Stars stand for the parts the frequency leaves open: yearly on 29 February gives
    // "****-02-29", monthly on the first "****-**-01".
    const char16_t* dateText;
    const char16_t* weekdayText;
    const char* timeText;
};

// Every row has to be accepted, and its position from 0 is also the task number it is saved under.
const NormalisationRow normalisationRows[] = {
    {.name = "single digits get a zero",
     .frequency = u"一次",
     .year = u"2024",
     .month = u"7",
     .day = u"5",
     .weekday = u"",
     .hour = u"8",
     .minute = u"5",
     .dateText = u"2024-07-05",
     .weekdayText = u"星期**",
     .timeText = "08:05"},
    {.name = "blanks around are trimmed",
     .frequency = u"一次",
     .year = u" 2024 ",
     .month = u" 7 ",
     .day = u"\t5 ",
     .weekday = u"",
     .hour = u" 8",
     .minute = u"5 ",
     .dateText = u"2024-07-05",
     .weekdayText = u"星期**",
     .timeText = "08:05"},
    {.name = "daily",
     .frequency = u"每天",
     .year = u"",
     .month = u"",
     .day = u"",
     .weekday = u"",
     .hour = u"6",
     .minute = u"30",
     .dateText = u"****-**-**",
     .weekdayText = u"星期**",
     .timeText = "06:30"},
    {.name = "weekly on Wednesday",
     .frequency = u"每周",
     .year = u"",
     .month = u"",
     .day = u"",
     .weekday = u"三",
     .hour = u"21",
     .minute = u"00",
     .dateText = u"****-**-**",
     .weekdayText = u"星期三",
     .timeText = "21:00"},
    {.name = "monthly on the first",
     .frequency = u"每月",
     .year = u"",
     .month = u"",
     .day = u"1",
     .weekday = u"",
     .hour = u"09",
     .minute = u"00",
     .dateText = u"****-**-01",
     .weekdayText = u"星期**",
     .timeText = "09:00"},
    {.name = "yearly on 29 February",
     .frequency = u"每年",
     .year = u"",
     .month = u"2",
     .day = u"29",
     .weekday = u"",
     .hour = u"7",
     .minute = u"15",
     .dateText = u"****-02-29",
     .weekdayText = u"星期**",
     .timeText = "07:15"},
};

} // namespace

// Each row is typed into a fresh opening and saved with "新增".
TEST_F(TaskEditorTest, NormalisesTheScheduleFieldsItSaves)
{
    // Counts the rows saved so far, which is both the index of the next line and its task number:
    // the first row expects 0, the sixth 5.
    int expectedNumber = 0;
    for (const NormalisationRow& row : normalisationRows) {
        SCOPED_TRACE(row.name);
        openNew();
        // Comes before the loop below, which reads from isEnabled() what this choice has left
        // open.
        chooseFrequency(QString::fromUtf16(row.frequency));
        const std::pair<const char*, const char16_t*> fields[] = {{"Edit_nian", row.year}, {"Edit_yue", row.month},
                                                                  {"Edit_ri", row.day},    {"Edit_zhou", row.weekday},
                                                                  {"Edit_shi", row.hour},  {"Edit_fen", row.minute}};
        // setText() would fill a disabled field as well, so the state is asked first. A disabled
        // field has to be empty on screen and in the row, so a row with a text in the wrong place
        // fails instead of being passed over.
        for (const auto& [name, text] : fields) {
            // The frequency has emptied and disabled the fields it does not use.
            if (edit(name)->isEnabled())
                edit(name)->setText(QString::fromUtf16(text));
            else
                EXPECT_TRUE(edit(name)->text().isEmpty() && QString::fromUtf16(text).isEmpty()) << name;
        }
        retype("Edit5", QStringLiteral("主题"));
        pressAdd();

        // Stops the whole test at a refused row: nothing would be saved at expectedNumber, and the
        // later rows would be off by one.
        ASSERT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join(u'\n').toStdString();
        EXPECT_FALSE(editor->isVisible());
        ASSERT_EQ(tasks.pending().size(), expectedNumber + 1);
        // The newest task is the last line, as the list keeps the order of adding even though the
        // rows mix dates and frequencies.
        const TaskEntry saved = ParseTaskEntry(tasks.pending().line(expectedNumber));
        // The zero is added only on the way into the line: in the first row month "7" is saved as
        // "07", while its field still shows "7" afterwards.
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

// Follows one mail task through both places it is kept: the schedule line in the pending list, and
// the addresses, attachment and message in Task0.ini.
TEST_F(TaskEditorTest, SavesTheWholeTaskAsTyped)
{
    openNew();
    // The outer blanks are deliberate: recipients are written to the file as typed, unlike the
    // schedule fields, which are trimmed.
    retype("Edit3", QStringLiteral(" a@example.org;b@example.org "));
    retype("Edit4", QStringLiteral("c@example.org"));
    // A bar is allowed here because the subject is the last field of the line, so it cannot push
    // another field out of place.
    retype("Edit5", QStringLiteral("周报|第一期"));
    memo()->setPlainText(QStringLiteral("第一行\n\n第三行"));
    // Set before the button is pressed, since the fixture's file chooser returns this value during
    // the click. No file is made there; only the path is followed into the task file.
    chosenFile = QStringLiteral("/tmp/报告.txt");
    press("SpeedButton1");
    QTest::mouseClick(powerOffBox(), Qt::LeftButton);
    pressAdd();

    ASSERT_TRUE(prompts.errors.isEmpty());
    const TaskEntry saved = ParseTaskEntry(tasks.pending().line(0));
    // Neither date nor time was typed, so both come from the fixture's clock, 2024-05-16 09:07.
    EXPECT_EQ(saved.dateText, "2024-05-16");
    EXPECT_EQ(saved.timeText, "09:07");
    // No radio button was clicked: a new task starts out as a mail.
    EXPECT_EQ(saved.action, Words::actionMail());
    EXPECT_EQ(saved.shutdownFlag, "OFF");
    EXPECT_EQ(saved.subject, gbk(u"周报|第一期"));
    // Recipients, copies and attachment take one line each, then the message follows line by line
    // with its empty line kept. Each line ends in CR LF, and the text is GBK.
    EXPECT_EQ(readBytes(path(QStringLiteral("Task0.ini"))),
              gbk(u" a@example.org;b@example.org \r\nc@example.org\r\n/tmp/报告.txt\r\n第一行\r\n\r\n第三行\r\n"));
    // The task took number 0, so the counter now stands at 1.
    EXPECT_EQ(settings.settings().taskco, 1);
}

namespace {

// Spoils one or two fields of an opening that is otherwise acceptable. Fields the row does not
// name keep what the opening and the chosen frequency left in them.
struct RefusalRow
{
    const char* name;
    const char16_t* frequency;
    const char* field; // null: the frequency box
    const char16_t* text;
    // Not always the field spoiled first: "31 April" sets month 04 and day 31, and the box has to
    // name the day.
    const char16_t* label; // the field the error box names
    // Needed where two values are only wrong together, as with 30 February; left out, it stays
    // null and text2 is not read.
    const char* field2 = nullptr;
    const char16_t* text2 = nullptr;
};

// "亅" is a character whose second GBK byte is the byte of "|".
const RefusalRow refusalRows[] = {
    {.name = "bar in the year", .frequency = u"一次", .field = "Edit_nian", .text = u"20|24", .label = u"“年”"},
    {.name = "bar in the month", .frequency = u"一次", .field = "Edit_yue", .text = u"0|", .label = u"“月”"},
    {.name = "bar in the day", .frequency = u"一次", .field = "Edit_ri", .text = u"|", .label = u"“日”"},
    {.name = "bar in the weekday", .frequency = u"每周", .field = "Edit_zhou", .text = u"三|", .label = u"“周”"},
    {.name = "character holding a bar byte",
     .frequency = u"每周",
     .field = "Edit_zhou",
     .text = u"亅",
     .label = u"“周”"},
    {.name = "bar in the hour", .frequency = u"一次", .field = "Edit_shi", .text = u"1|", .label = u"“时”"},
    {.name = "bar in the minute", .frequency = u"一次", .field = "Edit_fen", .text = u"|5", .label = u"“分”"},
    {.name = "blank inside the year", .frequency = u"一次", .field = "Edit_nian", .text = u"20 24", .label = u"“年”"},
    {.name = "blank inside the month", .frequency = u"一次", .field = "Edit_yue", .text = u" 0 7 ", .label = u"“月”"},
    {.name = "ideographic blank inside the day",
     .frequency = u"一次",
     .field = "Edit_ri",
     .text = u"0\u30001",
     .label = u"“日”"},
    {.name = "blank inside the weekday",
     .frequency = u"每周",
     .field = "Edit_zhou",
     .text = u"星 三",
     .label = u"“周”"},
    // Schedules that can never run (the day is 2024-05-16 09:07 when opened).
    {.name = "hour 25", .frequency = u"一次", .field = "Edit_shi", .text = u"25", .label = u"“时”"},
    {.name = "minute 99", .frequency = u"一次", .field = "Edit_fen", .text = u"99", .label = u"“分”"},
    {.name = "empty hour", .frequency = u"每天", .field = "Edit_shi", .text = u"", .label = u"“时”"},
    {.name = "letter as minute", .frequency = u"每天", .field = "Edit_fen", .text = u"5x", .label = u"“分”"},
    {.name = "weekday typed as a digit", .frequency = u"每周", .field = "Edit_zhou", .text = u"3", .label = u"“周”"},
    {.name = "weekday left empty", .frequency = u"每周", .field = "Edit_zhou", .text = u"", .label = u"“周”"},
    {.name = "weekday with its prefix",
     .frequency = u"每周",
     .field = "Edit_zhou",
     .text = u"星期三",
     .label = u"“周”"},
    {.name = "frequency typed as a digit", .frequency = u"一次", .field = nullptr, .text = u"3", .label = u"“循环”"},
    {.name = "frequency left empty", .frequency = u"一次", .field = nullptr, .text = u"", .label = u"“循环”"},
    {.name = "two-digit year", .frequency = u"一次", .field = "Edit_nian", .text = u"24", .label = u"“年”"},
    {.name = "one-off without a year", .frequency = u"一次", .field = "Edit_nian", .text = u"", .label = u"“年”"},
    {.name = "month 13", .frequency = u"一次", .field = "Edit_yue", .text = u"13", .label = u"“月”"},
    {.name = "month of three digits", .frequency = u"一次", .field = "Edit_yue", .text = u"007", .label = u"“月”"},
    {.name = "31 April",
     .frequency = u"一次",
     .field = "Edit_yue",
     .text = u"04",
     .label = u"“日”",
     .field2 = "Edit_ri",
     .text2 = u"31"},
    {.name = "30 February",
     .frequency = u"一次",
     .field = "Edit_yue",
     .text = u"02",
     .label = u"“日”",
     .field2 = "Edit_ri",
     .text2 = u"30"},
    {.name = "monthly on day 32", .frequency = u"每月", .field = "Edit_ri", .text = u"32", .label = u"“日”"},
    {.name = "monthly without a day", .frequency = u"每月", .field = "Edit_ri", .text = u"", .label = u"“日”"},
    {.name = "yearly on 30 February",
     .frequency = u"每年",
     .field = "Edit_yue",
     .text = u"2",
     .label = u"“日”",
     .field2 = "Edit_ri",
     .text2 = u"30"},
    {.name = "yearly without a month", .frequency = u"每年", .field = "Edit_yue", .text = u"", .label = u"“月”"},
};

} // namespace

// A refusal means one error naming the right field, a window still open for correction, and
// neither a pending line nor a written file.
TEST_F(TaskEditorTest, RefusesScheduleTextsThatWouldShiftTheLineOrCanNeverRun)
{
    for (const RefusalRow& row : refusalRows) {
        SCOPED_TRACE(row.name);
        // The recorded errors outlive a row, and the check below expects exactly one.
        prompts.errors.clear();
        openNew();
        chooseFrequency(QString::fromUtf16(row.frequency));
        // Words such as "3" are not in the frequency list, so chooseFrequency() would fail on
        // them; setCurrentText() puts them into the box's edit line instead.
        if (row.field)
            edit(row.field)->setText(QString::fromUtf16(row.text));
        else
            frequencyBox()->setCurrentText(QString::fromUtf16(row.text));
        if (row.field2)
            edit(row.field2)->setText(QString::fromUtf16(row.text2));
        retype("Edit5", QStringLiteral("主题"));
        pressAdd();

        ASSERT_EQ(prompts.errors.size(), 1);
        EXPECT_TRUE(prompts.errors.first().contains(QString::fromUtf16(row.label)))
            << prompts.errors.first().toStdString();
        EXPECT_TRUE(editor->isVisible());
        EXPECT_TRUE(tasks.pending().isEmpty());
        // The counter is not reset between rows, so this also shows that opening the editor and
        // choosing a frequency write nothing.
        EXPECT_EQ(files.writes, 0);
        // A refused editor stays open, whereas a saved one hides itself; hiding it here lets the
        // next row show it anew.
        editor->hide();
    }
}

TEST_F(TaskEditorTest, RefusesABarInTheFrequencyAlsoWhenEditing)
{
    // Put into the store directly, so that the line to be edited does not depend on the editor's
    // own adding.
    tasks.AddTask(entry(u"****-**-**", u"星期**", "08:00", u"每天", u"提醒", "ON", u"早会"), {});
    const QByteArray before = tasks.pending().line(0);
    // Taken after AddTask(), so that only writes caused by the editing are compared.
    const int writes = files.writes;
    openEdit(0);
    // With this bar in the line the frequency would be read as two fields, and action, flag,
    // number and subject would each move one place on.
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
    // 226 times "a" and a closing "b" make 227 bytes, and 28 + 227 = 255 for everything behind the
    // first bar. The differing last letter shows up a subject that was cut short.
    const QString fits = QString(room - 1, QLatin1Char('a')) + QStringLiteral("b");
    const QString tooLong = fits + QStringLiteral("c");
    // The text one byte too long goes first, so the second opening also shows that a refusal does
    // not hinder the next save.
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
    // Half of 227 rounded down: a Chinese character takes two bytes in GBK, and the odd byte left
    // over holds none.
    EXPECT_TRUE(prompts.errors.first().contains(QStringLiteral("113 个汉字")));
    ASSERT_EQ(tasks.pending().size(), 1);
    // What fits is read back whole from the saved line.
    EXPECT_EQ(ParseTaskEntry(tasks.pending().line(0)).subject, toGbk(fits));
    EXPECT_EQ(tasks.pending().row(0).caption, toGbk(fits));
}

TEST_F(TaskEditorTest, ChineseSubjectsCountTwoBytesPerCharacter)
{
    // Composed without the window, so nothing is filled in from the clock and the task number can
    // be chosen freely.
    TaskForm form;
    form.year = QStringLiteral("2024");
    form.month = QStringLiteral("07");
    form.day = QStringLiteral("04");
    form.hour = QStringLiteral("10");
    form.minute = QStringLiteral("35");
    form.frequency = QStringLiteral("一次");
    // "星期**|10:35|一次|邮件|ON|12|": 29 bytes, so 226 are left, 113 characters.
    form.subject = QString(113, QChar(u'长'));
    // Number 12 has two digits, one byte more than number 0, which lowers the room from 227 to
    // 226.
    const ComposedTask fits = composeTask(form, 12);
    EXPECT_TRUE(fits.ok()) << fits.error.toStdString();
    // The subject already fills the entry, yet the room is still 226: it is counted from the other
    // fields alone.
    EXPECT_EQ(subjectRoom(fits.task.entry), 226);

    // The 114th character brings the subject to 228 bytes; the error has to give both the room and
    // the size reached.
    form.subject += QStringLiteral("长");
    const ComposedTask refused = composeTask(form, 12);
    EXPECT_TRUE(refused.error.contains(QStringLiteral("226 字节")));
    EXPECT_TRUE(refused.error.contains(QStringLiteral("228 字节")));
}

TEST_F(TaskEditorTest, RefusesLineBreaksInSingleLineFields)
{
    struct Row
    {
        // A pointer to the member lets one loop put the line break into a different field for each
        // row.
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
        // Assigned after the valid values, because in the last row it replaces the frequency set
        // above.
        form.*row.member = QStringLiteral("a\r\nb");
        const ComposedTask composed = composeTask(form, 0);
        EXPECT_TRUE(composed.error.contains(QString::fromUtf16(row.label))) << composed.error.toStdString();
    }
    // The message is the one field of many lines.
    TaskForm form;
    form.frequency = QStringLiteral("每天");
    form.hour = QStringLiteral("08");
    form.minute = QStringLiteral("00");
    // Splitting at each break gives "a", "", "b" and a last empty piece; only that last one is
    // dropped.
    form.message = QStringLiteral("a\n\nb\n");
    const ComposedTask composed = composeTask(form, 0);
    ASSERT_TRUE(composed.ok()) << composed.error.toStdString();
    // An empty line inside stays; the Enter after the last line adds none.
    EXPECT_EQ(composed.task.body.messageLines, (QList<QByteArray>{"a", "", "b"}));
    // An empty message gives no lines at all, not one empty line. Only the body is looked at here,
    // not whether the blank form is accepted.
    EXPECT_TRUE(composeTask(TaskForm(), 0).task.body.messageLines.isEmpty());
}

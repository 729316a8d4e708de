#include "TaskEditorFixture.h"

#include "store/Words.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>

TEST_F(TaskEditorTest, IsAModalDialogWithOnlyACloseBox)
{
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("新增定时任务"));
    EXPECT_TRUE(editor->isModal());
    const Qt::WindowFlags flags = editor->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(control<QPushButton>("SpeedButton1")->text(), QStringLiteral("浏览…(&B)"));
    EXPECT_EQ(control<QPushButton>("SpeedButton2")->text(), QStringLiteral("清除(&L)"));
    EXPECT_EQ(control<QPushButton>("SpeedButton3")->text(), QStringLiteral("新增(&N)"));
    EXPECT_EQ(control<QPushButton>("SpeedButton4")->text(), QStringLiteral("编辑(&E)"));
    EXPECT_EQ(powerOffBox()->text(), QStringLiteral("关机"));
    EXPECT_EQ(control<QRadioButton>("RadioButton1")->text(), QStringLiteral("定时邮件"));
    EXPECT_EQ(control<QRadioButton>("RadioButton2")->text(), QStringLiteral("定时提醒"));
    EXPECT_TRUE(control<QRadioButton>("RadioButton1")->isChecked());
    QStringList words;
    for (int i = 0; i < frequencyBox()->count(); ++i)
        words.append(frequencyBox()->itemText(i));
    EXPECT_EQ(words, (QStringList{QStringLiteral("一次"), QStringLiteral("每天"), QStringLiteral("每周"),
                                  QStringLiteral("每月"), QStringLiteral("每年"), QStringLiteral("工作日")}));
    EXPECT_TRUE(frequencyBox()->isEditable());
    // The font asked for falls back to one that has the Chinese characters.
    const QString family = QFontInfo(edit("Edit5")->font()).family();
    EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese))
        << family.toStdString();
}

TEST_F(TaskEditorTest, NewModeResetsEverythingTheLastUseLeft)
{
    // An earlier task with every field filled and the power-off ticked.
    tasks.AddTask(entry(u"****-**-**", u"星期五", "18:30", u"每周", u"提醒", "OFF", u"周末"),
                  {"a@example.org", "b@example.org", "/tmp/x", {"text"}});
    openEdit(0);
    ASSERT_TRUE(powerOffBox()->isChecked());
    editor->hide();

    clock.set(QDate(2025, 1, 2), QTime(23, 4));
    openNew();
    EXPECT_EQ(editor->mode(), TForm2::Mode::NewMode);
    EXPECT_EQ(edit("Edit_nian")->text(), QStringLiteral("2025"));
    EXPECT_EQ(edit("Edit_yue")->text(), QStringLiteral("01"));
    EXPECT_EQ(edit("Edit_ri")->text(), QStringLiteral("02"));
    EXPECT_EQ(edit("Edit_shi")->text(), QStringLiteral("23"));
    EXPECT_EQ(edit("Edit_fen")->text(), QStringLiteral("04"));
    EXPECT_TRUE(edit("Edit_zhou")->text().isEmpty());
    EXPECT_FALSE(edit("Edit_zhou")->isEnabled());
    for (const char* name : {"Edit_nian", "Edit_yue", "Edit_ri", "Edit3", "Edit4", "Edit6"})
        EXPECT_TRUE(edit(name)->isEnabled()) << name;
    for (const char* name : {"Edit3", "Edit4", "Edit5", "Edit6"})
        EXPECT_TRUE(edit(name)->text().isEmpty()) << name;
    EXPECT_TRUE(memo()->toPlainText().isEmpty());
    EXPECT_TRUE(control<QRadioButton>("RadioButton1")->isChecked());
    EXPECT_EQ(frequencyBox()->currentText(), QStringLiteral("一次"));
    // A new task does not power the machine off because an earlier one did.
    EXPECT_TRUE(powerOffBox()->isEnabled());
    EXPECT_FALSE(powerOffBox()->isChecked());
}

TEST_F(TaskEditorTest, ActionEffectsGreyTheMailFieldsAndKeepTheirTexts)
{
    openNew();
    retype("Edit3", QStringLiteral("a@example.org"));
    chooseReminder();
    for (const char* name : {"Edit3", "Edit4", "Edit6"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(edit(name)->isEnabled());
        // The style's own disabled look, no colour of ours over it.
        EXPECT_FALSE(edit(name)->testAttribute(Qt::WA_SetPalette));
    }
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("a@example.org"));
    for (const char* name : {"SpeedButton1", "SpeedButton2"})
        EXPECT_FALSE(control<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(powerOffBox()->isEnabled());
    EXPECT_TRUE(edit("Edit5")->isEnabled());
    EXPECT_TRUE(memo()->isEnabled());

    chooseMail();
    for (const char* name : {"Edit3", "Edit4", "Edit6"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(edit(name)->isEnabled());
    }
    EXPECT_TRUE(powerOffBox()->isEnabled());
}

TEST_F(TaskEditorTest, FrequencyEffectsEmptyAndDisableTheUnusedDateFields)
{
    struct Row
    {
        const char16_t* frequency;
        bool year, month, day, weekday; // enabled afterwards
    };
    const Row rows[] = {{u"每天", false, false, false, false},  {u"每周", false, false, false, true},
                        {u"每月", false, false, true, true}, // the weekday of 末 and 第N
                        {u"每年", false, true, true, false},    {u"一次", true, true, true, false},
                        {u"工作日", false, false, false, false}};
    const char* names[] = {"Edit_nian", "Edit_yue", "Edit_ri", "Edit_zhou"};
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.frequency).toStdString());
        openNew();
        edit("Edit_zhou")->setEnabled(true);
        edit("Edit_zhou")->setText(QStringLiteral("三"));
        chooseFrequency(QString::fromUtf16(row.frequency));
        const bool enabled[] = {row.year, row.month, row.day, row.weekday};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(edit(names[i])->isEnabled(), enabled[i]) << names[i];
            // Enabled fields keep their contents, disabled ones are emptied.
            EXPECT_EQ(edit(names[i])->text().isEmpty(), !enabled[i]) << names[i];
        }
        EXPECT_TRUE(edit("Edit_shi")->isEnabled());
        EXPECT_TRUE(edit("Edit_fen")->isEnabled());
    }

    // Going back to "一次" enables the date fields without refilling them;
    // a typed text that is no frequency word changes nothing.
    openNew();
    chooseFrequency(QStringLiteral("每天"));
    chooseFrequency(QStringLiteral("一次"));
    EXPECT_TRUE(edit("Edit_nian")->isEnabled());
    EXPECT_TRUE(edit("Edit_nian")->text().isEmpty());
    edit("Edit_nian")->setText(QStringLiteral("2030"));
    frequencyBox()->lineEdit()->selectAll();
    typeText(frequencyBox()->lineEdit(), QStringLiteral("隔天"));
    EXPECT_EQ(frequencyBox()->currentText(), QStringLiteral("隔天"));
    EXPECT_TRUE(edit("Edit_nian")->isEnabled());
    EXPECT_EQ(edit("Edit_nian")->text(), QStringLiteral("2030"));
}

TEST_F(TaskEditorTest, EditModeShowsTheEntryByItsFixedPlaces)
{
    tasks.AddTask(entry(u"2010-07-04", u"星期**", "10:35", u"一次", u"邮件", "OFF", u"会议通知"),
                  {"a@example.org", "b@example.org", "/tmp/a.txt", {"line 1", "line 2"}});
    tasks.AddTask(entry(u"****-**-**", u"星期三", "21:00", u"每周", u"提醒", "ON", u"倒垃圾"), {});
    // A typed two-digit year shows misaligned parts; nothing corrects them.
    tasks.AddTask(entry(u"10-07-04", u"星期**", "10:35", u"一次", u"提醒", "ON", u"短年份"), {});

    openEdit(0);
    EXPECT_EQ(editor->mode(), TForm2::Mode::EditMode);
    EXPECT_EQ(editor->taskNumber(), 0);
    EXPECT_EQ(edit("Edit_nian")->text(), QStringLiteral("2010"));
    EXPECT_EQ(edit("Edit_yue")->text(), QStringLiteral("07"));
    EXPECT_EQ(edit("Edit_ri")->text(), QStringLiteral("04"));
    EXPECT_TRUE(edit("Edit_zhou")->text().isEmpty());
    EXPECT_EQ(edit("Edit_shi")->text(), QStringLiteral("10"));
    EXPECT_EQ(edit("Edit_fen")->text(), QStringLiteral("35"));
    EXPECT_EQ(frequencyBox()->currentText(), QStringLiteral("一次"));
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("a@example.org"));
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("b@example.org"));
    EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("会议通知"));
    EXPECT_EQ(edit("Edit6")->text(), QStringLiteral("/tmp/a.txt"));
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("line 1\nline 2"));
    EXPECT_TRUE(powerOffBox()->isChecked());
    EXPECT_TRUE(control<QRadioButton>("RadioButton1")->isChecked());
    editor->hide();

    openEdit(1);
    EXPECT_EQ(editor->taskNumber(), 1);
    EXPECT_TRUE(control<QRadioButton>("RadioButton2")->isChecked());
    EXPECT_EQ(edit("Edit_zhou")->text(), QStringLiteral("三"));
    EXPECT_TRUE(edit("Edit_zhou")->isEnabled());
    EXPECT_TRUE(edit("Edit_nian")->text().isEmpty());
    EXPECT_FALSE(edit("Edit_nian")->isEnabled());
    EXPECT_FALSE(powerOffBox()->isChecked());
    EXPECT_TRUE(edit("Edit3")->text().isEmpty());
    editor->hide();

    openEdit(2);
    EXPECT_EQ(edit("Edit_nian")->text(), QStringLiteral("10-0"));
    EXPECT_EQ(edit("Edit_yue")->text(), QStringLiteral("-0"));
    EXPECT_TRUE(edit("Edit_ri")->text().isEmpty());

    EXPECT_FALSE(editor->prepareEdit(3));
    EXPECT_FALSE(editor->prepareReuse(0));
}

TEST_F(TaskEditorTest, EditRewritesTheTaskByItsNumber)
{
    tasks.AddTask(entry(u"****-**-**", u"星期**", "08:00", u"每天", u"提醒", "ON", u"早会"),
                  {"", "", "", {gbk(u"旧")}});
    tasks.AddTask(entry(u"****-**-**", u"星期**", "09:00", u"每天", u"提醒", "ON", u"午饭"), {});
    openEdit(1);
    // While the dialog is open, the task before it leaves the list.
    tasks.DeleteSelectedTask(ShownList::Pending, 0, prompts);
    retype("Edit_shi", QStringLiteral("12"));
    memo()->setPlainText(QStringLiteral("新"));
    pressEdit();

    ASSERT_TRUE(prompts.errors.isEmpty());
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(tasks.pending().size(), 1);
    const TaskEntry saved = ParseTaskEntry(tasks.pending().line(0));
    EXPECT_EQ(saved.taskNumber, 1);
    EXPECT_EQ(saved.timeText, "12:00");
    EXPECT_EQ(saved.subject, gbk(u"午饭"));
    EXPECT_EQ(tasks.pending().row(0).status, Words::statusWaiting());
    EXPECT_EQ(tasks.ReadTaskBody(1).messageLines, QList<QByteArray>{gbk(u"新")});
    EXPECT_EQ(settings.settings().taskco, 2);
}

TEST_F(TaskEditorTest, EditOfATaskThatLeftTheListWritesNothing)
{
    tasks.AddTask(entry(u"2024-05-16", u"星期**", "09:10", u"一次", u"提醒", "ON", u"一次性"), {});
    openEdit(0);
    // The one-off task ran while the dialog was open and left the list.
    tasks.MoveExecutedToCompleted(tasks.pending().line(0));
    tasks.pending().removeAt(0);
    const int writes = files.writes;
    retype("Edit5", QStringLiteral("改过"));
    pressEdit();

    EXPECT_EQ(prompts.errors, QStringList{QStringLiteral("该定时任务已不存在，无法编辑")});
    EXPECT_EQ(files.writes, writes);
    EXPECT_TRUE(tasks.pending().isEmpty());
    EXPECT_EQ(ParseTaskEntry(tasks.completed().line(0)).subject, gbk(u"一次性"));
}

TEST_F(TaskEditorTest, OnlyTheButtonOfTheModeIsEnabledAndTheOtherSavesNothing)
{
    tasks.AddTask(entry(u"****-**-**", u"星期**", "08:00", u"每天", u"提醒", "ON", u"早会"), {});
    tasks.MoveExecutedToCompleted(tasks.pending().line(0));
    const QByteArray pendingFile = readBytes(tasks.pendingPath());
    const int writes = files.writes;

    struct Row
    {
        const char* name;
        std::function<void()> open;
        const char* enabled;
        const char* disabled;
        const char16_t* title;
    };
    const Row rows[] = {{"NewMode", [&] { openNew(); }, "SpeedButton3", "SpeedButton4", u"新增定时任务"},
                        {"ReuseMode", [&] { openReuse(0); }, "SpeedButton3", "SpeedButton4", u"新增定时任务"},
                        {"EditMode", [&] { openEdit(0); }, "SpeedButton4", "SpeedButton3", u"编辑定时任务"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.open();
        EXPECT_EQ(editor->windowTitle(), QString::fromUtf16(row.title));
        EXPECT_TRUE(control<QPushButton>(row.enabled)->isEnabled());
        EXPECT_FALSE(control<QPushButton>(row.disabled)->isEnabled());
        retype("Edit5", QStringLiteral("不该保存"));
        // A click on the other button neither closes nor throws the typing away.
        press(row.disabled);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("不该保存"));
        editor->hide();
    }
    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_EQ(files.writes, writes);
    EXPECT_EQ(readBytes(tasks.pendingPath()), pendingFile);
    EXPECT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(settings.settings().taskco, 1);
}

TEST_F(TaskEditorTest, AddInReuseModeMakesANewTaskAndLeavesTheCompletedList)
{
    tasks.AddTask(entry(u"2024-05-16", u"星期**", "09:10", u"一次", u"邮件", "ON", u"周报"),
                  {"a@example.org", "", "", {gbk(u"正文")}});
    tasks.MoveExecutedToCompleted(tasks.pending().line(0));
    tasks.pending().removeAt(0);
    tasks.SaveAll();
    const QByteArray completedFile = readBytes(tasks.completedPath());

    openReuse(0);
    EXPECT_EQ(editor->mode(), TForm2::Mode::ReuseMode);
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("a@example.org"));
    retype("Edit_ri", QStringLiteral("23"));
    pressAdd();

    ASSERT_TRUE(prompts.errors.isEmpty());
    ASSERT_EQ(tasks.pending().size(), 1);
    const TaskEntry added = ParseTaskEntry(tasks.pending().line(0));
    EXPECT_EQ(added.taskNumber, 1);
    EXPECT_EQ(added.dateText, "2024-05-23");
    EXPECT_EQ(readBytes(path(QStringLiteral("Task1.ini"))), gbk(u"a@example.org\r\n\r\n\r\n正文\r\n"));
    EXPECT_EQ(readBytes(tasks.completedPath()), completedFile);
    EXPECT_EQ(tasks.completed().size(), 1);
    EXPECT_EQ(settings.settings().taskco, 2);
}

TEST_F(TaskEditorTest, AMailTaskNeedsAServerAReminderDoesNot)
{
    settings.settings().smtphost.clear();
    openNew();
    edit("Edit_yue")->setText(QStringLiteral(" 7 "));
    pressAdd();
    EXPECT_EQ(prompts.errors, QStringList{QStringLiteral("请先设置邮件发送参数和密码")});
    EXPECT_TRUE(editor->isVisible());
    // No field is touched by the refusal.
    EXPECT_EQ(edit("Edit_yue")->text(), QStringLiteral(" 7 "));
    EXPECT_TRUE(tasks.pending().isEmpty());
    EXPECT_EQ(files.writes, 0);

    chooseReminder();
    pressAdd();
    EXPECT_EQ(prompts.errors.size(), 1);
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(ParseTaskEntry(tasks.pending().line(0)).action, Words::actionReminder());
}

TEST_F(TaskEditorTest, AMailTaskTurnedReminderKeepsItsMailFields)
{
    tasks.AddTask(entry(u"****-**-15", u"星期**", "09:00", u"每月", u"邮件", "OFF", u"月报"),
                  {"a@example.org", "b@example.org", "/tmp/report.pdf", {gbk(u"见附件")}});
    openEdit(0);
    chooseReminder();
    pressEdit();

    ASSERT_TRUE(prompts.errors.isEmpty());
    const TaskEntry saved = ParseTaskEntry(tasks.pending().line(0));
    EXPECT_EQ(saved.action, Words::actionReminder());
    // The disabled box still shows the power-off, and it is kept.
    EXPECT_EQ(saved.shutdownFlag, "OFF");
    EXPECT_EQ(saved.dateText, "****-**-15");
    EXPECT_EQ(readBytes(tasks.taskBodyPath(0)),
              gbk(u"a@example.org\r\nb@example.org\r\n/tmp/report.pdf\r\n见附件\r\n"));
}

TEST_F(TaskEditorTest, AMissingBodyFileOpensEmptyAndEditWritesIt)
{
    tasks.AddTask(entry(u"****-**-**", u"星期**", "08:00", u"每天", u"邮件", "ON", u"无正文"),
                  {"x@example.org", "", "", {}});
    files.remove(tasks.taskBodyPath(0));
    openEdit(0);
    EXPECT_TRUE(edit("Edit3")->text().isEmpty());
    EXPECT_TRUE(memo()->toPlainText().isEmpty());
    pressEdit();
    EXPECT_EQ(readBytes(tasks.taskBodyPath(0)), QByteArray("\r\n\r\n\r\n"));
}

TEST_F(TaskEditorTest, ChangesWaitForTheDuePassToEnd)
{
    tasks.AddTask(entry(u"****-**-**", u"星期**", "08:00", u"每天", u"提醒", "ON", u"早会"), {});
    const int writes = files.writes;
    guard.held = true;

    openNew();
    chooseReminder();
    retype("Edit5", QStringLiteral("新任务"));
    pressAdd();
    // The dialog closes at once; the list is not touched during the pass.
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(tasks.pending().size(), 1);

    openEdit(0);
    retype("Edit5", QStringLiteral("晨会"));
    pressEdit();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(ParseTaskEntry(tasks.pending().line(0)).subject, gbk(u"早会"));
    EXPECT_EQ(files.writes, writes);
    EXPECT_EQ(guard.waiting.size(), 2);

    guard.release();
    EXPECT_TRUE(prompts.errors.isEmpty());
    ASSERT_EQ(tasks.pending().size(), 2);
    EXPECT_EQ(ParseTaskEntry(tasks.pending().line(0)).subject, gbk(u"晨会"));
    const TaskEntry added = ParseTaskEntry(tasks.pending().line(1));
    EXPECT_EQ(added.subject, gbk(u"新任务"));
    EXPECT_EQ(added.taskNumber, 1);
}

TEST_F(TaskEditorTest, ADeferredChangeThatFailsIsShownAfterThePass)
{
    tasks.AddTask(entry(u"2024-05-16", u"星期**", "09:10", u"一次", u"提醒", "ON", u"一次性"), {});
    guard.held = true;
    openEdit(0);
    retype("Edit5", QStringLiteral("改过"));
    pressEdit();
    openNew();
    chooseReminder();
    pressAdd();
    ASSERT_EQ(guard.waiting.size(), 2);

    // The pass runs the one-off task, and the disk fills up.
    tasks.MoveExecutedToCompleted(tasks.pending().line(0));
    tasks.pending().removeAt(0);
    files.failing.append(QStringLiteral("Vorlanttask.ini"));
    guard.release();

    ASSERT_EQ(prompts.errors.size(), 2);
    EXPECT_EQ(prompts.errors[0], QStringLiteral("该定时任务已不存在，无法编辑"));
    EXPECT_TRUE(prompts.errors[1].startsWith(QStringLiteral("无法保存文件“")));
    EXPECT_TRUE(prompts.errors[1].contains(QStringLiteral("Vorlanttask.ini”"))) << prompts.errors[1].toStdString();
}

TEST_F(TaskEditorTest, AWriteErrorIsShownAndTheDialogStaysOpen)
{
    files.failing.append(QStringLiteral("Task0.ini"));
    openNew();
    chooseReminder();
    retype("Edit5", QStringLiteral("写不进去"));
    pressAdd();

    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_EQ(prompts.errors[0], problemText(Problem::DiskFull, path(QStringLiteral("Task0.ini"))));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("写不进去"));
    EXPECT_TRUE(tasks.pending().isEmpty());

    // Once the disk takes it, the same press saves.
    files.failing.clear();
    pressAdd();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(tasks.pending().size(), 1);
}

TEST_F(TaskEditorTest, BrowseAndClearSetTheAttachment)
{
    openNew();
    chosenFile.clear();
    retype("Edit6", QStringLiteral("/tmp/old"));
    press("SpeedButton1");
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(edit("Edit6")->text(), QStringLiteral("/tmp/old"));

    chosenFile = QStringLiteral("/tmp/附件 1.zip");
    press("SpeedButton1");
    EXPECT_EQ(edit("Edit6")->text(), QStringLiteral("/tmp/附件 1.zip"));

    press("SpeedButton2");
    EXPECT_TRUE(edit("Edit6")->text().isEmpty());
    EXPECT_TRUE(editor->isVisible());
}

TEST_F(TaskEditorTest, EnterNeverSavesAndLeavingWithChangesAsks)
{
    openNew();
    chooseReminder();
    QTest::keyClick(edit("Edit5"), Qt::Key_Return);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(prompts.confirmations.isEmpty());

    // Esc, "取消" and the close box leave unchanged openings at once ...
    struct Row
    {
        const char* name;
        std::function<void()> leave;
    };
    const Row rows[] = {{"Esc", [&] { QTest::keyClick(edit("Edit5"), Qt::Key_Escape); }},
                        {"取消", [&] { press("CancelButton"); }},
                        {"close box", [&] { editor->close(); }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prompts.confirmations.clear();
        openNew();
        row.leave();
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(editor->result(), QDialog::Rejected);
        EXPECT_TRUE(prompts.confirmations.isEmpty());

        // ... and ask before throwing typed changes away; "否" keeps them.
        openNew();
        retype("Edit5", QStringLiteral("写了一半"));
        prompts.answer = false;
        row.leave();
        ASSERT_EQ(prompts.confirmations.size(), 1);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("写了一半"));
        prompts.answer = true;
        row.leave();
        EXPECT_EQ(prompts.confirmations.size(), 2);
        EXPECT_FALSE(editor->isVisible());
    }
    EXPECT_TRUE(tasks.pending().isEmpty());
    EXPECT_EQ(files.writes, 0);
}

TEST_F(TaskEditorTest, AnEmptySubjectAsksOnce)
{
    openNew();
    chooseReminder();
    prompts.answer = false;
    pressAdd();
    ASSERT_EQ(prompts.confirmations.size(), 1);
    EXPECT_TRUE(prompts.confirmations.first().contains(QStringLiteral("“标题”")));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(tasks.pending().isEmpty());

    prompts.answer = true;
    pressAdd();
    EXPECT_EQ(prompts.confirmations.size(), 2);
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(tasks.pending().size(), 1);
    EXPECT_TRUE(ParseTaskEntry(tasks.pending().line(0)).subject.isEmpty());
}

TEST_F(TaskEditorTest, OddValuesFromOlderFilesOpenAsStored)
{
    // Lines the editor of old accepted: they open as they are, and only a
    // save asks for values that can run.
    tasks.AddTask(entry(u"****-**-**", u"星期3", "25:99", u"3", u"提醒", "ON", u"旧任务"), {});
    openEdit(0);
    EXPECT_EQ(frequencyBox()->currentText(), QStringLiteral("3"));
    EXPECT_EQ(edit("Edit_zhou")->text(), QStringLiteral("3"));
    EXPECT_EQ(edit("Edit_shi")->text(), QStringLiteral("25"));
    EXPECT_EQ(edit("Edit_fen")->text(), QStringLiteral("99"));
    const QByteArray before = tasks.pending().line(0);
    pressEdit();
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors.first().contains(QStringLiteral("“循环”")));
    EXPECT_EQ(tasks.pending().line(0), before);
}

TEST_F(TaskEditorTest, TheKeyboardReachesEveryFieldThenTheCommandsAndEnterNeverSavesFromAField)
{
    openNew();
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    // Standard push buttons, after the fields in the tab order.
    const char* const order[] = {"RadioButton1", "Edit_nian", "Edit_yue",     "Edit_ri",      "Edit_shi",
                                 "Edit_fen",     "ComboBox1", "Edit3",        "Edit4",        "Edit5",
                                 "Memo1",        "Edit6",     "SpeedButton1", "SpeedButton2", "EditEvery",
                                 "EditUntil",    "EditTimes", "CheckBox1",    "SpeedButton3", "CancelButton"};
    edit("Edit_nian")->setFocus();
    control<QRadioButton>("RadioButton1")->setFocus();
    for (const char* name : order) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget(); }, 3000));
        QWidget* focus = QApplication::focusWidget();
        // The frequency box's own line edit stands for it.
        EXPECT_EQ(focus->objectName().isEmpty() ? focus->parentWidget()->objectName() : focus->objectName(),
                  QLatin1String(name));
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    for (const char* name : {"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton4", "CancelButton"}) {
        EXPECT_FALSE(control<QPushButton>(name)->isFlat()) << name;
        EXPECT_FALSE(control<QPushButton>(name)->autoDefault()) << name;
    }

    // Enter in a field saves nothing; Alt+N ("新增(&N)") does.
    retype("Edit3", QStringLiteral("a@example.org"));
    retype("Edit5", QStringLiteral("周报"));
    edit("Edit5")->setFocus();
    QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(tasks.pending().isEmpty());
    EXPECT_TRUE(editor->isVisible());
    QTest::keyClick(editor->windowHandle(), Qt::Key_N, Qt::AltModifier);
    // The button shows itself pressed for a moment, then clicks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tasks.pending().size() == 1; }, 3000));
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(TaskEditorTest, TheFileChooserStartsAtHomeThenWhereTheLastFileWas)
{
    openNew();
    chosenFile = folder.filePath(QStringLiteral("报告.txt"));
    press("SpeedButton1");
    press("SpeedButton2"); // the field is empty again
    press("SpeedButton1");
    EXPECT_EQ(chooserFolders, (QStringList{QDir::homePath(), folder.path()}));
    EXPECT_NE(QDir::homePath(), QCoreApplication::applicationDirPath());
}

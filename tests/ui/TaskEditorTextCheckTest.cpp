// What the task editor checks when a task is saved: the addresses of a mail
// task, and characters that the GBK task files cannot hold.

#include "TaskEditorFixture.h"

#include "dialogs/TaskTextChecks.h"

namespace {

struct TextCheckRow
{
    const char* name;
    const char* field; // the control typed into
    const char16_t* text;
    const char16_t* message; // a part of the error box; nullptr: saved
};

const TextCheckRow textCheckRows[] = {
    {"a name without an address", "Edit3", u"a@example.org, 李四", u"“收件人”一栏的地址“李四”有误"},
    {"a doubled at sign", "Edit3", u"a@@example.org", u"“收件人”一栏的地址“a@@example.org”有误"},
    {"an unclosed bracket in the copy", "Edit4", u"王五 <c@example.org", u"“抄送”一栏的地址“王五 <c@example.org”有误"},
    {"a bad address inside brackets", "Edit4", u"王五 <c.example.org>", u"“抄送”一栏的地址“王五 <c.example.org>”有误"},
    {"only separators", "Edit3", u" ;， ", u"“收件人”一栏没有地址"},
    {"an emoji in the subject", "Edit5", u"周报\U0001F600", u"“标题”一栏含有无法保存的字符“\U0001F600”"},
    {"an emoji in the copy", "Edit4", u"\U0001F4E7 <c@example.org>", u"“抄送”一栏含有无法保存的字符“\U0001F4E7”"},
    {"every form of a list", "Edit3",
     u"李四 <a@example.org>；b@example.org c@example.org,\"Wang, Lei\" <d@example.org>", nullptr},
    {"GBK-only characters", "Edit5", u"镕喆", nullptr},
};

} // namespace

TEST_F(TaskEditorTest, ChecksAddressesAndCharactersWhenSaving)
{
    int saved = 0;
    for (const TextCheckRow& row : textCheckRows) {
        SCOPED_TRACE(row.name);
        prompts.errors.clear();
        openNew();
        retype("Edit3", QStringLiteral("a@example.org"));
        retype("Edit5", QStringLiteral("主题"));
        // Set as a paste would: key events cannot carry a character outside the BMP.
        edit(row.field)->setText(QString::fromUtf16(row.text));
        pressAdd();

        if (row.message) {
            ASSERT_EQ(prompts.errors.size(), 1);
            EXPECT_TRUE(prompts.errors.first().contains(QString::fromUtf16(row.message)))
                << prompts.errors.first().toStdString();
            EXPECT_TRUE(editor->isVisible());
            EXPECT_EQ(tasks.pending().size(), saved);
            editor->hide();
            continue;
        }
        ASSERT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join(u'\n').toStdString();
        // The fields are stored as typed; the mail splits them when it is sent.
        const TaskBody body = tasks.ReadTaskBody(saved);
        if (QByteArray(row.field) == "Edit3") {
            EXPECT_EQ(body.recipients, gbk(row.text));
        }
        ++saved;
    }
}

TEST_F(TaskEditorTest, AReminderKeepsWhateverTheMailFieldsHold)
{
    openNew();
    retype("Edit3", QStringLiteral("not an address"));
    retype("Edit5", QStringLiteral("提醒"));
    chooseReminder();
    pressAdd();
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join(u'\n').toStdString();
    EXPECT_EQ(tasks.pending().size(), 1);

    // Characters without a GBK form are refused in a reminder as well.
    TaskForm form;
    form.mail = false;
    form.message = QStringLiteral("第一行\n\U0001F600");
    EXPECT_TRUE(checkTaskTexts(form).contains(QStringLiteral("“消息”")));
}

#include "TaskEditorFixture.h"

namespace {

TEST_F(TaskEditorTest, AddTwiceOverAFailingSaveGivesOneTask)
{
    // The settings file cannot be written (a full disk, a key file with wrong
    // rights): the first "新增" fails after the body and the list were written.
    openNew();
    edit("Edit3")->setText(QStringLiteral("boss@example.com"));
    edit("Edit5")->setText(QStringLiteral("周报"));
    files.failing = QStringList{QStringLiteral("Vorlantis.vlt")};
    pressAdd();
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors[0].contains(QStringLiteral("Vorlantis.vlt")));
    EXPECT_TRUE(editor->isVisible()) << "the dialog stays open for another try";
    EXPECT_TRUE(tasks.pending().isEmpty());
    EXPECT_EQ(filesInFolder(), (QStringList{QStringLiteral("Havingtask.ini"), QStringLiteral("Vorlanttask.ini")}))
        << "no body file stays behind";
    EXPECT_EQ(readBytes(tasks.pendingPath()), QByteArray());

    // Space freed, "新增" again: one task, once in the file.
    files.failing.clear();
    pressAdd();
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(readBytes(tasks.pendingPath()), tasks.pending().line(0) + "\r\n");
    EXPECT_EQ(tasks.ReadTaskBody(tasks.pending().row(0).taskNumber).recipients, "boss@example.com");
}

} // namespace

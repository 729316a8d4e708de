#include "DailyReminder.h"
#include "StoreFixture.h"

#include <QDir>

namespace {

using OddFilesTest = StoreTest;

TEST_F(OddFilesTest, ByteOrderMarkAndDoubledCarriageReturnsAreReadAsTheOriginalMeantThem)
{
    // The settings file behind a UTF-8 byte-order mark, every file with CR CR LF line ends.
    writeBytes(path(QStringLiteral("Vorlantis.vlt")),
               "\xEF\xBB\xBF[smtpconfig]\r\r\nfrommail=me@example.com\r\r\nsmtphost=mail.example.com\r\r\n"
               "ifauth=1\r\r\nwinrun=0\r\r\ntaskco=7\r\r\n");
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), "****-**-**|" + gbk(u"星期**") + "|08:00|" + gbk(u"每天") +
                                                            "|" + gbk(u"提醒") + "|ON|3|" + gbk(u"主题") + "\r\r\n");
    writeBytes(path(QStringLiteral("Task3.ini")), "to@example.com\r\r\ncc@example.com\r\r\n\r\r\ntext\r\r\n");
    load();
    ASSERT_TRUE(loadErrors.isEmpty());
    const CurrentSettings& s = settings.settings();
    EXPECT_EQ(s.frommail, "me@example.com");
    EXPECT_EQ(s.smtphost, "mail.example.com");
    EXPECT_TRUE(s.ifauth);
    EXPECT_FALSE(s.winrun);
    EXPECT_EQ(s.taskco, 7);
    ASSERT_EQ(tasks.pending().size(), 1);
    EXPECT_EQ(tasks.pending().row(0).caption, gbk(u"主题"));
    EXPECT_EQ(tasks.ReadTaskBody(3), (TaskBody{"to@example.com", "cc@example.com", "", {"text"}}));

    // Saved back in the program's own form: one section, CR LF, no mark.
    tasks.SaveAll();
    const QByteArray saved = readBytes(path(QStringLiteral("Vorlantis.vlt")));
    EXPECT_TRUE(saved.startsWith("[smtpconfig]\r\nfrommail=me@example.com\r\n"));
    EXPECT_EQ(saved.count("[smtpconfig]"), 1);
    EXPECT_FALSE(saved.contains("\r\r"));
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), tasks.pending().line(0) + "\r\n");
}

TEST_F(OddFilesTest, SettingsFileThatCouldNotBeReadIsReportedAndNeverWritten)
{
    // A folder where the file should be cannot be read (as root, modes don't stop us).
    QDir(folder.path()).mkdir(QStringLiteral("Vorlantis.vlt"));
    const QStringList problems = settings.LoadSettings();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(path(QStringLiteral("Vorlantis.vlt"))));
    EXPECT_FALSE(settings.readable());
    tasks.LoadTaskLists();

    // Readable again later in the run, it still keeps what it holds.
    QDir(folder.path()).rmdir(QStringLiteral("Vorlantis.vlt"));
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\nwinrun=0\r\ntaskco=40\r\n");
    try {
        tasks.AddTask(dailyReminder("08:00", "x"), {});
        ADD_FAILURE() << "the settings were saved";
    } catch (const AppError& e) {
        EXPECT_EQ(e.problem(), Problem::SettingsLeftUnread);
        EXPECT_EQ(e.file(), path("Vorlantis.vlt"));
    }
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlantis.vlt"))), "[smtpconfig]\r\nwinrun=0\r\ntaskco=40\r\n");
}

} // namespace

#include "FakeUrlOpener.h"
#include "MainWindowFixture.h"

#include "platform/LineFile.h"
#include "store/HolidayCalendar.h"

#include <QAction>
#include <QTest>
#include <QTreeView>

namespace {

// "暂停/恢复" and "跳过下一次" on a pending task rewrite its line and save it;
// a second use takes the change back to the same bytes. Thursday 2024-05-16
// 10:34; 2024 is not in the shipped calendar, so workdays are Monday to Friday.
TEST_F(MainWindowTest, PauseAndSkipNextRewriteTheTaskLine)
{
    const QByteArray line = gbk(u"****-**-**|星期**|09:00|工作日|提醒|ON|0|日报");
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), line + "\r\n");
    TForm1& window = start();
    auto* view = window.findChild<QTreeView*>(QStringLiteral("ListView1"));
    view->setCurrentIndex(view->model()->index(0, 0));
    const struct
    {
        const char* item;
        const char16_t* changed;
    } cases[] = {
        {"SkipNext", u"****-**-**|星期**|09:00;跳过2024-05-17|工作日|提醒|ON|0|日报"},
        {"PauseResume", u"****-**-**|星期**|09:00;暂停|工作日|提醒|ON|0|日报"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        auto* action = window.findChild<QAction*>(QString::fromLatin1(c.item));
        ASSERT_NE(action, nullptr);
        action->trigger();
        EXPECT_EQ(core->tasks().pending().line(0), gbk(c.changed));
        EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), gbk(c.changed) + "\r\n");
        action->trigger();
        EXPECT_EQ(readBytes(path(QStringLiteral("Vorlanttask.ini"))), line + "\r\n");
    }
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
}

// The holiday file is not written at start; "节假日安排…" writes the shipped
// arrangements and hands the file to the desktop's editor.
TEST_F(MainWindowTest, HolidayFileIsWrittenWhenTheUserOpensIt)
{
    TForm1& window = start();
    FakeUrlOpener urls;
    window.setUrlOpener(&urls);
    const QString file = path(HolidayFileName);
    EXPECT_FALSE(QFile::exists(file));
    window.findChild<QAction*>(QStringLiteral("OpenHolidays"))->trigger();
    EXPECT_EQ(readBytes(file), HolidayCalendar::shippedFile());
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl::fromLocalFile(file)});
}

// A holiday file saved while the program runs is read at once; its bad lines
// are named, and today's rows are judged by it.
TEST_F(MainWindowTest, HolidayFileIsReadAgainWhenItChanges)
{
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), gbk(u"****-**-**|星期**|09:00|工作日|提醒|ON|0|日报\r\n"));
    start();
    EXPECT_TRUE(core->holidays().isWorkday(QDate(2024, 5, 17)));
    writeBytes(path(HolidayFileName), gbk(u"2024-05-17|休\r\n2024-05-18|班\r\n2024-5-19|休\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !core->holidays().isWorkday(QDate(2024, 5, 17)); }, 10000));
    EXPECT_TRUE(core->holidays().isWorkday(QDate(2024, 5, 18)));
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors[0].contains(QStringLiteral("第 3 行"))) << prompts.errors[0].toStdString();
}

} // namespace

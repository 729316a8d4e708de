#include "MainWindowFixture.h"

#include "app/TrayController.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"
#include "mail/SmtpProt.h"
#include "platform/TextCodec.h"
#include "scheduler/Scheduler.h"
#include "tests/support/FakeUrlOpener.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>
#include <QSpinBox>
#include <QTreeView>

namespace {

// A loopback port where nothing listens: connecting is refused at once.
QByteArray closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QByteArray::number(port);
}

class MainWindowRunTest : public MainWindowTest
{
protected:
    void writePending(const QList<QByteArray>& lines)
    {
        QByteArray bytes;
        for (const QByteArray& line : lines)
            bytes += line + "\r\n";
        writeBytes(path(QStringLiteral("Vorlanttask.ini")), bytes);
    }
    // Ten seconds after start, then the first pass at the clock's minute.
    void evaluateAndRunPass(TForm1& form)
    {
        form.scheduler().EvaluateToday();
        form.scheduler().CheckDueTasks();
    }
};

TEST_F(MainWindowRunTest, AReminderDueWhileInTheTrayBringsTheWindowBackAndShowsItsBox)
{
    writePending({"****-**-**|" + gbk(u"星期**") + "|10:34|" + gbk(u"每天") + "|" + gbk(u"提醒") + "|ON|0|" +
                  gbk(u"喝水")});
    writeBytes(path(QStringLiteral("Task0.ini")), "\r\n\r\n\r\n" + gbk(u"起来走走") + "\r\n");
    TForm1& form = start();
    form.show();
    form.HideToTray();
    evaluateAndRunPass(form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.tray().showItem()->isEnabled());
    EXPECT_EQ(form.tasks().pending().row(0).status, gbk(u"已经执行"));
    EXPECT_EQ(form.tasks().completed().size(), 1);
    form.scheduler().ShowReminder();
    EXPECT_EQ(prompts.warnings, QStringList{QStringLiteral("提醒:喝水 / 起来走走\r\n")});
    EXPECT_EQ(pages, QStringList{QStringLiteral("https://vorlantis.example/today.htm")});
}

TEST_F(MainWindowRunTest, AFailedMailShowsItsTextsAndUserChangesWaitForThePass)
{
    writeBytes(path(QStringLiteral("Vorlantis.vlt")),
               "[smtpconfig]\r\nfrommail=me@example.com\r\nsmtphost=127.0.0.1\r\nsmtpport=" + closedPort() + "\r\n");
    writePending({"2024-05-16|" + gbk(u"星期**") + "|10:34|" + gbk(u"一次") + "|" + gbk(u"邮件") + "|ON|0|" +
                  gbk(u"报告")});
    writeBytes(path(QStringLiteral("Task0.ini")), "boss@example.com\r\n\r\n\r\nhello\r\n");
    TForm1& form = start();
    FakeUrlOpener urls;
    TForm2 editor(form.tasks(), form.settingsStore().settings(), prompts, clock, form.listGuard(), &form);
    TForm3 settingsDialog(form.tasks(), form.settingsStore(), prompts, &form);
    TForm4 about(urls, &form);
    form.setDialogs(&editor, &settingsDialog, &about);

    // While the failure box is open the pass is still under way: "新建任务"
    // must wait until the pass has ended, and then open the editor.
    bool editorOpenedDuringPass = true;
    bool editorOpenedAfterPass = false;
    prompts.onWarning = [&] {
        form.newTaskClicked();
        editorOpenedDuringPass = editor.isVisible();
        QTimer::singleShot(0, [&] {
            editorOpenedAfterPass = QApplication::activeModalWidget() == &editor;
            editor.close();
        });
    };
    evaluateAndRunPass(form);

    // The box and the status line name the local reason after the fixed text.
    const QString reason = QStringLiteral("500 Connection refused (Winsock error #10061)");
    EXPECT_EQ(prompts.warnings,
              QStringList{QStringLiteral("邮件发送提示 / 邮件发送失败！请检查发信电邮及SMTP\n") + reason});
    EXPECT_EQ(form.statusText(), QStringLiteral("<boss@example.com>邮件发送失败... ") + reason);
    EXPECT_FALSE(editorOpenedDuringPass);
    EXPECT_TRUE(editorOpenedAfterPass);
    // The one-off task counts as run: recorded and gone from the pending list.
    EXPECT_EQ(form.tasks().pending().size(), 0);
    EXPECT_EQ(form.tasks().completed().size(), 1);
}

TEST_F(MainWindowRunTest, ToolbarButtonsOpenTheirDialogs)
{
    TForm1& form = start();
    FakeUrlOpener urls;
    TForm2 editor(form.tasks(), form.settingsStore().settings(), prompts, clock, form.listGuard(), &form);
    TForm3 settingsDialog(form.tasks(), form.settingsStore(), prompts, &form);
    TForm4 about(urls, &form);
    form.setDialogs(&editor, &settingsDialog, &about);
    const struct
    {
        const char* button;
        QString caption;
    } rows[] = {{"SpeedButton1", QStringLiteral("新增定时任务")},
                {"SpeedButton4", QStringLiteral("SMTP参数设置")},
                {"SpeedButton5", QStringLiteral("Vorlantis V1.0")}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        QString opened;
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = modal->windowTitle();
                modal->close();
            }
        });
        form.findChild<QToolButton*>(QLatin1String(row.button))->click();
        EXPECT_EQ(opened, row.caption);
    }
}

TEST_F(MainWindowRunTest, CalendarStartsAtTodayOnItsFirstVisitAndListsTheDaysTasks)
{
    writePending({"2024-05-16|" + gbk(u"星期**") + "|10:35|" + gbk(u"一次") + "|" + gbk(u"提醒") + "|ON|0|a",
                  "****-**-**|" + gbk(u"星期四") + "|08:00|" + gbk(u"每周") + "|" + gbk(u"提醒") + "|ON|1|b",
                  "****-**-**|" + gbk(u"星期五") + "|08:00|" + gbk(u"每周") + "|" + gbk(u"提醒") + "|ON|2|c"});
    TForm1& form = start();
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* calendar = form.findChild<QCalendarWidget*>(QStringLiteral("Calendar1"));
    auto* dayList = form.findChild<QTreeView*>(QStringLiteral("ListView3"));
    pages->setCurrentIndex(2);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 5, 16));
    emit calendar->activated(calendar->selectedDate());
    ASSERT_EQ(dayList->model()->rowCount(), 2);
    EXPECT_EQ(dayList->model()->index(1, 0).data().toString(), QStringLiteral("b"));

    // Later visits keep the date the user chose; the spin boxes move it.
    auto* month = form.findChild<QSpinBox*>(QStringLiteral("SpinEdit2"));
    month->setValue(2);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 16));
    pages->setCurrentIndex(0);
    pages->setCurrentIndex(2);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 16));
}

} // namespace

/*
 * Lets the scheduler send a due mail to a port that refuses it and reads the completed list and
 * the status line after each attempt; a second test raises notices directly and compares their
 * pictures. The fake clock decides when an attempt is due, while the connection itself runs in
 * real time and has to be waited for before any text is read. Texts are read through the view's
 * model, and pictures are compared as drawn images.
 */
#include "MainWindowFixture.h"

#include "app/Artwork.h"
#include "app/NoticeWindows.h"
#include "scheduler/Scheduler.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QTreeView>

// The words and pictures the user reads off the main window: a mail that waits
// for its next attempt says when, a run that failed never reads as done, and
// each notice wears the picture of what it tells.

namespace {

using MainWindowWordsTest = MainWindowTest;

// The status and result columns of the completed list's row with `subject`.
QStringList completedWords(TForm1& form, const QString& subject)
{
    const QAbstractItemModel* model = form.findChild<QTreeView*>(QStringLiteral("ListView2"))->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Column 0 holds the subject, and the first match wins, so the subjects in a test have to
        // differ.
        if (model->index(row, 0).data().toString() == subject)
            return {model->index(row, 1).data().toString(), model->index(row, 5).data().toString()};
    }
    // An empty list means that no row has the subject. Callers that index the result check for a
    // size of 2 first.
    return {};
}

TEST_F(MainWindowWordsTest, AMailWaitingForItsNextAttemptSaysWhenAndAFailedOneIsNeverDone)
{
    // The port is closed, so the connection is refused rather than timing out. The sender and the
    // tasks are written before start(), which reads them.
    writeSender(closedPort());
    writeOneOffsDue({{u"邮件", u"报告", "boss@example.com", "hello"}, {u"提醒", u"开会", "", gbk(u"10 点开会")}});
    TForm1& form = start();
    core->scheduler().EvaluateToday();

    // Refused, a reason that may pass: tried again after 1, 5 and 15 minutes.
    const struct
    {
        int minutesLater; // before the pass
        const char16_t* waiting;
        // This is empty for the first attempt: the count is shown from the second one on.
        const char16_t* attempts;
    } rows[] = {{0, u"等待重试（10:35）", u""},
                {1, u"等待重试（10:40）", u"（已尝试 2 次）"},
                {5, u"等待重试（10:55）", u"（已尝试 3 次）"}};
    // The minutes add up from row to row: the passes run at 10:34, 10:35 and 10:40. With waits of
    // 1, 5 and 15 minutes they announce 10:35, 10:40 and 10:55.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.minutesLater);
        clock.current = clock.current.addSecs(60 * row.minutesLater);
        core->scheduler().CheckDueTasks();
        // CheckDueTasks() returns while the mail is still on its way. Waiting runs the event loop
        // until the outcome is in; reading the row earlier would show the state before the attempt
        // ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return core->scheduler().mailsOnTheirWay() == 0; }, 20000));
        const QString waiting = QString::fromUtf16(row.waiting);
        const QStringList words = completedWords(form, QStringLiteral("报告"));
        ASSERT_EQ(words.size(), 2);
        // A mail that waits for another attempt counts as not finished, just like one that has
        // failed for good.
        EXPECT_EQ(words[0], QStringLiteral("未完成"));
        // The text is compared up to the refusal by the server; what follows is not fixed by this
        // test.
        EXPECT_TRUE(words[1].startsWith(waiting + QString::fromUtf16(row.attempts) +
                                        QStringLiteral(" 邮件服务器“127.0.0.1”拒绝了")))
            << words[1].toStdString();
        EXPECT_TRUE(form.statusText().startsWith(QStringLiteral("<boss@example.com>邮件发送失败，") + waiting +
                                                 QStringLiteral("... 邮件服务器")))
            << form.statusText().toStdString();
    }
    // The reminder beside it did what it was for.
    EXPECT_EQ(completedWords(form, QStringLiteral("开会")),
              (QStringList{QStringLiteral("已经完成"), QStringLiteral("已提醒")}));

    // 10:40 plus 15 minutes is 10:55, the time announced last. This fourth attempt is the final
    // one, so the texts below name no further time.
    clock.current = clock.current.addSecs(60 * 15);
    core->scheduler().CheckDueTasks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->scheduler().mailsOnTheirWay() == 0; }, 20000));
    const QStringList words = completedWords(form, QStringLiteral("报告"));
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[0], QStringLiteral("未完成")) << "a one-off mail that failed is not done";
    EXPECT_TRUE(words[1].startsWith(QStringLiteral("发送失败（已尝试 4 次） "))) << words[1].toStdString();
    EXPECT_TRUE(form.statusText().startsWith(QStringLiteral("<boss@example.com>邮件发送失败... ")))
        << form.statusText().toStdString();
}

bool samePicture(const QIcon& a, const QIcon& b)
{
    // QIcon offers no comparison by content, so both icons are drawn at 32 by 32 and the images
    // compared.
    return a.pixmap(32, 32).toImage() == b.pixmap(32, 32).toImage();
}

// Time, subject, receiver and body are the same for every notice built here, so a different
// picture can come from the outcome or the pass number alone.
MailNotice mailOfPass(quint64 pass, bool failure)
{
    return MailNotice{pass,
                      QDateTime(QDate(2024, 5, 16), QTime(10, 34)),
                      failure,
                      failure ? QStringLiteral("邮件发送提示") : QStringLiteral("邮件:周报"),
                      QStringLiteral("周报"),
                      QStringLiteral("<boss@example.com>"),
                      failure ? QStringLiteral("发送失败") : QStringLiteral("已发送"),
                      QStringLiteral("正文")};
}

TEST(NoticePictures, EachNoticeWearsThePictureOfWhatItTells)
{
    FakeClock clock{QDateTime(QDate(2024, 5, 16), QTime(10, 34))};
    QList<QIcon> trayPictures;
    WidgetNotices notices(clock,
                          [&](const QString&, const QString&, const QIcon& picture) { trayPictures << picture; });
    const QStyle* style = QApplication::style();
    const struct
    {
        const char* name;
        // The notices are raised when the loop reaches the row, not when the table is built, so
        // the newest window belongs to the row under test.
        std::function<void()> tell;
        QIcon picture;
    } rows[] = {
        {"a reminder",
         [&] { notices.reminder(QStringLiteral("提醒:开会"), QStringLiteral("开会"), QStringLiteral("十点"), true); },
         Artwork::reminderIcon()},
        {"a mail that went out",
         [&] { notices.reminder(QStringLiteral("邮件:周报"), QStringLiteral("周报"), QStringLiteral("正文"), true); },
         style->standardIcon(QStyle::SP_MessageBoxInformation)},
        {"a mail that failed",
         [&] { notices.failure(QStringLiteral("邮件发送提示"), QStringLiteral("邮件发送失败！"), true); },
         style->standardIcon(QStyle::SP_MessageBoxWarning)},
        {"the mails of one pass, all sent",
         [&] {
             notices.mail(mailOfPass(1, false), true);
             notices.mail(mailOfPass(1, false), true);
         },
         style->standardIcon(QStyle::SP_MessageBoxInformation)},
        {"the mails of one pass, one failed",
         [&] {
             // The mail that was sent comes first, so the failure after it has to turn the picture
             // of pass 2 into a warning. A number other than 1 keeps these mails apart from the
             // row before.
             notices.mail(mailOfPass(2, false), true);
             notices.mail(mailOfPass(2, true), true);
         },
         style->standardIcon(QStyle::SP_MessageBoxWarning)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.tell();
        ASSERT_FALSE(notices.openWindows().isEmpty());
        // The windows of earlier rows are not closed here, so the row's own window is taken from
        // the end of the list.
        NoticeWindow* window = notices.openWindows().last();
        const auto* shown = window->findChild<QLabel*>(QStringLiteral("noticeIcon"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->pixmap().toImage(), row.picture.pixmap(32, 32).toImage());
        ASSERT_FALSE(trayPictures.isEmpty());
        EXPECT_TRUE(samePicture(trayPictures.last(), row.picture)) << "the tray tells it with the same picture";
    }
    // The three are told apart at a glance.
    EXPECT_FALSE(samePicture(rows[0].picture, rows[1].picture));
    // The indexes rest on the order of the table: 0 is the reminder, 1 the mail that went out, 2
    // the failed one.
    EXPECT_FALSE(samePicture(rows[0].picture, rows[2].picture));
}

} // namespace

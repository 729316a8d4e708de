/*
 * Drives the about dialog with real mouse clicks and checks its texts, layout, links and closing.
 * The fixture shows a fresh dialog for each of its tests and gives it a fake URL opener, which
 * records addresses instead of starting a program. A separate test builds the dialog with a data
 * folder and looks only at how that path is shown.
 */
#include "ChildLookup.h"
#include "FakeUrlOpener.h"

#include "dialogs/FixedAddresses.h"
#include "dialogs/HelpWindow.h"
#include "dialogs/Unit4.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class AboutDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A plain blue picture lets a test recognise the icon by the colour of a single pixel,
        // however it is scaled.
        QPixmap picture(48, 48);
        picture.fill(Qt::blue);
        dialog = std::make_unique<TForm4>(urls, nullptr, QIcon(picture));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    template <typename W> W* control(const char* name) const { return childNamed<W>(dialog.get(), name); }

    // Declared before the dialog, so the opener outlives the dialog that uses it.
    FakeUrlOpener urls;
    std::unique_ptr<TForm4> dialog;
};

} // namespace

TEST_F(AboutDialogTest, ShowsNameVersionAndIcon)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Vorlantis V1.0"));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(control<QLabel>("Label1")->text(), QStringLiteral("Vorlantis 定时邮件发送"));
    EXPECT_EQ(control<QLabel>("Label2")->text(), QStringLiteral("版本 1.0"));
    EXPECT_EQ(control<QLabel>("Label1")->pos(), QPoint(88, 24));
    EXPECT_EQ(control<QLabel>("Label2")->pos(), QPoint(224, 24));
    // The two labels stand side by side without overlapping.
    EXPECT_LE(control<QLabel>("Label1")->geometry().right(), 224);
    const QLabel* image = control<QLabel>("Image1");
    EXPECT_EQ(image->geometry(), QRect(16, 32, 41, 41));
    EXPECT_FALSE(image->pixmap().isNull());
    // The 48 by 48 source is shown in a 41 by 41 label; the pixel at (10, 10) lies well inside
    // either size.
    EXPECT_EQ(image->pixmap().toImage().pixelColor(10, 10), QColor(Qt::blue));

    for (const char* name : {"SpeedButton2", "SpeedButton3"}) {
        SCOPED_TRACE(name);
        const QToolButton* link = control<QToolButton>(name);
        EXPECT_TRUE(link->autoRaise());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(link->size(), QSize(81, 22));
        // It looks like a link, not a label.
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::ButtonText), dialog->palette().color(QPalette::Link));
        // Without this check the test would also pass under a palette whose link colour equals its
        // normal text colour.
        EXPECT_NE(link->palette().color(QPalette::ButtonText), dialog->palette().color(QPalette::WindowText));
    }
    EXPECT_EQ(control<QToolButton>("SpeedButton2")->text(), QStringLiteral("软件帮助"));
    EXPECT_EQ(control<QToolButton>("SpeedButton3")->text(), QStringLiteral("联系作者"));
    EXPECT_EQ(control<QPushButton>("SpeedButton1")->text(), QStringLiteral("确定"));
    EXPECT_EQ(control<QPushButton>("SpeedButton1")->geometry(), QRect(128, 177, 73, 30));
}

TEST_F(AboutDialogTest, HelpOpensTheShippedGuideAndTheMailLinkGoesToTheDesktop)
{
    QTest::mouseClick(control<QToolButton>("SpeedButton2"), Qt::LeftButton);
    QTest::mouseClick(control<QToolButton>("SpeedButton3"), Qt::LeftButton);
    // The second press comes while the first help window is still open, which shows whether the
    // window is reused.
    QTest::mouseClick(control<QToolButton>("SpeedButton2"), Qt::LeftButton);
    const QUrl mail(QStringLiteral("mailto:") + FixedAddresses::contactMail());
    // Three clicks leave one entry, so the help presses did not go through the URL opener.
    EXPECT_EQ(urls.opened, (QList<QUrl>{mail}));
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    // One help window, shown again by the second press, with the guide in it.
    const QList<HelpWindow*> helps = dialog->findChildren<HelpWindow*>();
    ASSERT_EQ(helps.size(), 1);
    EXPECT_TRUE(helps.first()->isVisible());
    // A modal help window would block the dialog it belongs to.
    EXPECT_FALSE(helps.first()->isModal());
    const auto* browser = childNamed<QTextBrowser>(helps.first(), "HelpBrowser");
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("587")))
        << browser->toPlainText().left(200).toStdString();
    EXPECT_EQ(mail.path(), FixedAddresses::contactMail());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(AboutDialogTest, ContactWithoutAMailProgramShowsTheAddressToCopy)
{
    EXPECT_EQ(control<QToolButton>("SpeedButton3")->toolTip(), FixedAddresses::contactMail());
    // The fake now reports that nothing took the address, which leads the dialog to its message
    // box.
    urls.takes = false;
    QString shown;
    // The box runs its own event loop inside the click below, so the code that reads and accepts
    // it must be queued beforehand. If no box is open by then, the text stays empty and the checks
    // on it fail.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Object name, title and text are joined with bars, so one prefix check covers all
            // three.
            shown = box->objectName() + u'|' + box->windowTitle() + u'|' + box->text();
            box->accept();
        }
    });
    QTest::mouseClick(control<QToolButton>("SpeedButton3"), Qt::LeftButton);
    EXPECT_EQ(urls.opened.size(), 1) << "the mail program is asked first";
    EXPECT_TRUE(shown.startsWith(QStringLiteral("ContactBox|联系作者|没有找到可以写邮件的程序。")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(FixedAddresses::contactMail())) << shown.toStdString();
    // The address is also on the clipboard, ready to paste into another program.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), FixedAddresses::contactMail());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(AboutDialogTest, OkAndTheCloseBoxCloseIt)
{
    QTest::mouseClick(control<QPushButton>("SpeedButton1"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    // The button only hides the dialog, so the same object can be shown again to try the second
    // way of closing it.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST(AboutDialogFolder, ShowsTheDataFolderWhole)
{
    FakeUrlOpener urls;
    // Chinese characters and a long last folder name make a path that would reveal shortening or a
    // wrong encoding.
    const QString folder = QStringLiteral("/home/李四/.local/share/Vorlantis/一个很长很长很长很长很长很长的文件夹名");
    TForm4 dialog(urls, nullptr, QIcon(), folder);
    const QLineEdit* shown = childNamed<QLineEdit>(&dialog, "DataFolderEdit");
    EXPECT_EQ(shown->text(), folder);
    EXPECT_TRUE(shown->isReadOnly());
    EXPECT_EQ(childNamed<QLabel>(&dialog, "DataFolderLabel")->text(), QStringLiteral("数据文件夹："));
    // Between the links and "确定".
    EXPECT_GT(shown->geometry().top(), childNamed<QToolButton>(&dialog, "SpeedButton2")->geometry().bottom());
    EXPECT_LT(shown->geometry().bottom(), childNamed<QPushButton>(&dialog, "SpeedButton1")->geometry().top());
}

#include "Unit4.h"

#include "DialogLook.h"
#include "FixedAddresses.h"
#include "HelpWindow.h"
#include "ProgramFont.h"
#include "UrlOpener.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace {

// A flat button that looks like a link: the style's link colour,
// underlined, and the pointing hand.
QToolButton* makeLink(const char* name, const QString& caption, int left, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setGeometry(left, 64, 81, 22);
    QFont font = button->font();
    font.setUnderline(true);
    button->setFont(font);
    QPalette palette = button->palette();
    const QColor link = palette.color(QPalette::Link);
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(role, link);
    button->setPalette(palette);
    return button;
}

} // namespace

TForm4::TForm4(UrlOpener& urls, QWidget* parent, const QIcon& icon, const QString& dataFolder)
    : QDialog(parent, dialogFlags()), m_urls(urls)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Vorlantis V1.0"));
    setModal(true);
    setFont(programFont());
    setFixedSize(316, 214);
    const QIcon programIcon = icon.isNull() ? QApplication::windowIcon() : icon;
    if (!programIcon.isNull())
        setWindowIcon(programIcon);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(16, 32, 41, 41);
    image->setAlignment(Qt::AlignCenter);
    if (!programIcon.isNull())
        image->setPixmap(programIcon.pixmap(32, 32));

    auto* name = new QLabel(QStringLiteral("Vorlantis 定时邮件发送"), this);
    name->setObjectName(QStringLiteral("Label1"));
    name->move(88, 24);
    name->adjustSize();
    auto* version = new QLabel(QStringLiteral("版本 1.0"), this);
    version->setObjectName(QStringLiteral("Label2"));
    version->move(224, 24);
    version->adjustSize();

    QToolButton* help = makeLink("SpeedButton2", QStringLiteral("软件帮助"), 88, this);
    QToolButton* contact = makeLink("SpeedButton3", QStringLiteral("联系作者"), 192, this);
    contact->setToolTip(FixedAddresses::contactMail());

    if (!dataFolder.isEmpty()) {
        auto* folderLabel = new QLabel(QStringLiteral("数据文件夹："), this);
        folderLabel->setObjectName(QStringLiteral("DataFolderLabel"));
        folderLabel->move(16, 108);
        folderLabel->adjustSize();
        // A line that can be scrolled and copied: a long path stays whole.
        auto* folder = new QLineEdit(QDir::toNativeSeparators(dataFolder), this);
        folder->setObjectName(QStringLiteral("DataFolderEdit"));
        folder->setReadOnly(true);
        folder->setGeometry(16, 128, 284, 22);
        folder->setCursorPosition(0);
        folder->setToolTip(folder->text());
    }

    auto* ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("SpeedButton1"));
    ok->setGeometry(128, 177, 73, 30);
    ok->setDefault(true);

    // The guide ships with the program: it opens without a network.
    connect(help, &QToolButton::clicked, this, [this] {
        if (!m_help)
            m_help = new HelpWindow(this);
        m_help->showGuide();
    });
    connect(contact, &QToolButton::clicked, this, &TForm4::contactAuthor);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TForm4::contactAuthor()
{
    const QString address = FixedAddresses::contactMail();
    if (m_urls.open(QUrl(QStringLiteral("mailto:") + address)))
        return;
    // No mail program takes the link: the address itself, to copy.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(address);
    QMessageBox box(QMessageBox::Information, QStringLiteral("联系作者"),
                    QStringLiteral("没有找到可以写邮件的程序。请用你的邮箱给作者写信：\n\n%1\n\n"
                                   "这个地址已复制到剪贴板。")
                        .arg(address),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ContactBox"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void TForm4::openModal()
{
    exec();
}

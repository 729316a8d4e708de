#pragma once

#include <QDialog>
#include <QIcon>

class HelpWindow;
class UrlOpener;

// The about dialog: name, version, and the two links "软件帮助" (the user
// guide that ships with the program, in a help window that does not block the
// dialog) and "联系作者" (a mail to the maker, handed to `urls`; when no mail
// program takes it, a box shows the address, also put on the clipboard);
// under them the folder that holds the data files, read-only and copyable.
// The links look like links: underlined, in the link colour, with the
// pointing hand. It reads and writes nothing.
//
// Object names: Image1, Label1, Label2, SpeedButton2 ("软件帮助"),
// SpeedButton3 ("联系作者"), ContactBox (the box with the address), DataFolderLabel ("数据文件夹："), DataFolderEdit
// and SpeedButton1 ("确定").
class TForm4 : public QDialog
{
    Q_OBJECT

public:
    // `icon`: the program icon; by default the application's window icon.
    // `dataFolder`: the folder of the data files; the row is left out when empty.
    explicit TForm4(UrlOpener& urls, QWidget* parent = nullptr, const QIcon& icon = QIcon(),
                    const QString& dataFolder = QString());

    // Runs the dialog modally.
    void openModal();

private:
    void contactAuthor();

    UrlOpener& m_urls;
    HelpWindow* m_help = nullptr;
};

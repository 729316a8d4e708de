#pragma once

#include <QDialog>
#include <QUrl>

class QTextBrowser;

// The user guide that ships inside the program (a Qt resource), shown in a
// window of its own: it needs no network. The window does not block the one
// it was opened from; it has only a close box and opens centred on its parent.
//
// Object names: HelpWindow, HelpBrowser.
class HelpWindow : public QDialog
{
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the window, or brings it to the front when it is shown already.
    void showGuide();

    // The guide's address inside the program and its HTML text.
    static QUrl guideAddress();
    static QString guideHtml();

private:
    QTextBrowser* m_browser = nullptr;
};

#pragma once

#include <QStringList>
#include <QTranslator>

class QCoreApplication;

// Qt's own Chinese texts, with the few that its translation file lacks: the
// kind the file chooser's 类型 column gives a folder ("Folder") comes from a
// context the file does not have.
class QtTexts : public QTranslator
{
public:
    [[nodiscard]] QString translate(const char* context, const char* sourceText, const char* disambiguation,
                                    int n) const override;
    [[nodiscard]] bool isEmpty() const override { return false; }
};

// Loads Qt's own Chinese texts for the standard dialogs and buttons (the file
// chooser, message box buttons, context menus of edit fields) into
// `translator` and installs it; call it before the first window. Returns
// false, installing nothing, when the translation file is not on the machine
// (Debian package qt6-translations-l10n): the program then goes on with Qt's
// English texts.
bool installQtTranslations(QCoreApplication& app, QtTexts& translator);

// Whether a start goes straight to the tray instead of showing the main
// window: started with the autostart entry's switch, and a tray is there to
// hold the icon. Without a tray the window is shown, so that the program is
// never running out of the user's reach.
bool startsInTray(const QStringList& arguments, bool trayAvailable);

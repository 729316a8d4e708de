#pragma once

#include <QStringList>

class QCoreApplication;
class QTranslator;

// Loads Qt's own Chinese texts for the standard dialogs and buttons (the file
// chooser, message box buttons, context menus of edit fields) into
// `translator` and installs it; call it before the first window. Returns
// false, installing nothing, when the translation file is not on the machine
// (Debian package qt6-translations-l10n): the program then goes on with Qt's
// English texts.
bool installQtTranslations(QCoreApplication& app, QTranslator& translator);

// Whether a start goes straight to the tray instead of showing the main
// window: started with the autostart entry's switch, and a tray is there to
// hold the icon. Without a tray the window is shown, so that the program is
// never running out of the user's reach.
bool startsInTray(const QStringList& arguments, bool trayAvailable);

#include "DesktopStart.h"

#include "CommandLine.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication& app, QTranslator& translator)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         folder))
        return false;
    return app.installTranslator(&translator);
}

bool startsInTray(const QStringList& arguments, bool trayAvailable)
{
    return trayAvailable && parseCommandLine(arguments, false).tray;
}

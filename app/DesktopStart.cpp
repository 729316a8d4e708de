#include "DesktopStart.h"

#include "CommandLine.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <cstring>

QString QtTexts::translate(const char* context, const char* sourceText, const char* disambiguation, int n) const
{
    QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    if (!text.isEmpty() || std::strcmp(context, "QAbstractFileIconProvider") != 0)
        return text;
    static const struct
    {
        const char* english;
        const char* chinese;
    } kinds[] = {{"Folder", "文件夹"}, {"Drive", "驱动器"}, {"Shortcut", "快捷方式"}};
    for (const auto& kind : kinds)
        if (std::strcmp(sourceText, kind.english) == 0)
            return QString::fromUtf8(kind.chinese);
    return text;
}

bool installQtTranslations(QCoreApplication& app, QtTexts& translator)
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

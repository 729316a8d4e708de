#include "Autostart.h"

#include "AppError.h"
#include "DataFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

XdgAutostart::XdgAutostart(QString programPath) : m_programPath(std::move(programPath)) {}

QString XdgAutostart::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/Vorlantis.desktop");
}

QByteArray XdgAutostart::entryText(const QString& programPath)
{
    // Exec quoting of the desktop entry format: the path goes in double quotes
    // with ", `, $ and \ escaped by a backslash; then the value itself is a
    // string in which a backslash is written twice, and % is doubled because
    // it starts a field code.
    QString quoted;
    for (const QChar c : programPath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Vorlantis\n";
    // Started at login, the program goes straight to the tray.
    text += "Exec=\"" + quoted.toUtf8() + "\" " + trayOption().toUtf8() + "\n";
    text += "Terminal=false\n";
    return text;
}

void XdgAutostart::write(bool on)
{
    const QString path = entryPath();
    if (!on) {
        QFile::remove(path);
        return;
    }
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw AppError(path);
        DiskFiles().replace(path, entryText(m_programPath));
    } catch (const AppError&) {
        throw AppError(QStringLiteral("Failed to set data for 'Vorlantis'"));
    }
}

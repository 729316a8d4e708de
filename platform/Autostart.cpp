#include "Autostart.h"

#include "AppError.h"
#include "DataFiles.h"
#include "DesktopId.h"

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
    // The installed icon; without the install the desktop shows its default.
    text += "Icon=" + QByteArray(DesktopId.data(), DesktopId.size()) + "\n";
    return text;
}

bool XdgAutostart::fitsAnEntry(const QString& programPath)
{
    // A line break would end the Exec line and let the rest of the path
    // stand as a line of its own (a second key, another command); the entry
    // format has no way to carry one inside a command line.
    for (const QChar c : programPath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return !programPath.isEmpty();
}

void XdgAutostart::write(bool on)
{
    const QString path = entryPath();
    if (!on) {
        QFile::remove(path);
        return;
    }
    if (!fitsAnEntry(m_programPath)) {
        QString shown = m_programPath;
        shown.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r"));
        throw AppError(Problem::AutostartPathControl, shown);
    }
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw AppError(Problem::CannotWrite, path);
        DiskFiles().replace(path, entryText(m_programPath));
    } catch (const AppError& e) {
        throw AppError(Problem::AutostartUnwritable, path, e.reason());
    }
}

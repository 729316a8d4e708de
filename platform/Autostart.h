#pragma once

#include <QString>

// The program's entry in the user's autostart list.
class Autostart
{
public:
    virtual ~Autostart() = default;
    // on: writes the entry pointing at the program file; throws AppError
    // (Problem::AutostartUnwritable, or AutostartPathControl when the
    // program's path cannot stand in an entry).
    // off: removes the entry; a missing entry or any failure is passed over.
    virtual void write(bool on) = 0;
};

// The per-user XDG autostart entry $XDG_CONFIG_HOME/autostart/Vorlantis.desktop.
class XdgAutostart : public Autostart
{
public:
    explicit XdgAutostart(QString programPath);

    void write(bool on) override;

    static QString entryPath();
    // The desktop entry's text for a program file path that fitsAnEntry();
    // its Exec line starts the program with trayOption(); its Icon is the
    // installed program icon (DesktopId).
    static QByteArray entryText(const QString& programPath);
    // False for a path that an entry cannot hold safely: one with a line
    // break or another control character. write(true) refuses such a path.
    static bool fitsAnEntry(const QString& programPath);
    // The command-line switch of a start from the autostart entry.
    static QString trayOption() { return QStringLiteral("--tray"); }

private:
    QString m_programPath;
};

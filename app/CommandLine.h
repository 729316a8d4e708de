#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. The program knows:
//   --help, -h        prints the usage and ends (code 0)
//   --version, -v     prints "Vorlantis 1.0" and ends (code 0)
//   --tray            starts in the tray (the autostart entry's switch)
//   --data-dir DIR    keeps the data files in DIR instead of the usual folder
// Neither --help nor --version opens a window or touches a file.
struct CommandLine
{
    enum class Action
    {
        Run,  // start the program with the options below
        Exit, // print `output` to standard output, `error` to standard error, end with `exitCode`
    };
    Action action = Action::Run;
    int exitCode = 0;
    QString output;
    QString error;
    bool tray = false;
    QString dataDir;
};

// Reads `arguments` (the program's name first). With `strict` off, options
// it does not know are passed over, so that --help and --version are
// answered before the GUI library has taken its own options (-platform,
// -session, ...) out of the list; with `strict` on, such an option or a
// missing value is an error (code 2) that names it and points to --help.
CommandLine parseCommandLine(const QStringList& arguments, bool strict);

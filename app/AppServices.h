#pragma once

#include <QString>
#include <functional>

class Autostart;
class Clock;
class DataFiles;
class Keyring;
class PowerOff;
class Prompts;
class QTextBrowser;
class SecretBox;

// What the main window takes from the platform. The program passes the real
// services; tests pass fakes for what must not happen on a test machine.
struct AppServices
{
    // The folder of the data files (chooseDataFolder).
    QString dataFolder;
    DataFiles& files;
    const SecretBox& secrets;
    Autostart& autostart;
    Clock& clock;
    Prompts& prompts;
    PowerOff& powerOff;
    // Shows a web page in the browser strip; empty: fetch it over the network.
    std::function<void(QTextBrowser*, const QString&)> showPage;
    // Whether the desktop has a system tray to hide the window in; empty: ask
    // the desktop each time.
    std::function<bool()> trayAvailable;
    // The desktop's keyring for the SMTP password; nullptr: the key file only.
    Keyring* keyring = nullptr;
};

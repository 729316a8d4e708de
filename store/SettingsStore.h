#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

class Autostart;
class DataFiles;
class Keyring;
class ProfileFile;
class SecretBox;

// The settings held for the whole run, one field per key of "Vorlantis.vlt".
struct CurrentSettings
{
    QByteArray frommail;
    QByteArray fromname;
    QByteArray smtphost;
    QByteArray username;
    QByteArray password; // plain in memory, protected in the file
    bool ifauth = false;
    bool winrun = true;
    int taskco = 0; // TaskCounter: the number the next new task gets
    // The web page the browser strip shows each day; empty (the default):
    // none is fetched. Read only: set by editing the file, kept by every save.
    QByteArray dailypage;
    // Our own keys, after the original's.
    int smtpport = 25;
    QByteArray smtpsecurity = "auto"; // auto, starttls, tls or none
    QByteArray smtpcafile;            // PEM file trusted besides the system's CAs; empty: none
    // The user has been told once that closing the window leaves the
    // program running in the tray.
    bool traytold = false;

    // The scheduler's keys, written after the keys above.
    // Minutes a scheduled run may come late and still run by itself.
    int catchup = DefaultCatchUpMinutes;
    // The moment up to which the scheduler has looked at the tasks; invalid
    // before the first pass ever. Written with the saves that happen anyway.
    QDateTime lastpass;
    // The zone's offset from UTC in seconds when lastpass was set: what the
    // local times written then stand for after the zone has changed (none
    // in a file from before this key).
    std::optional<int> utcoffset;
    static constexpr int DefaultCatchUpMinutes = 60;
};

// The values "smtpsecurity" may hold; anything else reads as "auto".
bool isSmtpSecurityValue(const QByteArray& value);

// The settings file "Vorlantis.vlt" in the program folder: section
// "smtpconfig" with the keys frommail, fromname, smtphost, username, password,
// ifauth, winrun and taskco, then our own smtpport (1-65535, missing or odd:
// 25), smtpsecurity (missing or odd: auto), smtpcafile (missing: none) and
// traytold (0 or 1, missing: 0),
// then the scheduler's catchup, lastpass and utcoffset (seconds, at most 14
// hours either way; otherwise none). Our keys are written only once
// they differ from their defaults or are in the file already, so a file that
// never used them keeps its bytes. Other
// sections and keys are kept as they are.
class SettingsStore
{
public:
    SettingsStore(QString programFolder, DataFiles& files, const SecretBox& secrets, Autostart& autostart);

    CurrentSettings& settings() { return m_settings; }
    const CurrentSettings& settings() const { return m_settings; }
    QString path() const;

    // Fills the settings from the file; a missing file, key or unreadable
    // value gives the defaults. Writes nothing. Returns the texts the user
    // must see: only a stored password that is protected but does not open
    // (another user's key, a lost or refused key file) gives one. Such a
    // password is empty in memory, never its protected text, and stays in the
    // file as it is until a new password is saved.
    //
    // A file that exists but cannot be read gives the defaults too, is
    // reported, and counts as not read for the rest of the run (readable()).
    QStringList LoadSettings();
    // False when the last LoadSettings found the file but could not read it:
    // then nothing that the file decides may be acted on, such as turning
    // autostart back on at exit, and SaveSettings refuses to write.
    bool readable() const { return m_readable; }
    // Writes all eight keys (and ours, see above), the password protected, and flushes the file to
    // disk. Throws AppError naming the file when it cannot be written or could
    // not be read at start (Problem::SettingsLeftUnread), or the key file's
    // error when the password cannot be protected; then nothing is written.
    // `later`: written through DataFiles::replaceLater, starting from the
    // file as this object last read or wrote it.
    void SaveSettings(bool later = false);
    // on: writes the autostart entry (throws Autostart's AppError); off:
    // removes it silently.
    void WriteAutostart(bool on);

    // The desktop's keyring, when one may be used; nullptr (the default): the
    // password is sealed with the key file only. With a keyring that runs,
    // LoadSettings moves a password the file holds into it, and a new
    // password is kept there; the file then holds only a reference ("vlk1:").
    // Without one, a new password is sealed with the key file as before, and
    // a reference whose keyring does not run reads as a password that did not
    // open (reported, kept in the file). Call before LoadSettings.
    void setKeyring(Keyring* keyring) { m_keyring = keyring; }

private:
    void loadSchedulerKeys(const ProfileFile& file);
    void saveSchedulerKeys(ProfileFile& file) const;
    // The password's form for the file: the stored one while the password is
    // unchanged, else a new keyring reference or sealed text. Throws the key
    // file's AppError.
    QByteArray storedPassword();
    // Puts the password into the keyring and remembers its reference; false
    // when the keyring refused.
    bool keepInKeyring(const QByteArray& password);
    QString keyringAccount() const;

    QString m_programFolder;
    DataFiles& m_files;
    const SecretBox& m_secrets;
    Autostart& m_autostart;
    CurrentSettings m_settings;
    QByteArray m_unopenedPassword; // the stored text of a password that did not open
    Keyring* m_keyring = nullptr;
    QByteArray m_storedPassword; // the file's text for m_storedFor
    QByteArray m_storedFor;      // the password m_storedPassword stands for
    bool m_readable = true;
    // The file as last read or written here; not read: none.
    std::optional<QByteArray> m_fileBytes;
};

#include "SettingsStore.h"

#include "DataFolder.h"

#include "platform/AppError.h"
#include "platform/Autostart.h"
#include "platform/DataFiles.h"
#include "platform/Keyring.h"
#include "platform/ProfileFile.h"
#include "platform/SecretBox.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>

namespace {

const QByteArray Section("smtpconfig");
// The settings file's form of a password kept in the desktop's keyring: this
// prefix, then the base64 of the keyring account it is kept under.
const QByteArray KeyringPrefix("vlk1:");

bool isKeyringReference(const QByteArray& stored)
{
    return stored.startsWith(KeyringPrefix);
}

QByteArray flag(bool on)
{
    return on ? QByteArray("1") : QByteArray("0");
}

// Flags are written as 1 and 0; any other number a hand-edited file may hold
// counts as on unless it is 0, and a value that is no number keeps the default.
bool readFlag(const ProfileFile& file, const char* key, bool fallback)
{
    return file.readInteger(Section, key, fallback ? 1 : 0) != 0;
}

} // namespace

bool isSmtpSecurityValue(const QByteArray& value)
{
    return value == "auto" || value == "starttls" || value == "tls" || value == "none";
}

SettingsStore::SettingsStore(QString programFolder, DataFiles& files, const SecretBox& secrets, Autostart& autostart)
    : m_programFolder(std::move(programFolder)), m_files(files), m_secrets(secrets), m_autostart(autostart)
{
}

QString SettingsStore::path() const
{
    return QDir(m_programFolder).filePath(SettingsFileName);
}

QStringList SettingsStore::LoadSettings()
{
    m_settings = CurrentSettings();
    m_unopenedPassword.clear();
    m_storedPassword.clear();
    m_storedFor.clear();
    m_readable = true;
    std::optional<QByteArray> bytes;
    try {
        bytes = m_files.read(path());
    } catch (const AppError& e) {
        // The defaults stand in memory, but the file keeps the user's choices.
        m_readable = false;
        return {problemText(Problem::SettingsUnread, path(), e.reason())};
    }
    if (!bytes)
        return {};
    QStringList problems;
    const ProfileFile file(*bytes);
    m_settings.frommail = file.readString(Section, "frommail", {});
    m_settings.fromname = file.readString(Section, "fromname", {});
    m_settings.smtphost = file.readString(Section, "smtphost", {});
    m_settings.username = file.readString(Section, "username", {});
    const QByteArray stored = file.readString(Section, "password", {});
    if (isKeyringReference(stored)) {
        std::optional<QByteArray> password;
        const bool running = m_keyring && m_keyring->available();
        if (running)
            password = m_keyring->read(QString::fromUtf8(QByteArray::fromBase64(stored.mid(KeyringPrefix.size()))));
        if (password && !password->isEmpty()) {
            m_settings.password = *password;
            m_storedPassword = stored;
            m_storedFor = *password;
        } else {
            // It waits in the keyring; the reference stays until a new password is saved.
            m_unopenedPassword = stored;
            problems.append(problemText(running ? Problem::KeyringMissing : Problem::KeyringNotRunning, path()));
        }
    } else if (!SecretBox::looksProtected(stored)) {
        m_settings.password = stored; // stored in clear: protected by the next save
    } else {
        std::optional<QByteArray> password;
        QString keyProblem;
        try {
            password = m_secrets.unprotect(stored);
        } catch (const AppError& e) {
            keyProblem = e.text();
        }
        if (password) {
            m_settings.password = *password;
            m_storedPassword = stored;
            m_storedFor = *password;
        } else {
            // The protected text is no password: sent to a server it would
            // fail, and it must not pass for one. The user enters it again.
            m_unopenedPassword = stored;
            problems.append(keyProblem.isEmpty() ? problemText(Problem::PasswordOtherKey, path(), m_secrets.keyFile())
                                                 : problemText(Problem::PasswordUnreadable, path(), keyProblem));
        }
    }
    m_settings.ifauth = readFlag(file, "ifauth", false);
    m_settings.winrun = readFlag(file, "winrun", true);
    m_settings.taskco = file.readInteger(Section, "taskco", 0);
    loadSchedulerKeys(file);
    m_settings.dailypage = file.readString(Section, "dailypage", {});
    const int port = file.readInteger(Section, "smtpport", 25);
    m_settings.smtpport = port >= 1 && port <= 65535 ? port : 25;
    const QByteArray security = file.readString(Section, "smtpsecurity", "auto").trimmed().toLower();
    m_settings.smtpsecurity = isSmtpSecurityValue(security) ? security : QByteArray("auto");
    m_settings.smtpcafile = file.readString(Section, "smtpcafile", {});
    m_settings.traytold = readFlag(file, "traytold", false);
    // A keyring that runs now takes over a password the file holds itself;
    // the next save writes only the reference. Done here, at start, where
    // waiting for the keyring is safe.
    if (!m_settings.password.isEmpty() && !isKeyringReference(m_storedPassword) && m_keyring && m_keyring->available())
        keepInKeyring(m_settings.password);
    return problems;
}

QString SettingsStore::keyringAccount() const
{
    return QStringLiteral("SMTP password of %1").arg(QDir::cleanPath(QDir(path()).absolutePath()));
}

bool SettingsStore::keepInKeyring(const QByteArray& password)
{
    const QString account = keyringAccount();
    if (!m_keyring->write(account, password))
        return false;
    m_storedPassword = KeyringPrefix + account.toUtf8().toBase64();
    m_storedFor = password;
    return true;
}

QByteArray SettingsStore::storedPassword()
{
    // A password that did not open stays as it is until a new one is
    // entered: with its key file or keyring back it opens again.
    if (m_settings.password.isEmpty())
        return m_unopenedPassword;
    if (m_settings.password == m_storedFor && !m_storedPassword.isEmpty())
        return m_storedPassword;
    // A new password: into the keyring when one runs, else sealed with the key file.
    if (m_keyring && m_keyring->available() && keepInKeyring(m_settings.password))
        return m_storedPassword;
    const QByteArray sealed = m_secrets.protect(m_settings.password);
    m_storedPassword = sealed;
    m_storedFor = m_settings.password;
    return sealed;
}

void SettingsStore::SaveSettings(bool later)
{
    // A file that could not be read at start holds choices this run does not
    // know: writing the defaults over it would undo them.
    if (!m_readable)
        throw AppError(Problem::SettingsLeftUnread, path());
    // First, as it may wait for the keyring: then the file is read and
    // written without a wait in between.
    const QByteArray password = storedPassword();
    // Start from the file as it is, so that other sections and keys survive.
    ProfileFile file;
    try {
        // A write that waits has not reached the file yet: what was handed
        // over last is the file as it will be.
        const std::optional<QByteArray> bytes = later && m_fileBytes ? m_fileBytes : m_files.read(path());
        if (bytes)
            file = ProfileFile(*bytes);
    } catch (const AppError& e) {
        // Writing over a file we could not read would lose what it holds.
        throw AppError(Problem::SettingsNowUnread, path(), e.reason());
    }
    file.writeString(Section, "frommail", m_settings.frommail);
    file.writeString(Section, "fromname", m_settings.fromname);
    file.writeString(Section, "smtphost", m_settings.smtphost);
    file.writeString(Section, "username", m_settings.username);
    file.writeString(Section, "password", password);
    file.writeString(Section, "ifauth", flag(m_settings.ifauth));
    file.writeString(Section, "winrun", flag(m_settings.winrun));
    file.writeString(Section, "taskco", QByteArray::number(m_settings.taskco));
    // Ours go after the original's keys, which it still reads as before.
    const auto writeOwn = [&file](const char* key, const QByteArray& value, const QByteArray& fallback) {
        const QByteArray absent("\x01"
                                "absent");
        if (value != fallback || file.readString(Section, key, absent) != absent)
            file.writeString(Section, key, value);
    };
    writeOwn("smtpport", QByteArray::number(m_settings.smtpport), "25");
    writeOwn("smtpsecurity", m_settings.smtpsecurity, "auto");
    writeOwn("smtpcafile", m_settings.smtpcafile, {});
    writeOwn("traytold", flag(m_settings.traytold), "0");
    saveSchedulerKeys(file);
    m_fileBytes = file.bytes();
    if (later)
        m_files.replaceLater(path(), *m_fileBytes, SettingsStage);
    else
        m_files.replace(path(), *m_fileBytes);
    if (!m_settings.password.isEmpty())
        m_unopenedPassword.clear();
}

void SettingsStore::WriteAutostart(bool on)
{
    m_autostart.write(on);
}

// --- The scheduler's keys: catchup (minutes) and lastpass ("yyyy-MM-dd hh:mm:ss").

namespace {

const char* const LastPassForm = "yyyy-MM-dd hh:mm:ss";
constexpr int MaxCatchUpMinutes = 24 * 60;
constexpr int MaxUtcOffsetSecs = 14 * 3600;

} // namespace

void SettingsStore::loadSchedulerKeys(const ProfileFile& file)
{
    const int catchup = file.readInteger(Section, "catchup", CurrentSettings::DefaultCatchUpMinutes);
    m_settings.catchup = std::clamp(catchup, 0, MaxCatchUpMinutes);
    m_settings.lastpass = QDateTime::fromString(QString::fromLatin1(file.readString(Section, "lastpass", {})),
                                                QLatin1String(LastPassForm));
    constexpr int None = MaxUtcOffsetSecs + 1;
    const int offset = file.readInteger(Section, "utcoffset", None);
    m_settings.utcoffset = std::abs(offset) <= MaxUtcOffsetSecs ? std::optional<int>(offset) : std::nullopt;
}

void SettingsStore::saveSchedulerKeys(ProfileFile& file) const
{
    // A file that never had these keys keeps its old bytes until they matter.
    const int catchup = std::clamp(m_settings.catchup, 0, MaxCatchUpMinutes);
    if (catchup != CurrentSettings::DefaultCatchUpMinutes || !file.readString(Section, "catchup", {}).isEmpty())
        file.writeString(Section, "catchup", QByteArray::number(catchup));
    if (m_settings.lastpass.isValid())
        file.writeString(Section, "lastpass", m_settings.lastpass.toString(QLatin1String(LastPassForm)).toLatin1());
    if (m_settings.utcoffset)
        file.writeString(Section, "utcoffset", QByteArray::number(*m_settings.utcoffset));
}

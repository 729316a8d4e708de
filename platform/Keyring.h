#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The desktop's keyring: a Secret Service (GNOME Keyring, KWallet) on the
// session bus. Secrets are kept under this program's name and an account.
class Keyring
{
public:
    virtual ~Keyring() = default;
    // Whether a keyring runs on the session bus now.
    virtual bool available() = 0;
    // The secret kept under `account`; std::nullopt when there is none or the
    // keyring did not answer.
    virtual std::optional<QByteArray> read(const QString& account) = 0;
    // Keeps `secret` under `account`, replacing what was there; false when
    // the keyring refused or did not answer.
    virtual bool write(const QString& account, const QByteArray& secret) = 0;
};

// The keyring through QtKeychain. Each call waits for the keyring's answer,
// at most `timeoutMs` (a locked keyring may ask the user to unlock it), in a
// local event loop: timers and other events of the program run meanwhile, so
// callers make these calls only where such a wait is safe.
class DesktopKeyring : public Keyring
{
public:
    explicit DesktopKeyring(int timeoutMs = 10000);

    bool available() override;
    std::optional<QByteArray> read(const QString& account) override;
    bool write(const QString& account, const QByteArray& secret) override;

    // The service name the secrets are kept under.
    static QString serviceName() { return QStringLiteral("Vorlantis"); }

private:
    int m_timeoutMs;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Per-user protection of a stored secret: an authenticated cipher under a
// random key kept in a key file that only this user can read (mode 0600).
// The protected form is text that fits a profile value: "vlt1:" followed by
// the base64 of nonce and sealed bytes.
//
// A key file that is there but is not a regular file, belongs to another
// user or grants any right to group or others is refused: it is never read,
// and the calls that need it throw AppError naming the file and what is wrong.
class SecretBox
{
public:
    // `keyFile` empty: the default key file in the user's config folder.
    explicit SecretBox(QString keyFile = QString());

    static QString defaultKeyFile();
    const QString& keyFile() const { return m_keyFile; }

    // Creates the key file (mode 0600) on first use. Throws AppError naming
    // the key file when it is refused or can be neither read nor created.
    QByteArray protect(const QByteArray& secret) const;
    // The secret, or std::nullopt when `stored` is not in the protected form
    // or does not open with this user's key (a missing key file included):
    // then it is not ours to undo. Throws AppError when the key file is refused.
    std::optional<QByteArray> unprotect(const QByteArray& stored) const;

    static bool looksProtected(const QByteArray& stored);

private:
    std::optional<QByteArray> loadKey(bool create) const;
    std::optional<QByteArray> createKey() const;

    QString m_keyFile;
};

#include "SecretBox.h"

#include "AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace {

const QByteArray Prefix = QByteArrayLiteral("vlt1:");

bool initSodium()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

SecretBox::SecretBox(QString keyFile) : m_keyFile(keyFile.isEmpty() ? defaultKeyFile() : std::move(keyFile)) {}

QString SecretBox::defaultKeyFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vorlantis/secret.key");
}

bool SecretBox::looksProtected(const QByteArray& stored)
{
    return stored.startsWith(Prefix);
}

std::optional<QByteArray> SecretBox::loadKey(bool create) const
{
    QFile file(m_keyFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = file.readAll();
        if (key.size() == crypto_secretbox_KEYBYTES)
            return key;
        return std::nullopt;
    }
    if (!create || !initSodium())
        return std::nullopt;
    QDir().mkpath(QFileInfo(m_keyFile).absolutePath());
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    const QByteArray path = QFile::encodeName(m_keyFile);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return loadKey(false); // another copy may have created it meanwhile
    const bool ok = ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.constData());
        return std::nullopt;
    }
    return key;
}

QByteArray SecretBox::protect(const QByteArray& secret) const
{
    const std::optional<QByteArray> key = loadKey(true);
    if (!key || !initSodium())
        throw AppError(QStringLiteral("Unable to use the key file %1").arg(m_keyFile));
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.constData()),
                          static_cast<unsigned long long>(secret.size()), out,
                          reinterpret_cast<const unsigned char*>(key->constData()));
    return Prefix + sealed.toBase64();
}

std::optional<QByteArray> SecretBox::unprotect(const QByteArray& stored) const
{
    if (!looksProtected(stored) || !initSodium())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(Prefix.size()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    const std::optional<QByteArray> key = loadKey(false);
    if (!key)
        return std::nullopt;
    const QByteArray& sealed = decoded.decoded;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    const qsizetype cipherSize = sealed.size() - crypto_secretbox_NONCEBYTES;
    QByteArray secret(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), in + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(cipherSize), in,
                                   reinterpret_cast<const unsigned char*>(key->constData())) != 0)
        return std::nullopt;
    return secret;
}

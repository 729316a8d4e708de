#include "SecretBox.h"

#include "AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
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
    const QByteArray path = QFile::encodeName(m_keyFile);
    // Non-blocking, so that a FIFO in the key file's place cannot hold us up.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT && create)
            return createKey();
        return std::nullopt;
    }
    struct stat st = {};
    Problem refusal = Problem::None;
    QString detail;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal = Problem::KeyNotAFile;
    } else if (st.st_uid != ::geteuid()) {
        refusal = Problem::KeyOtherOwner;
        detail = QString::number(st.st_uid);
    } else if ((st.st_mode & 077) != 0) {
        refusal = Problem::KeyOpenToOthers;
        detail = QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    if (refusal != Problem::None) {
        ::close(fd);
        throw AppError(refusal, m_keyFile, detail);
    }
    QByteArray key(crypto_secretbox_KEYBYTES + 1, '\0');
    const ssize_t n = ::read(fd, key.data(), static_cast<size_t>(key.size()));
    ::close(fd);
    if (n != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    key.truncate(crypto_secretbox_KEYBYTES);
    return key;
}

std::optional<QByteArray> SecretBox::createKey() const
{
    if (!initSodium())
        return std::nullopt;
    QDir().mkpath(QFileInfo(m_keyFile).absolutePath());
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    // The key is written whole to a temporary file (mkstemp: mode 0600) and
    // then linked in under its name, so that a crash never leaves a short key
    // file behind, and a key file that another copy made meanwhile wins.
    const QByteArray path = QFile::encodeName(m_keyFile);
    QByteArray temp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return std::nullopt;
    bool ok = ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    const int linked = ok ? ::link(temp.constData(), path.constData()) : -1;
    const int linkError = errno;
    ::unlink(temp.constData());
    if (!ok)
        return std::nullopt;
    if (linked != 0) {
        if (linkError == EEXIST)
            return loadKey(false);
        // A file system without hard links: create it in place.
        const int direct = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (direct < 0)
            return loadKey(false);
        ok = ::write(direct, key.constData(), static_cast<size_t>(key.size())) == key.size() && ::fsync(direct) == 0;
        ok = ::close(direct) == 0 && ok;
        if (!ok) {
            ::unlink(path.constData());
            return std::nullopt;
        }
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(m_keyFile).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return key;
}

QByteArray SecretBox::protect(const QByteArray& secret) const
{
    const std::optional<QByteArray> key = loadKey(true);
    if (!key || !initSodium())
        throw AppError(Problem::KeyUnusable, m_keyFile);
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
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.mid(Prefix.size()), QByteArray::AbortOnBase64DecodingErrors);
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

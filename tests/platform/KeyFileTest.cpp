#include "TestFiles.h"

#include "platform/AppError.h"
#include "platform/SecretBox.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

TEST(KeyFile, IsCreatedReadableAndWritableByItsOwnerOnly)
{
    // Even a process that lets every new file be open to all gets a private key.
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("cfg/secret.key"));
    const mode_t old = ::umask(0);
    const QByteArray sealed = SecretBox(key).protect("pw");
    ::umask(old);
    EXPECT_EQ(modeOf(key), mode_t(S_IFREG | 0600));
    EXPECT_EQ(readBytes(key).size(), 32);
    EXPECT_EQ(SecretBox(key).unprotect(sealed), QByteArray("pw"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("cfg"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("secret.key")})
        << "no temporary file is left beside the key";
}

TEST(KeyFile, ThatOthersCouldReachIsRefusedWithItsNameAndWhy)
{
    const auto chmodTo = [](mode_t mode) {
        return [mode](const QString& key) { ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), mode), 0); };
    };
    const struct
    {
        const char* name;
        std::function<void(const QString&)> spoil;
        Problem problem;  // None: the key is used
        const char* said; // part of the message
        bool needsRoot;
    } rows[] = {
        {"readable by the group", chmodTo(0640), Problem::KeyOpenToOthers, "权限是 0640", false},
        {"readable by others", chmodTo(0604), Problem::KeyOpenToOthers, "权限是 0604", false},
        {"writable by others", chmodTo(0602), Problem::KeyOpenToOthers, "权限是 0602", false},
        {"executable by the group", chmodTo(0610), Problem::KeyOpenToOthers, "权限是 0610", false},
        {"owner only, read only", chmodTo(0400), Problem::None, "", false},
        {"a folder",
         [](const QString& key) {
             QFile::remove(key);
             ASSERT_TRUE(QDir().mkdir(key));
         },
         Problem::KeyNotAFile, "不是普通文件", false},
        {"a named pipe",
         [](const QString& key) {
             QFile::remove(key);
             ASSERT_EQ(::mkfifo(QFile::encodeName(key).constData(), 0600), 0);
         },
         Problem::KeyNotAFile, "不是普通文件", false},
        {"another user's",
         [](const QString& key) { ASSERT_EQ(::chown(QFile::encodeName(key).constData(), 65534, 65534), 0); },
         Problem::KeyOtherOwner, "属于另一个用户（用户号 65534）", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0)
            continue; // only root can give a file away
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("secret.key"));
        const QByteArray sealed = SecretBox(key).protect("pw");
        row.spoil(key);
        const mode_t spoiled = modeOf(key);
        const SecretBox box(key);
        if (row.problem == Problem::None) {
            EXPECT_EQ(box.unprotect(sealed), QByteArray("pw"));
            continue;
        }
        for (const char* call : {"protect", "unprotect"}) {
            SCOPED_TRACE(call);
            try {
                if (call == std::string("protect"))
                    box.protect("other");
                else
                    box.unprotect(sealed);
                ADD_FAILURE() << "the key file was used";
            } catch (const AppError& e) {
                EXPECT_EQ(e.problem(), row.problem);
                EXPECT_EQ(e.file(), key);
                EXPECT_TRUE(e.text().contains(key)) << e.text().toStdString();
                EXPECT_TRUE(e.text().contains(QString::fromUtf8(row.said))) << e.text().toStdString();
            }
        }
        EXPECT_EQ(modeOf(key), spoiled) << "the refused key file is left as it is";
    }
}

} // namespace

#include "platform/SecretBox.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(SecretBox, ProtectsAndTellsItsFormApart)
{
    QTemporaryDir dir;
    const SecretBox box(dir.filePath(QStringLiteral("sub/key")));
    const QByteArray sealed = box.protect("p\xc3\xa4ss");
    EXPECT_TRUE(sealed.startsWith("vlt1:"));
    EXPECT_NE(box.protect("p\xc3\xa4ss"), sealed) << "every sealing takes a fresh nonce";
    EXPECT_EQ(box.unprotect(sealed), QByteArray("p\xc3\xa4ss"));
    EXPECT_EQ(box.unprotect("plain"), std::nullopt);
    EXPECT_EQ(box.unprotect("vlt1:not base64!"), std::nullopt);
    QByteArray tampered = sealed;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(box.unprotect(tampered), std::nullopt);
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("sub/key"))).permissions() & 0x0077, 0);
}

} // namespace

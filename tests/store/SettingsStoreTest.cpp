#include "StoreFixture.h"

#include "platform/TextCodec.h"

namespace {

TEST_F(StoreTest, SettingsKeepForeignSectionsAndProtectAClearPassword)
{
    copyFixture(QStringLiteral("Vorlantis.vlt"));
    settings.LoadSettings();
    const CurrentSettings& s = settings.settings();
    EXPECT_EQ(s.frommail, "a@b.c");
    EXPECT_EQ(s.fromname, toGbk(u"张三"));
    EXPECT_EQ(s.password, "secret") << "a value that is not protected is the password itself";
    EXPECT_TRUE(s.winrun);

    settings.SaveSettings();
    const QByteArray saved = readBytes(path(QStringLiteral("Vorlantis.vlt")));
    EXPECT_FALSE(saved.contains("secret"));
    const QByteArray start = "; kept as it is\r\n[other]\r\nkeep=me\r\n\r\n[SMTPCONFIG]\r\nfrommail=a@b.c\r\nfromname=" +
                             toGbk(u"张三") + "\r\npassword=vlt1:";
    EXPECT_TRUE(saved.startsWith(start)) << saved.constData();
    EXPECT_TRUE(saved.contains("\r\nextra=1\r\nsmtphost=\r\nusername=\r\nifauth=0\r\nwinrun=1\r\ntaskco=0\r\n\r\n"
                               "[tail]\r\nx=y\r\n"))
        << saved.constData();

    SettingsStore again(folder.path(), files, secrets, autostart);
    again.LoadSettings();
    EXPECT_EQ(again.settings().password, "secret");
}

TEST_F(StoreTest, SettingsValuesReadAsTheProfileRulesSay)
{
    struct Row
    {
        const char* name;
        QByteArray file;
        int taskco;
        bool ifauth;
        bool winrun;
    };
    const Row rows[] = {
        {"defaults", "", 0, false, true},
        {"hex counter", "[smtpconfig]\r\ntaskco=0x10\r\n", 16, false, true},
        {"counter not a number", "[smtpconfig]\r\ntaskco=abc\r\n", 0, false, true},
        {"negative counter", "[smtpconfig]\r\ntaskco=-3\r\n", -3, false, true},
        {"flags", "[SmtpConfig]\r\nIFAUTH=1\r\nwinrun=0\r\n", 0, true, false},
        {"flag not a number", "[smtpconfig]\r\nwinrun=yes\r\n", 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), row.file);
        settings.LoadSettings();
        EXPECT_EQ(settings.settings().taskco, row.taskco);
        EXPECT_EQ(settings.settings().ifauth, row.ifauth);
        EXPECT_EQ(settings.settings().winrun, row.winrun);
    }
}

TEST_F(StoreTest, PasswordThatDoesNotOpenIsTakenAsItStands)
{
    // Protected under another user's key: not ours to undo.
    QTemporaryDir otherKey;
    SecretBox other(otherKey.filePath(QStringLiteral("k")));
    const QByteArray foreign = other.protect("pw");
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\npassword=" + foreign + "\r\n");
    settings.LoadSettings();
    EXPECT_EQ(settings.settings().password, foreign);
    EXPECT_EQ(QFileInfo(keyFolder.filePath(QStringLiteral("secret.key"))).exists(), false);

    settings.settings().password = "pw";
    settings.SaveSettings();
    const QFileInfo key(keyFolder.filePath(QStringLiteral("secret.key")));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
}

TEST_F(StoreTest, SettingsFileThatCannotBeWrittenIsNamed)
{
    files.failing = QStringList{QStringLiteral("Vorlantis.vlt")};
    try {
        settings.SaveSettings();
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Unable to write to %1").arg(path(QStringLiteral("Vorlantis.vlt"))));
    }
    settings.WriteAutostart(true);
    settings.WriteAutostart(false);
    EXPECT_EQ(autostart.calls, (QList<bool>{true, false}));
}

} // namespace

#include "StoreFixture.h"

#include "platform/TextCodec.h"

#include <QFileInfo>

namespace {

using SettingsStoreTest = StoreTest;

TEST_F(SettingsStoreTest, SettingsKeepForeignSectionsAndProtectAClearPassword)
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
    const QByteArray start =
        "; kept as it is\r\n[other]\r\nkeep=me\r\n\r\n[SMTPCONFIG]\r\nfrommail=a@b.c\r\nfromname=" + toGbk(u"张三") +
        "\r\npassword=vlt1:";
    EXPECT_TRUE(saved.startsWith(start)) << saved.constData();
    EXPECT_TRUE(saved.contains("\r\nextra=1\r\nsmtphost=\r\nusername=\r\nifauth=0\r\nwinrun=1\r\ntaskco=0\r\n\r\n"
                               "[tail]\r\nx=y\r\n"))
        << saved.constData();

    SettingsStore again(folder.path(), files, secrets, autostart);
    again.LoadSettings();
    EXPECT_EQ(again.settings().password, "secret");
}

TEST_F(SettingsStoreTest, SettingsValuesReadAsTheProfileRulesSay)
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
        {.name = "defaults", .file = "", .taskco = 0, .ifauth = false, .winrun = true},
        {.name = "hex counter",
         .file = "[smtpconfig]\r\ntaskco=0x10\r\n",
         .taskco = 16,
         .ifauth = false,
         .winrun = true},
        {.name = "counter not a number",
         .file = "[smtpconfig]\r\ntaskco=abc\r\n",
         .taskco = 0,
         .ifauth = false,
         .winrun = true},
        {.name = "negative counter",
         .file = "[smtpconfig]\r\ntaskco=-3\r\n",
         .taskco = -3,
         .ifauth = false,
         .winrun = true},
        {.name = "flags",
         .file = "[SmtpConfig]\r\nIFAUTH=1\r\nwinrun=0\r\n",
         .taskco = 0,
         .ifauth = true,
         .winrun = false},
        {.name = "flag not a number",
         .file = "[smtpconfig]\r\nwinrun=yes\r\n",
         .taskco = 0,
         .ifauth = false,
         .winrun = true},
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

TEST_F(SettingsStoreTest, ConnectionKeysReadWithDefaultsAndGoAfterTheOriginalKeys)
{
    struct Row
    {
        const char* name;
        QByteArray file;
        int port;
        QByteArray security;
        QByteArray cafile;
    };
    const Row rows[] = {
        {.name = "missing", .file = "[smtpconfig]\r\nsmtphost=h\r\n", .port = 25, .security = "auto", .cafile = ""},
        {.name = "set",
         .file = "[smtpconfig]\r\nsmtpport=465\r\nsmtpsecurity=TLS\r\nsmtpcafile=/etc/x.pem\r\n",
         .port = 465,
         .security = "tls",
         .cafile = "/etc/x.pem"},
        {.name = "port 0", .file = "[smtpconfig]\r\nsmtpport=0\r\n", .port = 25, .security = "auto", .cafile = ""},
        {.name = "port too large",
         .file = "[smtpconfig]\r\nsmtpport=65536\r\n",
         .port = 25,
         .security = "auto",
         .cafile = ""},
        {.name = "port not a number",
         .file = "[smtpconfig]\r\nsmtpport=smtp\r\n",
         .port = 25,
         .security = "auto",
         .cafile = ""},
        {.name = "port at the top",
         .file = "[smtpconfig]\r\nsmtpport=65535\r\n",
         .port = 65535,
         .security = "auto",
         .cafile = ""},
        {.name = "odd security",
         .file = "[smtpconfig]\r\nsmtpsecurity=ssl\r\n",
         .port = 25,
         .security = "auto",
         .cafile = ""},
        {.name = "security none",
         .file = "[smtpconfig]\r\nsmtpsecurity= none \r\n",
         .port = 25,
         .security = "none",
         .cafile = ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), row.file);
        settings.LoadSettings();
        EXPECT_EQ(settings.settings().smtpport, row.port);
        EXPECT_EQ(settings.settings().smtpsecurity, row.security);
        EXPECT_EQ(settings.settings().smtpcafile, row.cafile);
    }

    // Defaults are not written into a file that never had the keys.
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\nsmtphost=h\r\n");
    settings.LoadSettings();
    settings.SaveSettings();
    EXPECT_FALSE(readBytes(path(QStringLiteral("Vorlantis.vlt"))).contains("smtpport"));

    settings.settings().smtpport = 587;
    settings.settings().smtpsecurity = "starttls";
    settings.SaveSettings();
    EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantis.vlt")))
                    .endsWith("\r\ntaskco=0\r\nsmtpport=587\r\nsmtpsecurity=starttls\r\n"));
    // Back to the defaults: the keys that are there now say so.
    settings.settings().smtpport = 25;
    settings.settings().smtpsecurity = "auto";
    settings.SaveSettings();
    EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantis.vlt")))
                    .endsWith("\r\ntaskco=0\r\nsmtpport=25\r\nsmtpsecurity=auto\r\n"));
}

TEST_F(SettingsStoreTest, PasswordUnderAnotherKeyIsNoPasswordAndTheUserIsTold)
{
    // A settings file copied from another user: protected under a key that is not ours.
    QTemporaryDir otherKey;
    SecretBox other(otherKey.filePath(QStringLiteral("k")));
    const QByteArray foreign = other.protect("pw");
    const QByteArray file = "[smtpconfig]\r\nsmtphost=h\r\nifauth=1\r\npassword=" + foreign + "\r\n";
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), file);
    const QStringList problems = settings.LoadSettings();
    EXPECT_TRUE(settings.settings().password.isEmpty()) << "the protected text is never taken for the password";
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(path(QStringLiteral("Vorlantis.vlt")))) << problems[0].toStdString();
    EXPECT_TRUE(problems[0].contains(secrets.keyFile())) << problems[0].toStdString();
    EXPECT_EQ(QFileInfo(keyFolder.filePath(QStringLiteral("secret.key"))).exists(), false);

    // Saved before a new password is entered, the stored text stays as it was.
    settings.SaveSettings();
    EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantis.vlt"))).contains("\r\npassword=" + foreign + "\r\n"));
    EXPECT_EQ(QFileInfo(keyFolder.filePath(QStringLiteral("secret.key"))).exists(), false);

    settings.settings().password = "pw";
    settings.SaveSettings();
    const QFileInfo key(keyFolder.filePath(QStringLiteral("secret.key")));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    EXPECT_FALSE(readBytes(path(QStringLiteral("Vorlantis.vlt"))).contains(foreign));
    EXPECT_TRUE(settings.LoadSettings().isEmpty());
    EXPECT_EQ(settings.settings().password, "pw");
}

TEST_F(SettingsStoreTest, KeyFileOpenToOthersIsRefusedOnLoadAndSave)
{
    settings.settings().password = "pw";
    settings.SaveSettings();
    const QString keyPath = keyFolder.filePath(QStringLiteral("secret.key"));
    ASSERT_TRUE(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                   QFile::ReadOther)); // 0644
    const QByteArray saved = readBytes(path(QStringLiteral("Vorlantis.vlt")));

    const QStringList problems = settings.LoadSettings();
    EXPECT_TRUE(settings.settings().password.isEmpty());
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(keyPath)) << problems[0].toStdString();
    EXPECT_TRUE(problems[0].contains(QStringLiteral("0644"))) << problems[0].toStdString();

    // Nothing to protect: the stored password is kept and the save goes on.
    settings.settings().fromname = "n";
    settings.SaveSettings();
    EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantis.vlt"))).contains(saved.mid(saved.indexOf("password="), 20)));

    // A new password is not protected with a key that others may read.
    const QByteArray before = readBytes(path(QStringLiteral("Vorlantis.vlt")));
    settings.settings().password = "new";
    try {
        settings.SaveSettings();
        ADD_FAILURE() << "saved with a key file open to others";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.text().contains(keyPath)) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("0644"))) << e.text().toStdString();
    }
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlantis.vlt"))), before) << "nothing is written";

    // Once the key file is the user's alone again, the old password opens.
    ASSERT_TRUE(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_TRUE(settings.LoadSettings().isEmpty());
    EXPECT_EQ(settings.settings().password, "pw");
    EXPECT_EQ(settings.settings().fromname, "n");
}

TEST_F(SettingsStoreTest, SettingsFileThatCannotBeWrittenIsNamed)
{
    files.failing = QStringList{QStringLiteral("Vorlantis.vlt")};
    try {
        settings.SaveSettings();
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.problem(), Problem::DiskFull);
        EXPECT_EQ(e.file(), path(QStringLiteral("Vorlantis.vlt")));
    }
    settings.WriteAutostart(true);
    settings.WriteAutostart(false);
    EXPECT_EQ(autostart.calls, (QList<bool>{true, false}));
}

} // namespace

namespace {

TEST_F(SettingsStoreTest, TheSchedulerKeysFollowTheOriginalKeys)
{
    const struct
    {
        const char* name;
        QByteArray file;
        int catchup;
        std::optional<int> utcoffset;
    } rows[] = {
        {"missing", "", 60, std::nullopt},
        {"set", "[smtpconfig]\r\ncatchup=15\r\nutcoffset=-18000\r\n", 15, -18000},
        {"negative", "[smtpconfig]\r\ncatchup=-5\r\n", 0, std::nullopt},
        {"beyond a day, an offset beyond any zone", "[smtpconfig]\r\ncatchup=99999\r\nutcoffset=54000\r\n", 1440,
         std::nullopt},
        {"not a number", "[smtpconfig]\r\ncatchup=soon\r\nutcoffset=east\r\n", 60, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(path(QStringLiteral("Vorlantis.vlt")), row.file);
        settings.LoadSettings();
        EXPECT_EQ(settings.settings().catchup, row.catchup);
        EXPECT_EQ(settings.settings().utcoffset, row.utcoffset);
        EXPECT_FALSE(settings.settings().lastpass.isValid());
    }

    // A file without them gains only what differs from the defaults, after taskco.
    writeBytes(path(QStringLiteral("Vorlantis.vlt")), "");
    settings.LoadSettings();
    settings.SaveSettings();
    EXPECT_FALSE(readBytes(path(QStringLiteral("Vorlantis.vlt"))).contains("catchup"));
    settings.settings().catchup = 30;
    settings.settings().lastpass = QDateTime(QDate(2024, 5, 16), QTime(8, 1, 30));
    settings.settings().utcoffset = 28800;
    settings.SaveSettings();
    EXPECT_TRUE(readBytes(path(QStringLiteral("Vorlantis.vlt")))
                    .endsWith("taskco=0\r\ncatchup=30\r\nlastpass=2024-05-16 08:01:30\r\nutcoffset=28800\r\n"));
    settings.LoadSettings();
    EXPECT_EQ(settings.settings().catchup, 30);
    EXPECT_EQ(settings.settings().utcoffset, 28800);
    EXPECT_EQ(settings.settings().lastpass, QDateTime(QDate(2024, 5, 16), QTime(8, 1, 30)));
}

} // namespace

#include "TestFiles.h"

#include "platform/AppError.h"
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TEST(Autostart, WritesAValidEntryAndRemovesItSilently)
{
    const QString program = QStringLiteral("/opt/my apps/100%/Vor\"lantis");
    XdgAutostart autostart(program);
    const QString entry = XdgAutostart::entryPath();
    ASSERT_TRUE(entry.startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))));
    autostart.write(false); // nothing there: no complaint
    autostart.write(true);
    const QByteArray text = readBytes(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=Vorlantis\n"));
    EXPECT_TRUE(text.contains("Exec=\"/opt/my apps/100%%/Vor\\\\\"lantis\" --tray\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nIcon=example.vorlantis.Vorlantis\n")) << "the installed menu entry's icon";
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess check;
        check.start(validator, {entry});
        ASSERT_TRUE(check.waitForFinished());
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().constData();
    }
    autostart.write(false);
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST(Autostart, PathThatCouldAddALineIsRefusedAndNothingIsWritten)
{
    const QString entry = XdgAutostart::entryPath();
    QFile::remove(entry);
    const struct
    {
        const char* name;
        QString path;
    } rows[] = {
        {"line feed", QStringLiteral("/tmp/a\nExec=/tmp/evil\n/Vorlantis")},
        {"carriage return", QStringLiteral("/tmp/a\rb/Vorlantis")},
        {"tab", QStringLiteral("/tmp/a\tb/Vorlantis")},
        {"escape", QStringLiteral("/tmp/a\x1b[0mb/Vorlantis")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(XdgAutostart::fitsAnEntry(row.path));
        try {
            XdgAutostart(row.path).write(true);
            ADD_FAILURE() << "the entry was written";
        } catch (const AppError& e) {
            EXPECT_EQ(e.problem(), Problem::AutostartPathControl);
            EXPECT_TRUE(e.text().contains(QStringLiteral("/tmp/a"))) << e.text().toStdString();
            EXPECT_FALSE(e.text().contains(u'\n')) << "the path is shown on one line";
        }
        EXPECT_FALSE(QFileInfo::exists(entry));
    }
    // Blanks, quotes and shell characters stay inside the one quoted argument.
    const QString odd = QStringLiteral("/tmp/a b;c&d|e`f$g'h/Vorlantis");
    EXPECT_TRUE(XdgAutostart::fitsAnEntry(odd));
    XdgAutostart(odd).write(true);
    const QList<QByteArray> lines = readBytes(entry).split('\n');
    EXPECT_EQ(lines.size(), 7) << "six lines and the final line end";
    EXPECT_EQ(lines[3], "Exec=\"/tmp/a b;c&d|e\\\\`f\\\\$g'h/Vorlantis\" " + XdgAutostart::trayOption().toUtf8());
    QFile::remove(entry);
}

TEST(Autostart, FailureToWriteIsReportedNamingTheEntry)
{
    // A plain file where the autostart folder should be blocks the write.
    const QString folder = QFileInfo(XdgAutostart::entryPath()).absolutePath();
    QDir().rmdir(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    writeBytes(folder, "not a folder");
    try {
        XdgAutostart(QStringLiteral("/x/Vorlantis")).write(true);
        ADD_FAILURE() << "write succeeded";
    } catch (const AppError& e) {
        EXPECT_EQ(e.problem(), Problem::AutostartUnwritable);
        EXPECT_EQ(e.file(), XdgAutostart::entryPath());
        EXPECT_TRUE(e.text().contains(XdgAutostart::entryPath())) << e.text().toStdString();
    }
    QFile::remove(folder);
}

} // namespace

#include "DailyReminder.h"
#include "FakeAutostart.h"
#include "TestFiles.h"

#include "platform/AppError.h"
#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/SecretBox.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"
#include "store/Words.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A small tmpfs of its own under a temporary folder, unmounted at the end.
class SmallDisk
{
public:
    SmallDisk()
    {
        if (::geteuid() != 0) {
            m_why = "mounting a file system needs root";
            return;
        }
        const QByteArray path = QFile::encodeName(m_dir.path());
        if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
            m_why = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_why.empty())
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    const std::string& whyNot() const { return m_why; }
    QString path() const { return m_dir.path(); }
    bool remount(bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr, flags, "size=256k") == 0;
    }

private:
    QTemporaryDir m_dir;
    std::string m_why;
};

// Fills the file system that holds `path` to the last byte.
bool fill(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    bool full = false;
    for (size_t size = 4096; size > 0; size /= 2) {
        while (::write(fd, block.constData(), size) == ssize_t(size)) {
        }
        full = errno == ENOSPC;
    }
    ::close(fd);
    return full;
}

TEST(FullDisk, FullOrReadOnlyKeepsEveryOldFileNamesItAndTheNextSaveWorks)
{
    SmallDisk disk;
    if (!disk.whyNot().empty())
        GTEST_SKIP() << disk.whyNot();

    const QString filler = QDir(disk.path()).filePath(QStringLiteral("filler"));
    const struct
    {
        const char* name;
        std::function<bool()> spoil;
        std::function<bool()> mend;
        Problem problem;
    } rows[] = {
        {"disk full", [&] { return fill(filler); }, [&] { return QFile::remove(filler); }, Problem::DiskFull},
        {"file system read-only", [&] { return disk.remount(true); }, [&] { return disk.remount(false); },
         Problem::ReadOnlyDisk},
    };

    const QString folder = QDir(disk.path()).filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QTemporaryDir keyFolder;
    DiskFiles files;
    SecretBox secrets(keyFolder.filePath(QStringLiteral("secret.key")));
    FakeAutostart autostart;
    SettingsStore settings(folder, files, secrets, autostart);
    TaskStore tasks(folder, files, settings);
    settings.LoadSettings();
    tasks.LoadTaskLists();
    settings.settings().password = "pw";
    tasks.AddTask(dailyReminder("08:00", gbk(u"每日提醒") + "0"), {"a@example.com", "", "", {"x"}});
    const auto filesThere = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const QStringList names{"Havingtask.ini", "Task0.ini", "Vorlantis.vlt", "Vorlanttask.ini"};
    ASSERT_EQ(filesThere(), names);

    int n = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QMap<QString, QByteArray> before;
        for (const QString& name : names)
            before.insert(name, readBytes(QDir(folder).filePath(name)));
        ASSERT_TRUE(row.spoil());

        for (int i = 0; i < 50; ++i) // more than a page of new lines
            tasks.pending().append(
                FormatTaskEntry(dailyReminder("08:00", gbk(u"每日提醒") + QByteArray::number(n + i))), {});
        n += 50;
        settings.settings().fromname = QByteArray(1500, 'n') + QByteArray::number(n); // under the 2047 a value keeps
        try {
            tasks.SaveAll();
            ADD_FAILURE() << "SaveAll succeeded";
        } catch (const AppError& e) {
            EXPECT_EQ(e.problem(), row.problem);
            EXPECT_EQ(e.file(), QDir(folder).filePath("Vorlanttask.ini"));
        }
        try {
            settings.SaveSettings();
            ADD_FAILURE() << "SaveSettings succeeded";
        } catch (const AppError& e) {
            EXPECT_EQ(e.problem(), row.problem);
            EXPECT_EQ(e.file(), QDir(folder).filePath("Vorlantis.vlt"));
        }
        EXPECT_EQ(filesThere(), names) << "no temporary file is left";
        for (const QString& name : names)
            EXPECT_EQ(readBytes(QDir(folder).filePath(name)), before.value(name)) << name.toStdString();

        ASSERT_TRUE(row.mend());
        tasks.SaveAll();
        EXPECT_EQ(readBytes(QDir(folder).filePath("Vorlanttask.ini")), joinLines(tasks.pending().lines()));
        SettingsStore reread(folder, files, secrets, autostart);
        reread.LoadSettings();
        EXPECT_EQ(reread.settings().fromname, settings.settings().fromname);
        EXPECT_EQ(reread.settings().password, "pw");
    }
}

} // namespace

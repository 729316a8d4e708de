#include "FakeAutostart.h"
#include "FaultyFiles.h"
#include "TestFiles.h"

#include "platform/LineFile.h"
#include "platform/SecretBox.h"
#include "platform/WriteBehind.h"
#include "store/DataFolder.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace {

// The real disk whose first write waits until the test opens the gate, so
// that the writes handed over meanwhile wait together.
class GatedFiles : public FaultyFiles
{
public:
    void replace(const QString& path, const QByteArray& bytes) override
    {
        if (!m_passed) {
            m_passed = true;
            m_reached.set_value();
            m_gate.get_future().wait();
        }
        FaultyFiles::replace(path, bytes);
    }
    // Returns once the first write waits at the gate.
    void waitAtGate() { m_reached.get_future().wait(); }
    void open() { m_gate.set_value(); }

private:
    std::promise<void> m_reached;
    std::promise<void> m_gate;
    bool m_passed = false;
};

class WriteBehindTest : public ::testing::Test
{
protected:
    QString path(const char* name) const { return QDir(folder.path()).filePath(QLatin1String(name)); }

    QTemporaryDir folder;
    GatedFiles disk;
    WriteBehind files{disk};
};

TEST_F(WriteBehindTest, WritesThatWaitTogetherGoOnceEachInStageOrderBeforeAnyOtherCall)
{
    files.replaceLater(path("list"), "list 1", ListsStage);
    disk.waitAtGate();
    files.replaceLater(path("ledger"), "ledger 1", LedgerStage);
    files.replaceLater(path("list"), "list 2", ListsStage);
    files.replaceLater(path("ledger"), "ledger 2", LedgerStage);
    files.replaceLater(path("settings"), "settings 2", SettingsStage);
    disk.open();
    // A read waits for them: it sees the newest bytes.
    EXPECT_EQ(files.read(path("ledger")), QByteArray("ledger 2"));
    EXPECT_EQ(disk.written, (QStringList{"list", "list", "settings", "ledger"}));
    EXPECT_EQ(readBytes(path("list")), "list 2");
    EXPECT_EQ(readBytes(path("settings")), "settings 2");
}

TEST_F(WriteBehindTest, AReadOfAnotherFileDoesNotWaitAndHandedLinesAreWrittenAsTheyWere)
{
    writeBytes(path("body"), "body");
    QList<QByteArray> lines{"a", "b"};
    files.replaceLinesLater(path("list"), lines, ListsStage);
    disk.waitAtGate();
    // The list is still at the gate: a task's body is read all the same.
    auto body = std::async(std::launch::async, [&] { return files.read(path("body")); });
    const bool readAtOnce = body.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!readAtOnce)
        disk.open();
    ASSERT_TRUE(readAtOnce);
    EXPECT_EQ(body.get(), QByteArray("body"));
    lines.append("c"); // changed after it was handed over
    files.replaceLinesLater(path("ledger"), lines, LedgerStage);
    disk.open();
    EXPECT_EQ(files.read(path("list")), QByteArray("a\r\nb\r\n"));
    EXPECT_EQ(files.read(path("ledger")), QByteArray("a\r\nb\r\nc\r\n"));
}

TEST_F(WriteBehindTest, AFailedWriteIsReportedAndWhatWasToFollowItIsNotWritten)
{
    QStringList reported;
    files.setFailureHandler([&](const QString& text) { reported.append(text); });
    disk.failing = QStringList{"settings"};
    files.replaceLater(path("list"), "list 1", ListsStage);
    disk.waitAtGate();
    files.replaceLater(path("settings"), "settings 1", SettingsStage);
    files.replaceLater(path("ledger"), "ledger 1", LedgerStage);
    disk.open();
    files.flush();
    QCoreApplication::processEvents();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(path("settings"))) << reported[0].toStdString();
    EXPECT_EQ(disk.written, QStringList{"list"});
    EXPECT_FALSE(QFileInfo::exists(path("ledger")));
    EXPECT_FALSE(files.lastWriteFailed(path("list")));
    EXPECT_TRUE(files.lastWriteFailed(path("settings")));
    EXPECT_TRUE(files.lastWriteFailed(path("ledger")));

    disk.failing.clear();
    files.replaceLater(path("settings"), "settings 2", SettingsStage);
    files.flush();
    EXPECT_FALSE(files.lastWriteFailed(path("settings")));
    EXPECT_TRUE(files.lastWriteFailed(path("ledger")));
}

// The run's save goes through the writes that wait, and passes over a list
// that is on disk as it is in memory; a list whose write failed is written by
// the next run's save although it has not changed since.
TEST(WriteBehindStore, AListWhoseLaterWriteFailedIsWrittenByTheNextRunsSave)
{
    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    FaultyFiles disk;
    WriteBehind files(disk);
    QStringList reported;
    files.setFailureHandler([&](const QString& text) { reported.append(text); });
    const SecretBox secrets(keyFolder.filePath(QStringLiteral("secret.key")));
    FakeAutostart autostart;
    SettingsStore settings(folder.path(), files, secrets, autostart);
    TaskStore tasks(folder.path(), files, settings);
    settings.LoadSettings();
    tasks.LoadTaskLists();
    tasks.pending().append("****-**-**|x|09:00|y|z|ON|1|daily", TaskRow{});

    disk.failing = QStringList{PendingListName};
    tasks.MoveExecutedToCompleted("2026-12-18|x|09:00|y|z|ON|1|first");
    files.flush();
    QCoreApplication::processEvents();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(tasks.pendingPath())) << reported[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(tasks.pendingPath()));

    disk.failing.clear();
    tasks.MoveExecutedToCompleted("2026-12-19|x|09:00|y|z|ON|1|second");
    files.flush();
    EXPECT_EQ(splitLines(readBytes(tasks.pendingPath())), QList<QByteArray>{"****-**-**|x|09:00|y|z|ON|1|daily"});
    EXPECT_EQ(splitLines(readBytes(tasks.completedPath())),
              (QList<QByteArray>{"2026-12-18|x|09:00|y|z|ON|1|first", "2026-12-19|x|09:00|y|z|ON|1|second"}));

    // The next run leaves the pending list as it is: only the completed list goes.
    disk.written.clear();
    tasks.MoveExecutedToCompleted("2026-12-20|x|09:00|y|z|ON|1|third");
    files.flush();
    EXPECT_FALSE(disk.written.contains(PendingListName));
    EXPECT_TRUE(disk.written.contains(CompletedListName));
}

} // namespace

#include "TestFiles.h"

#include "app/SingleInstance.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Name, size and modification time of every file in a folder, hidden ones too.
QStringList snapshot(const QString& folder)
{
    QStringList result;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : entries) {
        result.append(QStringLiteral("%1 %2 %3")
                          .arg(info.fileName())
                          .arg(info.size())
                          .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    return result;
}

TEST(SingleInstance, SecondCopyOfOneFolderHandsOverToTheFirst)
{
    QTemporaryDir folder;
    QTemporaryDir other;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::First);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder.path()).filePath(SingleInstance::lockFileName())));
    QSignalSpy shown(&first, &SingleInstance::activationRequested);

    // The same folder spelt another way is the same folder.
    SingleInstance second(folder.path() + QStringLiteral("/."));
    ASSERT_EQ(second.acquire(), SingleInstance::Outcome::AlreadyRuns);
    // The hand-over waits for the first copy's answer; that copy answers from
    // this thread's event loop.
    auto answered = std::async(std::launch::async, [&second] { return second.handOver(10000); });
    QTRY_VERIFY_WITH_TIMEOUT(answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 15000);
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(shown.count(), 1);

    // Another folder is another program.
    SingleInstance elsewhere(other.path());
    EXPECT_EQ(elsewhere.acquire(), SingleInstance::Outcome::First);
    EXPECT_NE(SingleInstance::serverName(folder.path()), SingleInstance::serverName(other.path()));
}

class ProgramProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        program = QDir(folder.path()).filePath(QStringLiteral("Vorlantis"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VL_PROGRAM_FILE), program));
        lockPath = QDir(folder.path()).filePath(SingleInstance::lockFileName());
        // A folder the program has run in before: no first-start question.
        writeBytes(QDir(folder.path()).filePath(QStringLiteral("Vorlantis.vlt")), "[smtpconfig]\r\nwinrun=0\r\n");
    }

    void TearDown() override
    {
        for (QProcess* p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
            delete p;
        }
    }

    QProcess& launch()
    {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The daily page goes to a closed loopback port, never out.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            env.insert(QLatin1String(name), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("no_proxy"), QString());
        p->setProcessEnvironment(env);
        p->setProgram(program);
        p->start();
        processes.append(p);
        return *p;
    }

    // The pid that the lock file names.
    qint64 lockOwner() const { return readBytes(lockPath).split('\n').value(0).toLongLong(); }

    QTemporaryDir folder;
    QString program;
    QString lockPath;
    QList<QProcess*> processes;
};

TEST_F(ProgramProcesses, SecondStartEndsAtOnceWritingNothingAndADeadCopysLockIsTakenOver)
{
    QProcess& first = launch();
    ASSERT_TRUE(first.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), first.processId(), 20000);
    // Up and answering once its message loop runs.
    {
        SingleInstance probe(folder.path());
        ASSERT_EQ(probe.acquire(), SingleInstance::Outcome::AlreadyRuns);
        ASSERT_TRUE(probe.handOver(20000));
    }
    const QStringList before = snapshot(folder.path());

    QProcess& second = launch();
    ASSERT_TRUE(second.waitForFinished(20000)) << "the second copy keeps running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << "the first copy did not answer the hand-over";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(snapshot(folder.path()), before) << "the second copy wrote in the program folder";

    // A copy that dies leaves its lock; the next start takes it over and runs.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess& third = launch();
    ASSERT_TRUE(third.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), third.processId(), 20000);
    // It answers a hand-over once its message loop runs.
    SingleInstance probe(folder.path());
    ASSERT_EQ(probe.acquire(), SingleInstance::Outcome::AlreadyRuns);
    EXPECT_TRUE(probe.handOver(20000));
    EXPECT_EQ(third.state(), QProcess::Running);

    // Asked to stop, it runs the exit path and saves.
    ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder.path()).filePath(QStringLiteral("Vorlanttask.ini"))));
    EXPECT_FALSE(QFileInfo::exists(lockPath)) << "the lock goes with the copy that held it";
}

TEST_F(ProgramProcesses, AStopSignalDuringTheFirstStartQuestionEndsTheProgram)
{
    QFile::remove(QDir(folder.path()).filePath(QStringLiteral("Vorlantis.vlt"))); // a first start: it asks
    QProcess& program = launch();
    ASSERT_TRUE(program.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), program.processId(), 20000);
    SingleInstance probe(folder.path());
    ASSERT_EQ(probe.acquire(), SingleInstance::Outcome::AlreadyRuns);
    ASSERT_TRUE(probe.handOver(20000));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(20000)) << "the stop signal was lost";
}

} // namespace

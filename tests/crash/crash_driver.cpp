// Kills crash_helper with SIGKILL at random moments while it saves, and after
// every kill checks each data file and the start step that removes leftovers.
//
//   crash_driver [--kills N] [--helper PATH] [--seed S]
//
// The helper is a forked child of the driver, or the crash_helper program
// given with --helper; both run CrashData::runSaves.
//
// After each kill every data file must be whole and hold either the version
// being written when the kill came or the version before it; a file may be
// newer than a file that a round writes before it, never older. Then the
// program's own start step (removeLeftoverTempFiles) runs on the folder: no
// temporary file may remain, and the data files must be as they were.
// Prints "kills: N, failures: M" last; exits 1 when M > 0.

#include "CrashData.h"

#include "platform/AppError.h"
#include "platform/Autostart.h"
#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/ProfileFile.h"
#include "platform/SecretBox.h"
#include "store/DataFolder.h"
#include "store/SettingsStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

class NoAutostart : public Autostart
{
public:
    void write(bool) override {}
};

struct Run
{
    int status = 0;
    int announced = 0; // the last version the helper began to write; 0: none
};

// Starts the helper: the crash_helper program when `helper` is given, else a
// forked child that runs the same work (much quicker to start than a new
// program). Its announcements come through the pipe `*output`.
pid_t spawnHelper(const QByteArray& helper, const QString& folder, const QString& keyFile, int first, bool once,
                  int* output)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = -1;
    if (helper.isEmpty()) {
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::_exit(CrashData::runSaves(folder, keyFile, first, once, fds[1]));
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        QList<QByteArray> bytes{helper, QFile::encodeName(folder), QFile::encodeName(keyFile),
                                QByteArray::number(first)};
        if (once)
            bytes.append("--once");
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, helper.constData(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(fds[1]);
    *output = fds[0];
    return pid;
}

// Reads the helper's output up to its first announcement (or its end).
QByteArray awaitAnnouncement(int output)
{
    QByteArray text;
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(output, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(byte);
        if (byte == '\n')
            return text;
    }
}

Run finish(pid_t pid, int output, bool kill, QByteArray text = {})
{
    Run run;
    if (kill)
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    // What the helper wrote stays in the pipe after its death.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    ::close(output);
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("saving "))
            run.announced = line.mid(7).toInt();
    }
    return run;
}

QByteArray readFile(const QString& path, bool* exists)
{
    QFile file(path);
    *exists = file.open(QIODevice::ReadOnly);
    return *exists ? file.readAll() : QByteArray();
}

// The settings file of version v with its password value (random every
// time it is sealed) written as "*".
QByteArray settingsWithoutPassword(int v)
{
    ProfileFile file(CrashData::foreignSection());
    const QByteArray section("smtpconfig");
    file.writeString(section, "frommail", {});
    file.writeString(section, "fromname", CrashData::fromName(v));
    file.writeString(section, "smtphost", {});
    file.writeString(section, "username", {});
    file.writeString(section, "password", "*");
    file.writeString(section, "ifauth", "0");
    file.writeString(section, "winrun", "1");
    file.writeString(section, "taskco", QByteArray::number(CrashData::taskCounter(v)));
    return file.bytes();
}

QByteArray maskPassword(const QByteArray& bytes)
{
    QList<QByteArray> lines = splitLines(bytes);
    for (QByteArray& line : lines) {
        if (line.startsWith("password="))
            line = "password=*";
    }
    return joinLines(lines);
}

class Checker
{
public:
    Checker(QString folder, QString keyFile) : m_folder(std::move(folder)), m_secrets(std::move(keyFile)) {}

    // The version that the data file `name` holds, or -1 with a reason when it
    // holds none of `candidates`.
    int versionOf(const QString& name, const QList<int>& candidates, QString* why)
    {
        bool exists = false;
        const QByteArray bytes = readFile(QDir(m_folder).filePath(name), &exists);
        if (!exists) {
            *why = name + QStringLiteral(" is missing");
            return -1;
        }
        if (name == QLatin1String("Vorlantis.vlt"))
            return settingsVersion(bytes, candidates, why);
        for (const int v : candidates) {
            if (bytes == expected(name, v))
                return v;
        }
        *why = QStringLiteral("%1 (%2 bytes) is none of the versions").arg(name).arg(bytes.size());
        return -1;
    }

private:
    int settingsVersion(const QByteArray& bytes, const QList<int>& candidates, QString* why)
    {
        DiskFiles files;
        NoAutostart autostart;
        SettingsStore store(m_folder, files, m_secrets, autostart);
        const QStringList problems = store.LoadSettings();
        if (!problems.isEmpty()) {
            *why = problems.join(QLatin1Char(' '));
            return -1;
        }
        const CurrentSettings& s = store.settings();
        for (const int v : candidates) {
            if (s.fromname == CrashData::fromName(v) && s.password == CrashData::password(v) &&
                s.taskco == CrashData::taskCounter(v) && bytes.endsWith("\r\n") &&
                maskPassword(bytes) == settingsWithoutPassword(v))
                return v;
        }
        *why = QStringLiteral("Vorlantis.vlt (%1 bytes) is none of the versions").arg(bytes.size());
        return -1;
    }

    const QByteArray& expected(const QString& name, int v)
    {
        const QString key = name + QLatin1Char('/') + QString::number(v);
        auto it = m_cache.find(key);
        if (it == m_cache.end()) {
            if (m_cache.size() > 16)
                m_cache.clear();
            QByteArray bytes;
            if (name == QLatin1String("Vorlanttask.ini")) {
                bytes = joinLines(CrashData::pendingLines(v));
            } else if (name == QLatin1String("Havingtask.ini")) {
                bytes = joinLines(CrashData::completedLines(v));
            } else {
                const TaskBody b = CrashData::body(v);
                QList<QByteArray> lines{b.recipients, b.cc, b.attachmentPath};
                lines += b.messageLines;
                bytes = joinLines(lines);
            }
            it = m_cache.insert(key, bytes);
        }
        return *it;
    }

    QString m_folder;
    SecretBox m_secrets;
    QMap<QString, QByteArray> m_cache;
};

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

int main(int argc, char** argv)
{
    int kills = 500;
    QByteArray helper =
        QFile::encodeName(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/crash_helper"));
    std::uint64_t seed = std::random_device()();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--kills") == 0)
            kills = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--helper") == 0)
            helper = argv[i + 1];
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: %s [--kills N] [--helper PATH] [--seed S]\n", argv[0]);
            return 2;
        }
    }

    QByteArray rootPath = QFile::encodeName(QDir::tempPath()) + "/vorlantis-crash-XXXXXX";
    if (!::mkdtemp(rootPath.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const QString root = QFile::decodeName(rootPath);
    const QString folder = root + QStringLiteral("/program");
    const QString keyFile = root + QStringLiteral("/config/secret.key");
    QDir().mkpath(folder);
    {
        QFile seedFile(folder + QStringLiteral("/Vorlantis.vlt"));
        if (!seedFile.open(QIODevice::WriteOnly) || seedFile.write(CrashData::foreignSection()) < 0)
            return 2;
    }

    // Version 1 written whole gives every file a known start, and the time of
    // one run (start and one round) sets the span in which kills fall.
    QElapsedTimer clock;
    clock.start();
    int output = -1;
    pid_t pid = spawnHelper(helper, folder, keyFile, 1, true, &output);
    if (pid < 0) {
        std::perror("cannot start the helper");
        return 2;
    }
    const QByteArray started = awaitAnnouncement(output);
    const qint64 startMicroseconds = clock.nsecsElapsed() / 1000;
    const Run first = finish(pid, output, false, started);
    const qint64 roundMicroseconds = clock.nsecsElapsed() / 1000 - startMicroseconds;
    if (!WIFEXITED(first.status) || WEXITSTATUS(first.status) != 0) {
        std::fprintf(stderr, "the first save did not finish\n");
        return 2;
    }

    const QStringList order = CrashData::fileOrder();
    QMap<QString, int> known;
    for (const QString& name : order)
        known.insert(name, 1);
    int next = 2;
    Checker checker(folder, keyFile);
    std::mt19937_64 random(seed);
    // Most kills fall in the two rounds after the helper has started; one in
    // ten falls while it starts and loads.
    std::uniform_int_distribution<qint64> duringStart(0, startMicroseconds);
    std::uniform_int_distribution<qint64> duringRounds(0, 2 * roundMicroseconds);
    std::uniform_int_distribution<int> tenth(0, 9);

    int failures = 0;
    int inProgress = 0;
    int removedTotal = 0;
    int atNew = 0;
    int atOld = 0;
    for (int kill = 1; kill <= kills; ++kill) {
        pid = spawnHelper(helper, folder, keyFile, next, false, &output);
        if (pid < 0) {
            std::perror("cannot start the helper");
            return 2;
        }
        QByteArray text;
        if (tenth(random) == 0) {
            ::usleep(static_cast<useconds_t>(duringStart(random)));
        } else {
            text = awaitAnnouncement(output);
            ::usleep(static_cast<useconds_t>(duringRounds(random)));
        }
        const Run run = finish(pid, output, true, text);

        QStringList problems;
        if (!WIFSIGNALED(run.status) || WTERMSIG(run.status) != SIGKILL)
            problems.append(QStringLiteral("the helper ended by itself, status %1").arg(run.status));

        // Each file: the version being written or the one before it. Before
        // the first announcement nothing was written in this run.
        int previous = INT32_MAX;
        for (const QString& name : order) {
            QList<int> candidates;
            if (run.announced == 0)
                candidates = {known[name]};
            else
                candidates = {run.announced == next ? known[name] : run.announced - 1, run.announced};
            QString why;
            const int v = checker.versionOf(name, candidates, &why);
            if (v < 0) {
                problems.append(why);
                continue;
            }
            if (v > previous)
                problems.append(
                    QStringLiteral("%1 is at version %2 before an earlier file of the round").arg(name).arg(v));
            previous = v;
            (v == run.announced ? atNew : atOld) += 1;
            known[name] = v;
        }

        // The program's start step on the folder as the kill left it.
        QMap<QString, QByteArray> before;
        for (const QString& name : order) {
            bool exists = false;
            before.insert(name, readFile(QDir(folder).filePath(name), &exists));
        }
        DiskFiles files;
        const QStringList removed = removeLeftoverTempFiles(files, folder);
        removedTotal += int(removed.size());
        if (!removed.isEmpty())
            ++inProgress;
        QStringList expectedEntries = order;
        expectedEntries.sort();
        if (folderEntries(folder) != expectedEntries)
            problems.append(QStringLiteral("after the start step the folder holds: %1")
                                .arg(folderEntries(folder).join(QStringLiteral(", "))));
        for (const QString& name : order) {
            bool exists = false;
            if (readFile(QDir(folder).filePath(name), &exists) != before[name])
                problems.append(QStringLiteral("the start step changed %1").arg(name));
        }

        if (!problems.isEmpty()) {
            ++failures;
            if (failures <= 10)
                std::fprintf(stderr, "kill %d (writing version %d): %s\n", kill, run.announced,
                             problems.join(QStringLiteral("; ")).toLocal8Bit().constData());
        }
        if (run.announced >= next)
            next = run.announced + 1;
    }

    QDir(root).removeRecursively();
    std::printf("seed: %llu; start of the helper: %lld ms, one round of saves: %lld ms\n",
                static_cast<unsigned long long>(seed), static_cast<long long>(startMicroseconds / 1000),
                static_cast<long long>(roundMicroseconds / 1000));
    std::printf("versions written: %d; files found at the version being written: %d, at the one before: %d\n", next - 1,
                atNew, atOld);
    std::printf("kills that cut a write short (a temporary file left): %d; temporary files removed at start: %d\n",
                inProgress, removedTotal);
    std::printf("kills: %d, failures: %d\n", kills, failures);
    return failures == 0 ? 0 : 1;
}

// Times the load of a pending list of COUNT lines in which every line carries
// the same task number (a list copied together by hand), beside the load of
// COUNT lines that each carry their own: what telling the tasks apart costs
// on top. The shared number's body file is there, so every renumbered task
// gets a copy of it. Prints "<name> <count> <seconds>" per line.
//
//   bench_renumber COUNT

#include "platform/Autostart.h"
#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/SecretBox.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

class NoAutostart : public Autostart
{
public:
    void write(bool) override {}
};

// Seconds for one start's LoadTaskLists over `count` lines; `shared`: all
// lines carry number 0.
double loadOnce(int count, bool shared)
{
    QTemporaryDir folder;
    QList<QByteArray> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append("****-**-**|\xd0\xc7\xc6\xda**|08:00|\xc3\xbf\xcc\xec|\xcc\xe1\xd0\xd1|ON|" +
                     QByteArray::number(shared ? 0 : i) + "|task " + QByteArray::number(i));
    DiskFiles files;
    files.replace(QDir(folder.path()).filePath(QStringLiteral("Vorlanttask.ini")), joinLines(lines));
    files.replace(QDir(folder.path()).filePath(QStringLiteral("Task0.ini")), "to@example.com\r\n\r\n\r\ntext\r\n");
    const SecretBox secrets(QDir(folder.path()).filePath(QStringLiteral("secret.key")));
    NoAutostart autostart;
    SettingsStore settings(folder.path(), files, secrets, autostart);
    TaskStore tasks(folder.path(), files, settings);
    settings.LoadSettings();
    QElapsedTimer timer;
    timer.start();
    const QStringList notices = tasks.LoadTaskLists();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (tasks.pending().size() != count || (shared && notices.size() != 1))
        std::fprintf(stderr, "unexpected: %lld lines, %lld notices\n", static_cast<long long>(tasks.pending().size()),
                     static_cast<long long>(notices.size()));
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_renumber COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    std::printf("load-distinct-numbers %d %.3f\n", count, loadOnce(count, false));
    std::fflush(stdout);
    std::printf("load-one-shared-number %d %.3f\n", count, loadOnce(count, true));
    return 0;
}

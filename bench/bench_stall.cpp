// The longest time the event loop of the scheduler's thread is held while the
// scheduler runs with COUNT pending and as many completed lines on the real
// clock: a ping through the event loop every 10 ms for SECONDS, the passes
// running the tasks that fall due meanwhile (reminders, and mails that end at
// once), each with its saves. Prints "stall <count> <longest ms> <pings>
// <runs>". No window: what the window adds comes on top.
//
// By default the program has been running: its last pass was a minute ago.
// With "catch-up" it starts as after a night off, and its first pass runs the
// tasks of the catch-up window before the start (several hundred here) one
// after the other.
//
//   bench_stall COUNT SECONDS [catch-up]

#include "BenchData.h"

#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "scheduler/Notices.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

class NoPrompts : public Prompts
{
public:
    void error(const QString&) override {}
    bool confirm(const QString&) override { return false; }
    void warning(const QString&, const QString&) override {}
    void information(const QString&, const QString&) override {}
};

class QuietHost : public SchedulerHost
{
public:
    void sendTaskMail(const CurrentTask&, const QList<QByteArray>&, std::function<void(const MailOutcome&)> done,
                      std::function<void()>) override
    {
        QTimer::singleShot(0, [done] { done({}); });
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_stall COUNT SECONDS\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int seconds = std::max(1, std::atoi(argv[2]));
    QTemporaryDir folder;
    writeBenchLists(folder.path(), count);

    BenchStores stores(folder.path());
    SystemClock clock;
    NoPrompts prompts;
    NoPowerOff powerOff;
    QuietHost host;
    stores.settings.LoadSettings();
    stores.tasks.LoadTaskLists();
    if (argc < 4 || std::strcmp(argv[3], "catch-up") != 0)
        stores.settings.settings().lastpass = QDateTime::currentDateTime().addSecs(-60);
    Scheduler scheduler(stores.tasks, stores.ledger, stores.settings.settings(), clock, prompts, powerOff, host);
    scheduler.setWindowShown(true);
    scheduler.start();
    scheduler.EvaluateToday(); // at once: the measurement is about the passes

    qint64 longest = 0;
    qint64 pings = 0;
    QElapsedTimer sinceLast;
    sinceLast.start();
    QTimer ping;
    ping.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceLast.restart());
        ++pings;
    });
    ping.start(10);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("stall %d %lld %lld %lld\n", count, static_cast<long long>(longest), static_cast<long long>(pings),
                static_cast<long long>(stores.tasks.completed().size() - count));
    return 0;
}

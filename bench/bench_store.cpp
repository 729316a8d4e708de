// Times the list and scheduler operations over `count` pending and as many
// completed lines (GBK text, realistic subjects) in a temporary program folder.
// Prints one line per operation: "<name> <count> <best seconds>".
//
//   bench_store COUNT REPEATS

#include "BenchData.h"

#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "scheduler/DayRules.h"
#include "scheduler/Notices.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// 23:30 on a Thursday: no benchmark line is due at that minute.
const QDateTime BenchNow(QDate(2024, 5, 16), QTime(23, 30, 0));

class FixedClock : public Clock
{
public:
    QDateTime now() const override { return BenchNow; }
    qint64 monotonicMs() const override { return 0; }
};

class NoPrompts : public Prompts
{
public:
    void error(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    bool confirm(const QString&) override { return answer; }
    void warning(const QString&, const QString& text) override
    {
        std::fprintf(stderr, "warning: %s\n", qPrintable(text));
    }
    void information(const QString&, const QString&) override {}
    bool answer = false;
};

class QuietHost : public SchedulerHost
{
public:
    void sendTaskMail(const CurrentTask&, const QList<QByteArray>&, std::function<void(const MailOutcome&)> done,
                      std::function<void()>) override
    {
        done({});
    }
};

double best(int repeats, const std::function<void()>& operation, const std::function<void()>& setup = {})
{
    double result = 1e30;
    for (int i = 0; i < repeats; ++i) {
        if (setup)
            setup();
        QElapsedTimer timer;
        timer.start();
        operation();
        result = std::min(result, timer.nsecsElapsed() / 1e9);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_store COUNT REPEATS\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int repeats = std::max(1, std::atoi(argv[2]));
    QTemporaryDir folder;
    writeBenchLists(folder.path(), count);

    BenchStores stores(folder.path());
    SettingsStore& settings = stores.settings;
    TaskStore& tasks = stores.tasks;
    RunLedger& ledger = stores.ledger;
    WriteBehind& files = stores.files;
    FixedClock clock;
    NoPrompts prompts;
    NoPowerOff powerOff;
    QuietHost host;
    Scheduler scheduler(tasks, ledger, settings.settings(), clock, prompts, powerOff, host);

    auto report = [count](const char* name, double seconds) {
        std::printf("%s %d %.6f\n", name, count, seconds);
        std::fflush(stdout);
    };
    report("LoadTaskLists", best(repeats, [&] { tasks.LoadTaskLists(); }));
    if (tasks.pending().size() != count || tasks.completed().size() != count) {
        std::fprintf(stderr, "loaded %lld/%lld lines, expected %d\n", static_cast<long long>(tasks.pending().size()),
                     static_cast<long long>(tasks.completed().size()), count);
        return 1;
    }
    // A list unchanged since it was written is not written again: each list
    // gets a line and loses it before each save, as a change would.
    const auto touchLists = [&] {
        for (TaskList* list : {&tasks.pending(), &tasks.completed()}) {
            list->append(list->line(0), list->row(0));
            list->removeAt(list->size() - 1);
        }
    };
    report("SaveAll", best(
                          repeats, [&] { tasks.SaveAll(); }, touchLists));
    // The save after a run on the window's thread: the lists are handed to
    // the writing thread; the next call that touches the files waits for it.
    const QByteArray ranLine = tasks.completed().line(0);
    report("MoveExecutedToCompleted", best(
                                          repeats, [&] { tasks.MoveExecutedToCompleted(ranLine); },
                                          [&] {
                                              files.flush();
                                              touchLists();
                                          }));
    files.flush();
    scheduler.start();
    report("EvaluateToday", best(repeats, [&] { scheduler.EvaluateToday(); }));
    report("CheckDueTasks", best(repeats, [&] { scheduler.CheckDueTasks(); }));

    // The user's list operations on the window's thread: each writes a task's
    // body at once and hands its lists to the writing thread. Clearing hands
    // over the removal of the body files of completed entries that no pending
    // task uses: here every entry carries a number of its own (none of the
    // files exists).
    const TaskEntry added = ParseTaskEntry(tasks.pending().line(0));
    const TaskBody body{"to@example.com", "", "", {"text"}};
    report("AddTask", best(repeats, [&] { tasks.AddTask(added, body); }));
    const int last = tasks.pending().row(tasks.pending().size() - 1).taskNumber;
    report("ReplaceTask", best(repeats, [&] { tasks.ReplaceTask(last, added, body); }));
    // "是" to the question: each repeat deletes the last row and saves.
    prompts.answer = true;
    const qsizetype beforeDelete = tasks.pending().size();
    report("DeleteSelectedTask",
           best(repeats, [&] { tasks.DeleteSelectedTask(ShownList::Pending, tasks.pending().size() - 1, prompts); }));
    if (tasks.pending().size() != beforeDelete - repeats) {
        std::fprintf(stderr, "DeleteSelectedTask removed %lld rows, expected %d\n",
                     static_cast<long long>(beforeDelete - tasks.pending().size()), repeats);
        return 1;
    }
    QList<QByteArray> runs;
    QList<TaskRow> runRows;
    for (qsizetype i = 0; i < tasks.completed().size(); ++i) {
        TaskEntry entry = ParseTaskEntry(tasks.completed().line(i));
        entry.taskNumber += 2 * count + 10;
        runs.append(FormatTaskEntry(entry));
        runRows.append(MakeTaskRow(entry, tasks.completed().row(i).status));
    }
    // Each repeat clears rows of its own, as the program's list holds them:
    // what the clear lets go of is freed, not kept by the benchmark.
    const auto ownCopy = [&] {
        QList<QByteArray> lines;
        QList<TaskRow> rows;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            lines.append(QByteArray(runs[i].constData(), runs[i].size()));
            rows.append(MakeTaskRow(ParseTaskEntry(lines.last()),
                                    QByteArray(runRows[i].status.constData(), runRows[i].status.size())));
        }
        tasks.completed().reset(std::move(lines), std::move(rows));
    };
    report("ClearCompleted", best(
                                 repeats, [&] { tasks.ClearCompleted(prompts); }, ownCopy));
    tasks.completed().reset(runs, runRows);
    prompts.answer = false;

    qsizetype matched = 0;
    report("tasksOnDate", best(repeats, [&] { matched = tasksOnDate(tasks.pending(), BenchNow.date()).size(); }));
    std::fprintf(stderr, "%d lines: %lld fall on %s\n", count, static_cast<long long>(matched),
                 qPrintable(BenchNow.date().toString(Qt::ISODate)));
    return 0;
}

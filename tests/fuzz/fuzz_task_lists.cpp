// Both task lists loaded with TaskStore::LoadTaskLists and saved with SaveAll,
// through the real file layer in a temporary program folder.
//
// Input: the pending list's bytes, a NUL, the completed list's bytes; with no
// NUL there is no completed list file at all.
//
// Properties: loading reports nothing but the renumbering of a pending line
// whose number an earlier pending line carries, every line gets its row, every
// line keeps its bytes (a renumbered line all but its number) through the save
// (only the line ends become CR LF), pending numbers end unique, and the task
// counter ends above every number a line carries.

#include "FuzzSupport.h"
#include "MemoryFiles.h"

#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/SecretBox.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> folder;

QByteArray fileBytes(DataFiles& files, const QString& path)
{
    const std::optional<QByteArray> bytes = files.read(path);
    FUZZ_CHECK(bytes.has_value());
    return *bytes;
}

bool sameButNumber(const QByteArray& a, const QByteArray& b)
{
    const TaskEntry x = ParseTaskEntry(a);
    const TaskEntry y = ParseTaskEntry(b);
    return x.dateText == y.dateText && x.weekdayText == y.weekdayText && x.timeText == y.timeText &&
           x.frequency == y.frequency && x.action == y.action && x.shutdownFlag == y.shutdownFlag && x.numberValid &&
           y.numberValid && x.subject == y.subject;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        std::abort();
    // Nothing below may reach the user's folders.
    setenv("XDG_CONFIG_HOME", qPrintable(folder->filePath(QStringLiteral("config"))), 1);
    setenv("HOME", qPrintable(folder->filePath(QStringLiteral("home"))), 1);
    QDir(folder->path()).mkdir(QStringLiteral("program"));
    std::atexit([] { folder.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    const qsizetype nul = input.indexOf('\0');
    const QByteArray pendingBytes = nul < 0 ? input : input.left(nul);
    const std::optional<QByteArray> completedBytes =
        nul < 0 ? std::nullopt : std::optional<QByteArray>(input.mid(nul + 1));

    const QString program = folder->filePath(QStringLiteral("program"));
    DiskFiles files;
    NoAutostart autostart;
    const SecretBox secrets(folder->filePath(QStringLiteral("secret.key")));
    SettingsStore settings(program, files, secrets, autostart);
    TaskStore store(program, files, settings);

    files.remove(settings.path());
    files.remove(store.completedPath());
    // Body files copied for renumbered lines of an earlier input.
    for (const QString& name : QDir(program).entryList({QStringLiteral("Task*.ini")}, QDir::Files))
        files.remove(QDir(program).filePath(name));
    files.replace(store.pendingPath(), pendingBytes);
    if (completedBytes)
        files.replace(store.completedPath(), *completedBytes);

    settings.LoadSettings();
    // The one notice of renumbered lines, naming the list file; nothing else.
    for (const QString& notice : store.LoadTaskLists())
        FUZZ_CHECK(notice.startsWith(store.pendingPath() + QStringLiteral(" 中有 ")));
    const TaskList* lists[] = {&store.pending(), &store.completed()};
    const QByteArray* sources[] = {&pendingBytes, completedBytes ? &*completedBytes : nullptr};
    for (int i = 0; i < 2; ++i) {
        const TaskList& list = *lists[i];
        const QList<QByteArray> sourceLines = sources[i] ? splitLines(*sources[i]) : QList<QByteArray>();
        FUZZ_CHECK(list.size() == sourceLines.size());
        QSet<int> seen;
        for (qsizetype row = 0; row < list.size(); ++row) {
            const TaskRow& shown = list.row(row);
            FUZZ_CHECK(shown.taskNumber == ParseTaskEntry(list.line(row)).taskNumber);
            FUZZ_CHECK(list.line(row) == sourceLines[row] ||
                       (i == 0 && sameButNumber(list.line(row), sourceLines[row])));
            if (shown.numberValid && shown.taskNumber < INT32_MAX)
                FUZZ_CHECK(settings.settings().taskco > shown.taskNumber);
            if (i == 0 && shown.numberValid) {
                FUZZ_CHECK(!seen.contains(shown.taskNumber));
                seen.insert(shown.taskNumber);
            }
        }
    }

    store.SaveAll();
    const QByteArray pendingAfter = fileBytes(files, store.pendingPath());
    const QByteArray completedAfter = fileBytes(files, store.completedPath());
    FUZZ_CHECK(splitLines(pendingAfter) == store.pending().lines());
    FUZZ_CHECK(pendingAfter == joinLines(store.pending().lines()));
    FUZZ_CHECK(completedAfter == (completedBytes ? joinLines(splitLines(*completedBytes)) : QByteArray()));

    // Loading what was saved changes nothing.
    TaskStore again(program, files, settings);
    FUZZ_CHECK(again.LoadTaskLists().isEmpty());
    FUZZ_CHECK(again.pending().lines() == store.pending().lines());
    FUZZ_CHECK(again.completed().lines() == store.completed().lines());
    return 0;
}

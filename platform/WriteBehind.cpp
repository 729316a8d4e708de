#include "WriteBehind.h"

#include "AppError.h"
#include "LineFile.h"

#include <algorithm>
#include <set>

WriteBehind::WriteBehind(DataFiles& files) : m_files(files), m_thread([this] { run(); }) {}

WriteBehind::~WriteBehind()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void WriteBehind::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty() || !m_removalsWaiting.empty(); });
        if (m_waiting.empty() && m_removalsWaiting.empty())
            return; // stopped, and nothing is left to write
        std::map<int, QHash<QString, Content>> batch = std::exchange(m_waiting, {});
        std::vector<Content> replaced = std::exchange(m_replaced, {});
        std::map<int, QList<std::function<QStringList()>>> removals = std::exchange(m_removalsWaiting, {});
        m_writing = true;
        const quint64 taken = m_handed;
        std::set<int> stages;
        for (const auto& [stage, files] : batch) {
            stages.insert(stage);
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                m_inBatch.insert(it.key());
        }
        std::map<int, QList<QStringList>> removed; // stage -> the files of each removal
        for (const auto& [stage, finds] : removals) {
            stages.insert(stage);
            m_removalsUnfound += int(finds.size());
        }
        lock.unlock();
        replaced.clear();
        // The lists are joined first and let go of at once: the caller's
        // next change to a list it still shares with us would copy it.
        for (auto& [stage, files] : batch) {
            for (Content& content : files) {
                if (content.asLines) {
                    content.bytes = joinLines(content.lines);
                    content.lines = {};
                    content.asLines = false;
                }
            }
        }
        // The files to remove first, so that a read of another file waits no longer.
        for (const auto& [stage, finds] : removals) {
            for (const std::function<QStringList()>& find : finds) {
                QStringList paths = find();
                std::lock_guard found(m_mutex);
                m_removing.append(paths);
                removed[stage].append(std::move(paths));
                --m_removalsUnfound;
                m_done.notify_all();
            }
        }
        removals.clear(); // what they held is let go of here, not on the caller's thread
        bool failed = false;
        for (const int stage : stages) {
            for (auto it = batch[stage].cbegin(); it != batch[stage].cend(); ++it) {
                if (failed) {
                    written(it.key(), false); // not written: it must not get ahead of the failed one
                    continue;
                }
                try {
                    const Content& content = it.value();
                    m_files.replace(it.key(), content.bytes);
                    written(it.key(), true);
                } catch (const AppError& e) {
                    written(it.key(), false);
                    failed = true;
                    report(e.text());
                }
            }
            for (const QStringList& paths : std::as_const(removed[stage])) {
                {
                    // What is on disk may still name the files.
                    std::lock_guard failures(m_mutex);
                    if (!m_failed.isEmpty())
                        continue;
                }
                try {
                    m_files.removeEach(paths);
                } catch (const AppError& e) {
                    report(e.text());
                }
            }
        }
        batch.clear();
        lock.lock();
        m_writing = false;
        m_inBatch.clear();
        m_removing.clear();
        m_doneUpTo = taken;
        m_done.notify_all();
        callWhenWritten();
        lock.unlock();
        removed.clear();
        lock.lock();
    }
}

void WriteBehind::report(const QString& text)
{
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (m_onFailure)
                m_onFailure(text);
        },
        Qt::QueuedConnection);
}

void WriteBehind::written(const QString& path, bool ok)
{
    std::lock_guard lock(m_mutex);
    if (ok)
        m_failed.remove(path);
    else
        m_failed.insert(path);
}

void WriteBehind::replaceLater(const QString& path, const QByteArray& bytes, int stage)
{
    hand(path, Content{bytes, {}, false}, stage);
}

void WriteBehind::replaceLinesLater(const QString& path, const QList<QByteArray>& lines, int stage)
{
    // The list is shared, not copied: a change the caller makes meanwhile
    // copies it on its side.
    hand(path, Content{{}, lines, true}, stage);
}

void WriteBehind::replaceAlone(const QString& path, const QByteArray& bytes)
{
    waitForFile(path);
    m_files.replace(path, bytes);
    written(path, true);
}

void WriteBehind::removeLater(std::function<QStringList()> find, int stage)
{
    {
        std::lock_guard lock(m_mutex);
        m_removalsWaiting[stage].append(std::move(find));
        ++m_handed;
    }
    m_wake.notify_all();
}

bool WriteBehind::touches(const QString& path) const
{
    // A removal whose files are not found yet may touch any file.
    if (!m_removalsWaiting.empty() || m_removalsUnfound > 0)
        return true;
    return m_inBatch.contains(path) ||
           std::any_of(m_removing.cbegin(), m_removing.cend(),
                       [&](const QStringList& paths) { return paths.contains(path); }) ||
           std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                       [&](const auto& stage) { return stage.second.contains(path); });
}

void WriteBehind::waitForFile(const QString& path)
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return !touches(path); });
}

void WriteBehind::hand(const QString& path, Content content, int stage)
{
    {
        std::lock_guard lock(m_mutex);
        // A newer write of a file that still waits takes its place, at the
        // stage it is written at now.
        // What it replaces is let go of on the writing thread: a list the
        // caller has changed since is ours alone, and freeing it takes time.
        for (auto& [waitingStage, files] : m_waiting) {
            if (const auto it = files.find(path); it != files.end()) {
                m_replaced.push_back(std::move(*it));
                files.erase(it);
            }
        }
        m_waiting[stage].insert(path, std::move(content));
        ++m_handed;
    }
    m_wake.notify_all();
}

bool WriteBehind::lastWriteFailed(const QString& path)
{
    std::lock_guard lock(m_mutex);
    return m_failed.contains(path);
}

quint64 WriteBehind::writesHanded()
{
    std::lock_guard lock(m_mutex);
    return m_handed;
}

bool WriteBehind::writtenUpTo(quint64 mark)
{
    std::lock_guard lock(m_mutex);
    return m_doneUpTo >= mark;
}

void WriteBehind::whenWritten(quint64 mark, std::function<void()> then)
{
    std::lock_guard lock(m_mutex);
    m_whenWritten.emplace(mark, std::move(then));
    callWhenWritten();
}

void WriteBehind::callWhenWritten()
{
    // Under m_mutex. Posted, never called here: the caller may hold its own
    // state half changed, and the writing thread must not run it.
    const auto end = m_whenWritten.upper_bound(m_doneUpTo);
    for (auto it = m_whenWritten.begin(); it != end; ++it)
        QMetaObject::invokeMethod(this, std::move(it->second), Qt::QueuedConnection);
    m_whenWritten.erase(m_whenWritten.begin(), end);
}

void WriteBehind::flush()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_waiting.empty() && m_removalsWaiting.empty() && !m_writing; });
}

std::optional<QByteArray> WriteBehind::read(const QString& path)
{
    // Only a write of this file comes before the read: a task's body is read
    // while the lists of the pass before are still being written.
    waitForFile(path);
    return m_files.read(path);
}

void WriteBehind::replace(const QString& path, const QByteArray& bytes)
{
    flush();
    m_files.replace(path, bytes);
    written(path, true);
}

bool WriteBehind::exists(const QString& path)
{
    waitForFile(path);
    return m_files.exists(path);
}

void WriteBehind::remove(const QString& path)
{
    flush();
    m_files.remove(path);
}

void WriteBehind::removeEach(const QStringList& paths)
{
    flush();
    m_files.removeEach(paths);
}

void WriteBehind::replaceEach(const QStringList& paths, const QByteArray& bytes)
{
    flush();
    m_files.replaceEach(paths, bytes);
}

QStringList WriteBehind::removeLeftovers(const QString& folder, const std::function<bool(const QString&)>& isDataFile)
{
    flush();
    return m_files.removeLeftovers(folder, isDataFile);
}

#pragma once

#include "RunResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class DataFiles;
class TaskList;

// How each run recorded in the completed list ended, in "Vorlantisresult.ini"
// beside the lists: one line per run,
// "yyyy-mm-dd hh:mm:ss|result|attempts|code|reason|<the completed line>"
// (GBK, CR LF). The completed list itself keeps its form; a completed line is
// matched to its outcome by its text, in order.
class RunOutcomes
{
public:
    struct Entry
    {
        QDateTime executedAt;
        // Sent, Partial, Failed, Interrupted, Reminder, Nothing, Skipped or Retrying.
        RunResult result = RunResult::Unknown;
        // Unknown: the word the file held, shown and written back as it was.
        QByteArray otherWord;
        int attempts = 1;
        int code = 0;
        QByteArray reason; // the server's reply or the local reason; GBK
        QByteArray line;   // the completed line
        // retrying: the instant the next attempt is due; kept in memory only
        // (the scheduler sets it again when it takes up the retry after a
        // start).
        QDateTime retryAt;
    };
    // The file keeps the newest this many entries.
    static constexpr qsizetype MaxEntries = 5000;

    RunOutcomes(const QString& programFolder, DataFiles& files);

    const QString& path() const { return m_path; }
    // Reads the file; a missing file is empty, lines that do not parse are
    // dropped. Returns the error text of a file that cannot be read.
    QStringList load();
    // Adds the entry, or replaces the one with the same time and line.
    void record(const Entry& entry);
    // Writes the file; throws AppError naming it. `later`: through
    // DataFiles::replaceLater, after the files written later before it.
    void save(bool later = false);

    // The entry of every completed row, by index (nullopt: none kept). Each
    // entry serves the first row with its line that has none yet, in order.
    QList<std::optional<Entry>> forCompleted(const TaskList& completed) const;

    // The text the completed list shows for an entry, e.g. "第 2 次尝试成功",
    // "等待重试（10:35）（已尝试 2 次） <reason>" or "发送失败（已尝试 4 次） <reason>".
    static QString shownResult(const Entry& entry);
    // The status column beside it: "已经完成" only for a run that did what it
    // was for, e.g. "未完成" beside "发送失败".
    static QString shownStatus(const Entry& entry);
    // "等待重试（hh:mm）": a mail waiting for its next attempt at `at`, told
    // in the zone the system has now.
    static QString retryWord(const QDateTime& at);

    const QList<Entry>& entries() const { return m_entries; }
    // Moves on with every load and record: a view's cache is stale when it differs.
    quint64 generation() const { return m_generation; }

private:
    QString m_path;
    DataFiles& m_files;
    QList<Entry> m_entries;
    quint64 m_generation = 0;
};

#pragma once

#include "TaskEntry.h"
#include "TaskList.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

class DataFiles;
class Prompts;
class SettingsStore;

// Which list the main window shows when the user asks to delete a task.
enum class ShownList
{
    Pending,
    Completed,
    Neither,
};

// The task lists "Vorlanttask.ini" (pending) and "Havingtask.ini"
// (completed) and the body files "Task<N>.ini", all in the program folder.
class TaskStore
{
public:
    TaskStore(QString programFolder, DataFiles& files, SettingsStore& settings);

    TaskList& pending() { return m_pending; }
    TaskList& completed() { return m_completed; }
    const TaskList& pending() const { return m_pending; }
    const TaskList& completed() const { return m_completed; }

    QString pendingPath() const;
    QString completedPath() const;
    QString taskBodyPath(int number) const;

    // Fills both lists from their files; every pending row is "等待执行",
    // every completed row "已经完成". A missing file is an empty list. A file
    // that cannot be read leaves its list empty, is never written in this run
    // and gives one error text in the result; loading goes on. The task
    // counter is made non-negative and raised above every number the lists
    // carry. Two pending lines with one number (files of older versions) are
    // told apart: the later line gets a new number and a copy of the body
    // file, the lists are saved, and the result tells the user.
    QStringList LoadTaskLists();

    // Writes both list files, then the settings. Throws AppError naming the
    // file that could not be written; the steps before it have been done.
    void SaveAll();

    TaskBody ReadTaskBody(int number) const;
    void WriteTaskBody(int number, const TaskBody& body);

    // Every change below is made in memory and handed to the files when it
    // returns: a task's body is written at once, the lists and the settings
    // that changed through DataFiles::replaceLater (files that write later
    // write them on their own thread, in order, and report a failure naming
    // the file; the next save writes that file again), body files no longer
    // used through removeLater, after the lists. Whatever is thrown at once
    // leaves memory as it was before the call (and the files as far as they
    // can be put back). A list whose file could not be read at start is never
    // changed: the change throws AppError (Problem::ListLeftUnread) at once.

    // Adds a pending task under a new task number and saves; returns the number.
    // The number is carried by no line of either list and has no body file on
    // disk, whatever the counter says; the counter never wraps.
    int AddTask(TaskEntry fields, const TaskBody& body);
    // Rewrites the pending task that carries `number` and saves. Returns false,
    // writing nothing, when no pending line carries it any more.
    bool ReplaceTask(int number, TaskEntry fields, const TaskBody& body);
    // Appends the line of a task that has just run to the completed list,
    // with its row, and saves the lists and the settings as they are now
    // through DataFiles::replaceLater, so that the caller need not wait for
    // the disk: files written later after it reach the disk after them. The
    // record stays in memory when the save fails or the completed list
    // cannot be saved (the error is thrown, or reported by the files).
    void MoveExecutedToCompleted(const QByteArray& line);
    // MoveExecutedToCompleted without the save: the caller saves, once for
    // several runs, with SaveAll or saveAllLater. Throws when the completed
    // list cannot be saved; the record stays in memory.
    void recordExecuted(const QByteArray& line);
    // Saves the lists and the settings as they are now through
    // DataFiles::replaceLater; a list on disk (or on its way there) as it is
    // in memory is passed over. Throws only where the files write at once.
    void saveAllLater() { saveLists(true); }
    // A mark of the writes handed over so far, and whether those up to a
    // mark are on disk (DataFiles::writesHanded, writtenUpTo).
    quint64 writesHanded();
    bool writtenUpTo(quint64 mark);
    // Waits until what saveAllLater and the other data files handed over is
    // on disk.
    void waitForWrites();
    // Removes the selected entry of the shown list (`selected` -1: none)
    // once the user has confirmed it in a box that names the task ("否" is
    // the default answer), and saves; the body file goes only after the list
    // without it is written. An entry that a due pass removed while the box
    // was open is not looked for elsewhere: nothing else is deleted in its place.
    void DeleteSelectedTask(ShownList shown, qsizetype selected, Prompts& prompts);
    // Asks, then empties the completed list, saves, and deletes the body files
    // that no pending task still uses.
    void ClearCompleted(Prompts& prompts);

    // The status a row gets when AddTask or ReplaceTask makes it. Until set,
    // every new or changed row is "等待执行".
    void setNewRowStatus(std::function<QByteArray(const TaskRow&)> rule) { m_newRowStatus = std::move(rule); }

private:
    void load(const QString& path, TaskList& list, const QByteArray& status, bool* readable, QStringList* errors);
    TaskRow newRow(const TaskEntry& entry) const;
    void deleteBodyIfUnused(const TaskRow& row);
    void requireSavable(const TaskList& list) const;
    // Writes the lists and the settings; `later`: through replaceLater, and
    // only the lists that changed since they were last handed over.
    void saveLists(bool later);
    // Whether the list's file must be written to hold what the list holds.
    bool unsaved(const TaskList& list, quint64 written, const QString& path);
    // Writes the readable lists as they are in memory, passing over failures:
    // after an undo, what a half-done save wrote is put back where it can be.
    void rewriteLists() noexcept;
    bool numberInUse(int number) const;
    // The number for a new task and the counter after it.
    std::pair<int, int> nextNumber() const;
    QStringList renumberDuplicates();
    // Renumbered tasks named one by one in the start-up notice; the rest are counted.
    static constexpr qsizetype MaxNamedInNotice = 10;

    QString m_programFolder;
    DataFiles& m_files;
    SettingsStore& m_settings;
    TaskList m_pending;
    TaskList m_completed;
    bool m_pendingReadable = true;
    bool m_completedReadable = true;
    // The revisions of the lists last handed to the files; none at first.
    static constexpr quint64 NeverWritten = ~quint64(0);
    quint64 m_pendingWritten = NeverWritten;
    quint64 m_completedWritten = NeverWritten;
    std::function<QByteArray(const TaskRow&)> m_newRowStatus;
};

#pragma once

#include "TaskEntry.h"
#include "TaskList.h"

#include <QString>
#include <QStringList>
#include <functional>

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
    // counter is raised above every number the lists carry.
    QStringList LoadTaskLists();

    // Writes both list files, then the settings. Throws AppError naming the
    // file that could not be written; the steps before it have been done.
    void SaveAll();

    TaskBody ReadTaskBody(int number) const;
    void WriteTaskBody(int number, const TaskBody& body);

    // Adds a pending task under the next task number and saves; returns the number.
    int AddTask(TaskEntry fields, const TaskBody& body);
    // Rewrites the pending task that carries `number` and saves. Returns false,
    // writing nothing, when no pending line carries it any more.
    bool ReplaceTask(int number, TaskEntry fields, const TaskBody& body);
    // Appends the line of a task that has just run to the completed list,
    // with its row, and saves.
    void MoveExecutedToCompleted(const QByteArray& line);
    // Removes the selected entry of the shown list (`selected` -1: none)
    // once the user has confirmed it in a box that names the task ("否" is
    // the default answer). An entry that a due pass removed while the box was
    // open is not looked for elsewhere: nothing else is deleted in its place.
    void DeleteSelectedTask(ShownList shown, qsizetype selected, Prompts& prompts);
    // Asks, then empties the completed list and deletes the body files that
    // no pending task still uses.
    void ClearCompleted(Prompts& prompts);

    // The status a row gets when AddTask or ReplaceTask makes it. Until set,
    // every new or changed row is "等待执行".
    void setNewRowStatus(std::function<QByteArray(const TaskRow&)> rule) { m_newRowStatus = std::move(rule); }

private:
    void load(const QString& path, TaskList& list, const QByteArray& status, bool* readable, QStringList* errors);
    TaskRow newRow(const TaskEntry& entry) const;
    void deleteBodyIfUnused(const TaskRow& row);

    QString m_programFolder;
    DataFiles& m_files;
    SettingsStore& m_settings;
    TaskList m_pending;
    TaskList m_completed;
    bool m_pendingReadable = true;
    bool m_completedReadable = true;
    std::function<QByteArray(const TaskRow&)> m_newRowStatus;
};

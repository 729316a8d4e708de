#pragma once

#include "TaskEntry.h"

#include <QByteArray>
#include <QList>

// Told about every change of a TaskList, so that a view can follow it.
class TaskListObserver
{
public:
    virtual ~TaskListObserver() = default;
    virtual void beginInsertRows(qsizetype first, qsizetype last) = 0;
    virtual void endInsertRows() = 0;
    virtual void beginRemoveRows(qsizetype first, qsizetype last) = 0;
    virtual void endRemoveRows() = 0;
    virtual void rowsChanged(qsizetype first, qsizetype last) = 0;
    virtual void beginReset() = 0;
    virtual void endReset() = 0;
};

class TaskList;

// Told about every change of a row's content, after it is made, so that what
// is kept beside the list (the scheduler's index of coming runs) can follow it
// without walking the list. The row's position plays no part except where a
// row is inserted.
class TaskListWatcher
{
public:
    virtual ~TaskListWatcher() = default;
    // The row at `i` is new (appended or inserted).
    virtual void rowAdded(const TaskList& list, qsizetype i) = 0;
    // `row` has left the list.
    virtual void rowRemoved(const TaskRow& row) = 0;
    // The row at `i` was `before`; a change of its status alone is not told.
    virtual void rowChanged(const TaskList& list, qsizetype i, const TaskRow& before) = 0;
    // Every row may have changed.
    virtual void listReset(const TaskList& list) = 0;
};

// One task list in memory: the lines as read or last formatted, and the row
// shown for each line at the same index. Every change keeps them paired.
class TaskList
{
public:
    qsizetype size() const { return m_lines.size(); }
    bool isEmpty() const { return m_lines.isEmpty(); }
    const QByteArray& line(qsizetype i) const { return m_lines.at(i); }
    const TaskRow& row(qsizetype i) const { return m_rows.at(i); }
    const QList<QByteArray>& lines() const { return m_lines; }
    const QList<TaskRow>& rows() const { return m_rows; }

    void append(const QByteArray& line, const TaskRow& row);
    void insert(qsizetype i, const QByteArray& line, const TaskRow& row);
    void replace(qsizetype i, const QByteArray& line, const TaskRow& row);
    void removeAt(qsizetype i);
    void clear();
    // Replaces everything, as loading does.
    void reset(QList<QByteArray> lines, QList<TaskRow> rows);

    void setStatus(qsizetype i, const QByteArray& status);
    void setNextTimeText(qsizetype i, const QByteArray& nextTimeText);

    // Index of the first row whose line carries `number`; -1 when none.
    qsizetype indexOfNumber(int number) const;
    bool carriesNumber(int number) const { return indexOfNumber(number) >= 0; }

    // Moves on with every change of the lines (not of a status alone).
    quint64 revision() const { return m_revision; }

    void setObserver(TaskListObserver* observer) { m_observer = observer; }
    // One watcher at a time; nullptr: none.
    void setWatcher(TaskListWatcher* watcher) { m_watcher = watcher; }
    TaskListWatcher* watcher() const { return m_watcher; }

private:
    QList<QByteArray> m_lines;
    QList<TaskRow> m_rows;
    // The task number of each row, -1 where it has none: looking a number up
    // walks a small array rather than the rows.
    QList<int> m_numbers;
    TaskListObserver* m_observer = nullptr;
    TaskListWatcher* m_watcher = nullptr;
    quint64 m_revision = 0;
};

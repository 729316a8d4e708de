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

    void setObserver(TaskListObserver* observer) { m_observer = observer; }

private:
    QList<QByteArray> m_lines;
    QList<TaskRow> m_rows;
    TaskListObserver* m_observer = nullptr;
};

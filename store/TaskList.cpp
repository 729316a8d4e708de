#include "TaskList.h"

#include <utility>

void TaskList::append(const QByteArray& line, const TaskRow& row)
{
    const qsizetype at = m_lines.size();
    if (m_observer)
        m_observer->beginInsertRows(at, at);
    m_lines.append(line);
    ++m_revision;
    m_rows.append(row);
    if (m_observer)
        m_observer->endInsertRows();
    if (m_watcher)
        m_watcher->rowAdded(*this, at);
}

void TaskList::insert(qsizetype i, const QByteArray& line, const TaskRow& row)
{
    if (m_observer)
        m_observer->beginInsertRows(i, i);
    m_lines.insert(i, line);
    ++m_revision;
    m_rows.insert(i, row);
    if (m_observer)
        m_observer->endInsertRows();
    if (m_watcher)
        m_watcher->rowAdded(*this, i);
}

void TaskList::replace(qsizetype i, const QByteArray& line, const TaskRow& row)
{
    if (m_lines[i] != line)
        ++m_revision;
    m_lines[i] = line;
    const TaskRow before = std::exchange(m_rows[i], row);
    if (m_observer)
        m_observer->rowsChanged(i, i);
    if (m_watcher)
        m_watcher->rowChanged(*this, i, before);
}

void TaskList::removeAt(qsizetype i)
{
    if (m_observer)
        m_observer->beginRemoveRows(i, i);
    m_lines.removeAt(i);
    ++m_revision;
    const TaskRow gone = m_rows.takeAt(i);
    if (m_observer)
        m_observer->endRemoveRows();
    if (m_watcher)
        m_watcher->rowRemoved(gone);
}

void TaskList::clear()
{
    reset({}, {});
}

void TaskList::reset(QList<QByteArray> lines, QList<TaskRow> rows)
{
    Q_ASSERT(lines.size() == rows.size());
    if (m_observer)
        m_observer->beginReset();
    m_lines = std::move(lines);
    ++m_revision;
    m_rows = std::move(rows);
    if (m_observer)
        m_observer->endReset();
    if (m_watcher)
        m_watcher->listReset(*this);
}

void TaskList::setStatus(qsizetype i, const QByteArray& status)
{
    if (m_rows[i].status == status)
        return;
    m_rows[i].status = status;
    if (m_observer)
        m_observer->rowsChanged(i, i);
}

void TaskList::setNextTimeText(qsizetype i, const QByteArray& nextTimeText)
{
    const TaskRow before = m_rows[i];
    m_rows[i].nextTimeText = nextTimeText;
    if (m_observer)
        m_observer->rowsChanged(i, i);
    if (m_watcher)
        m_watcher->rowChanged(*this, i, before);
}

qsizetype TaskList::indexOfNumber(int number) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].numberValid && m_rows[i].taskNumber == number)
            return i;
    }
    return -1;
}

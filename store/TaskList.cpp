#include "TaskList.h"

#include <algorithm>
#include <utility>

namespace {

int numberOf(const TaskRow& row)
{
    return row.numberValid ? row.taskNumber : -1;
}

} // namespace

void TaskList::append(const QByteArray& line, const TaskRow& row)
{
    const qsizetype at = m_lines.size();
    if (m_observer)
        m_observer->beginInsertRows(at, at);
    m_lines.append(line);
    ++m_revision;
    m_rows.append(row);
    m_numbers.append(numberOf(row));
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
    m_numbers.insert(i, numberOf(row));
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
    m_numbers[i] = numberOf(row);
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
    m_numbers.removeAt(i);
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
    m_numbers.resize(m_rows.size());
    std::transform(m_rows.cbegin(), m_rows.cend(), m_numbers.begin(), numberOf);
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
    if (number < 0)
        return -1;
    const auto it = std::find(m_numbers.cbegin(), m_numbers.cend(), number);
    return it == m_numbers.cend() ? -1 : qsizetype(it - m_numbers.cbegin());
}

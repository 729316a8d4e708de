#include "TaskListModel.h"

#include "platform/TextCodec.h"
#include "scheduler/ReadableTime.h"

TaskListModel::TaskListModel(TaskList& list, QObject* parent) : QAbstractTableModel(parent), m_list(list)
{
    m_list.setObserver(this);
}

TaskListModel::~TaskListModel()
{
    m_list.setObserver(nullptr);
}

int TaskListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_list.size());
}

int TaskListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_outcomeOf ? 6 : 5);
}

void TaskListModel::showOutcomes(std::function<std::optional<RunOutcomes::Entry>(qsizetype row)> outcomeOf)
{
    beginResetModel();
    m_outcomeOf = std::move(outcomeOf);
    endResetModel();
}

void TaskListModel::outcomesChanged()
{
    if (!m_list.isEmpty())
        emit dataChanged(index(0, 1), index(int(m_list.size()) - 1, columnCount() - 1));
}

QVariant TaskListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_list.size())
        return QVariant();
    const TaskRow& row = m_list.row(index.row());
    if (m_outcomeOf && (index.column() == 1 || index.column() >= 4)) {
        const std::optional<RunOutcomes::Entry> outcome = m_outcomeOf(index.row());
        if (index.column() == 5)
            return outcome ? RunOutcomes::shownResult(*outcome) : QString();
        // Beside "发送失败" the run is not "已经完成".
        if (outcome && index.column() == 1)
            return RunOutcomes::shownStatus(*outcome);
        if (outcome && index.column() == 4)
            return outcome->executedAt.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    }
    switch (index.column()) {
    case 0:
        return fromGbk(row.caption);
    case 1:
        return fromGbk(row.status);
    case 2:
        return fromGbk(row.frequency);
    case 3:
        return fromGbk(row.action);
    case 4:
        return readableTime(row.frequency, row.nextTimeText);
    default:
        return QVariant();
    }
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const QString captions[4] = {QStringLiteral("定时主题"), QStringLiteral("定时状态"), QStringLiteral("频率"),
                                        QStringLiteral("动作")};
    if (m_outcomeOf && section == 4)
        return QStringLiteral("执行时间");
    if (m_outcomeOf && section == 5)
        return QStringLiteral("结果");
    if (section == 4)
        return m_timeHeader;
    return section >= 0 && section < 4 ? captions[section] : QVariant();
}

void TaskListModel::beginInsertRows(qsizetype first, qsizetype last)
{
    QAbstractTableModel::beginInsertRows(QModelIndex(), int(first), int(last));
}

void TaskListModel::endInsertRows()
{
    QAbstractTableModel::endInsertRows();
}

void TaskListModel::beginRemoveRows(qsizetype first, qsizetype last)
{
    QAbstractTableModel::beginRemoveRows(QModelIndex(), int(first), int(last));
}

void TaskListModel::endRemoveRows()
{
    QAbstractTableModel::endRemoveRows();
}

void TaskListModel::rowsChanged(qsizetype first, qsizetype last)
{
    emit dataChanged(index(int(first), 0), index(int(last), 4));
}

void TaskListModel::beginReset()
{
    beginResetModel();
}

void TaskListModel::endReset()
{
    endResetModel();
}

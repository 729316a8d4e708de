#pragma once

#include "store/RunOutcomes.h"
#include "store/TaskList.h"

#include <QAbstractTableModel>
#include <functional>
#include <optional>

// Shows a TaskList in a report view with the five columns "定时主题",
// "定时状态", "频率", "动作" and " 下次时间" (the last caption can be set).
// The time column says the schedule in words (readableTime). Texts are
// converted from GBK only for the rows the view asks for.
class TaskListModel : public QAbstractTableModel, private TaskListObserver
{
    Q_OBJECT
public:
    explicit TaskListModel(TaskList& list, QObject* parent = nullptr);
    ~TaskListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    TaskList& list() { return m_list; }
    // The caption of the time column.
    void setTimeHeader(const QString& caption) { m_timeHeader = caption; }

    // The completed list's form: the fifth column is "执行时间" (when the run
    // was made, where its outcome is kept) and a sixth, "结果", shows how it
    // ended; the status column says whether the run did what it was for.
    void showOutcomes(std::function<std::optional<RunOutcomes::Entry>(qsizetype row)> outcomeOf);
    // Tells the view that outcomes changed.
    void outcomesChanged();

    static constexpr int ColumnWidths[5] = {240, 80, 60, 60, 200};

private:
    void beginInsertRows(qsizetype first, qsizetype last) override;
    void endInsertRows() override;
    void beginRemoveRows(qsizetype first, qsizetype last) override;
    void endRemoveRows() override;
    void rowsChanged(qsizetype first, qsizetype last) override;
    void beginReset() override;
    void endReset() override;

    TaskList& m_list;
    std::function<std::optional<RunOutcomes::Entry>(qsizetype row)> m_outcomeOf;
    QString m_timeHeader = QStringLiteral(" 下次时间");
};

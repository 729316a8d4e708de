#pragma once

#include "scheduler/Scheduler.h"

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

// "错过的任务": the tasks whose runs came too late to run by themselves, one
// row each with its subject and missed minutes, and the user's two choices,
// and under the list the same choices for all rows: "全部执行", "全部跳过".
// A window of its own, never modal: the scheduler and the other windows go on
// while it is open. Subjects are shown as plain text.
class MissedRunsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MissedRunsWindow(QWidget* parent = nullptr);

    // Shows the list (or hides the window when it is empty).
    void setRuns(const QList<MissedRun>& runs);
    int rowCount() const { return int(m_runs.size()); }

signals:
    void runRequested(int taskNumber);
    void skipRequested(int taskNumber);

private:
    // The rows are made as the list is scrolled towards its end, this many
    // at a time: a night off can miss tens of thousands of one-off tasks.
    static constexpr int RowsAtOnce = 100;

    QList<int> taskNumbers() const;
    void addRow(const MissedRun& run);
    // Makes the next rows when the list is scrolled near its end.
    void showMoreRows();

    QList<MissedRun> m_runs;
    qsizetype m_rowsMade = 0;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};

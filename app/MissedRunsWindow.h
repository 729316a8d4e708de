#pragma once

#include "scheduler/Scheduler.h"

#include <QWidget>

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
    QList<int> taskNumbers() const;

    QList<MissedRun> m_runs;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};

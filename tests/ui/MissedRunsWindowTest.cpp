#include "app/MissedRunsWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

// The rows' task numbers, top to bottom.
QList<int> rowNumbers(const MissedRunsWindow& window)
{
    QList<int> numbers;
    for (const QWidget* row : window.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^MissedRun\\d+$")))) {
        if (!row->isHidden())
            numbers.append(row->objectName().mid(9).toInt());
    }
    return numbers;
}

// A night off can miss thousands of one-off tasks; the window makes its rows
// as the list is scrolled, so every run is reached by scrolling, in order,
// and a new list after one choice keeps the list where it was.
TEST(MissedRunsWindowTest, EveryMissedRunIsReachedByScrollingInOrder)
{
    QList<MissedRun> runs;
    QList<int> all;
    for (int number = 1; number <= 250; ++number) {
        runs.append(
            MissedRun{number, "s" + QByteArray::number(number), "a", {QDateTime(QDate(2024, 5, 16), QTime(9, 0))}});
        all.append(number);
    }
    MissedRunsWindow window;
    window.setRuns(runs);
    QScrollBar* bar = window.findChild<QScrollArea*>()->verticalScrollBar();
    for (int i = 0; i < 100 && rowNumbers(window) != all; ++i) {
        QCoreApplication::processEvents();
        bar->setValue(bar->maximum());
    }
    EXPECT_EQ(rowNumbers(window), all);

    runs.removeFirst();
    all.removeFirst();
    window.setRuns(runs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowNumbers(window), all);
}

} // namespace

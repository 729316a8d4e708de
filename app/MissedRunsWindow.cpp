#include "MissedRunsWindow.h"

#include "platform/TextCodec.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

MissedRunsWindow::MissedRunsWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MissedRuns"));
    setWindowTitle(QStringLiteral("错过的任务"));
    setWindowModality(Qt::NonModal);
    resize(460, 260);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("以下任务错过了执行时间，请选择立即执行或跳过："), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_rows = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    layout->addWidget(m_scroll, 1);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &MissedRunsWindow::showMoreRows);
    connect(bar, &QScrollBar::rangeChanged, this, &MissedRunsWindow::showMoreRows);

    // The same choice for every row at once.
    auto* all = new QHBoxLayout;
    all->addStretch(1);
    auto* runAll = new QPushButton(QStringLiteral("全部执行(&A)"), this);
    runAll->setObjectName(QStringLiteral("runAll"));
    auto* skipAll = new QPushButton(QStringLiteral("全部跳过(&K)"), this);
    skipAll->setObjectName(QStringLiteral("skipAll"));
    all->addWidget(runAll);
    all->addWidget(skipAll);
    layout->addLayout(all);
    connect(runAll, &QPushButton::clicked, this, [this] {
        for (const int number : taskNumbers())
            emit runRequested(number);
    });
    connect(skipAll, &QPushButton::clicked, this, [this] {
        for (const int number : taskNumbers())
            emit skipRequested(number);
    });
}

QList<int> MissedRunsWindow::taskNumbers() const
{
    // Taken first: each choice shows the list again.
    QList<int> numbers;
    for (const MissedRun& run : m_runs)
        numbers.append(run.taskNumber);
    return numbers;
}

void MissedRunsWindow::setRuns(const QList<MissedRun>& runs)
{
    m_runs = runs;
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        // Later: the row's own button may be the one being pressed.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    // As many rows as before, so that the list stays where it was scrolled to.
    const qsizetype first = std::min(m_runs.size(), std::max(qsizetype(RowsAtOnce), m_rowsMade));
    m_rowsMade = 0;
    while (m_rowsMade < first)
        addRow(m_runs[m_rowsMade++]);
    if (runs.isEmpty()) {
        hide();
    } else if (!isVisible()) {
        show();
    }
}

void MissedRunsWindow::addRow(const MissedRun& run)
{
    auto* row = new QWidget(m_rows);
    row->setObjectName(QStringLiteral("MissedRun%1").arg(run.taskNumber));
    auto* line = new QHBoxLayout(row);
    QStringList times;
    for (const QDateTime& at : run.times)
        times.append(at.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    auto* text = new QLabel(row);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setText(fromGbk(run.action) + QStringLiteral(": ") + fromGbk(run.subject) + QLatin1Char('\n') +
                  times.join(QStringLiteral(", ")));
    line->addWidget(text, 1);
    auto* runNow = new QPushButton(QStringLiteral("立即执行"), row);
    runNow->setAutoDefault(false);
    runNow->setObjectName(QStringLiteral("runNow"));
    auto* skip = new QPushButton(QStringLiteral("跳过"), row);
    skip->setAutoDefault(false);
    skip->setObjectName(QStringLiteral("skip"));
    const int number = run.taskNumber;
    connect(runNow, &QPushButton::clicked, this, [this, number] { emit runRequested(number); });
    connect(skip, &QPushButton::clicked, this, [this, number] { emit skipRequested(number); });
    line->addWidget(runNow);
    line->addWidget(skip);
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
}

void MissedRunsWindow::showMoreRows()
{
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    if (m_rowsMade >= m_runs.size() || bar->value() < bar->maximum() - bar->pageStep())
        return;
    const qsizetype end = std::min(m_runs.size(), m_rowsMade + RowsAtOnce);
    while (m_rowsMade < end)
        addRow(m_runs[m_rowsMade++]);
}

#include "MissedRunsWindow.h"

#include "platform/TextCodec.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    m_rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_rows);
    layout->addWidget(scroll, 1);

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
    for (const MissedRun& run : runs) {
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
    if (runs.isEmpty()) {
        hide();
    } else if (!isVisible()) {
        show();
    }
}

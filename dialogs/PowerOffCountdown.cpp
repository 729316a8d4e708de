/*
 * Puts a cancellable count in front of the power-off target it is given. powerOff() starts a
 * timer, tick() lowers m_left until it reaches zero, then hides the window and calls the target,
 * and cancel() ends the count without that call. The running timer is itself the state: there is
 * no separate flag for a count under way.
 */
#include "PowerOffCountdown.h"

#include "DialogLook.h"
#include "ProgramFont.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

PowerOffCountdown::PowerOffCountdown(PowerOff& target, std::chrono::milliseconds tick)
    : QDialog(nullptr, dialogFlags() | Qt::WindowStaysOnTopHint), m_target(target)
{
    setObjectName(QStringLiteral("PowerOffCountdown"));
    setWindowTitle(QStringLiteral("即将关机"));
    setFont(programFont());

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("CountdownLabel"));
    m_text->setAlignment(Qt::AlignCenter);
    m_cancel = new QPushButton(QStringLiteral("取消关机"), this);
    m_cancel->setObjectName(QStringLiteral("CancelPowerOffButton"));
    m_cancel->setDefault(true);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_text);
    column->addWidget(m_cancel, 0, Qt::AlignCenter);
    setMinimumWidth(300);

    m_timer = new QTimer(this);
    m_timer->setInterval(tick);
    connect(m_timer, &QTimer::timeout, this, &PowerOffCountdown::tick);
    connect(m_cancel, &QPushButton::clicked, this, &PowerOffCountdown::cancel);
    // Esc and the close box cancel too: only a count run to its end powers off.
    connect(this, &QDialog::rejected, this, &PowerOffCountdown::cancel);
}

void PowerOffCountdown::powerOff()
{
    if (isCounting())
        return;
    m_left = Seconds;
    showLeft();
    m_timer->start();
    show();
    raise();
    activateWindow();
}

bool PowerOffCountdown::isCounting() const
{
    return m_timer->isActive();
}

void PowerOffCountdown::tick()
{
    // From 60, ticks 1 to 59 show 59 down to 1; tick 60 makes m_left 0 and goes on to the
    // power-off.
    if (--m_left > 0) {
        showLeft();
        return;
    }
    // Stopped before the target is called, so no further tick can take m_left below zero.
    m_timer->stop();
    hide();
    m_target.powerOff();
}

void PowerOffCountdown::cancel()
{
    m_timer->stop();
    hide();
}

void PowerOffCountdown::showLeft()
{
    m_text->setText(QStringLiteral("任务已执行完毕，计算机将在 %1 秒后关机。").arg(m_left));
}

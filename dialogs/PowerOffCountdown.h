#pragma once

#include "platform/PowerOff.h"

#include <QDialog>
#include <chrono>

class QLabel;
class QPushButton;
class QTimer;

// Stands before the real power-off: a request opens a window that counts 60
// seconds down with a "取消关机" button, and only when the count reaches zero
// is `target` asked to power the machine off. The request returns at once.
// A request while a count runs changes nothing; after a cancel the next
// request counts from 60 again. The window is owned by no other window and
// stays on top, so it is seen while the main window is in the tray.
//
// Object names: PowerOffCountdown (the window), CountdownLabel and
// CancelPowerOffButton.
class PowerOffCountdown : public QDialog, public PowerOff
{
    Q_OBJECT

public:
    static constexpr int Seconds = 60;

    // `tick`: the length of one counted second; tests shorten it.
    explicit PowerOffCountdown(PowerOff& target, std::chrono::milliseconds tick = std::chrono::seconds(1));

    void powerOff() override;

    bool isCounting() const;
    int secondsLeft() const { return m_left; }

private:
    void tick();
    void cancel();
    void showLeft();

    PowerOff& m_target;
    QTimer* m_timer = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_left = Seconds;
};

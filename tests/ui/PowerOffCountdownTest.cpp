/*
 * Runs the countdown window against a fake power-off target, and checks that leaving the window
 * cancels and that a finished count calls the target once. The second constructor argument is the
 * length of one counted second: 1h holds the count at 60, 1ms runs it out quickly.
 */
#include "ChildLookup.h"
#include "FakePowerOff.h"

#include "dialogs/PowerOffCountdown.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QLabel* countdownLabel(PowerOffCountdown& window)
{
    return childNamed<QLabel>(&window, "CountdownLabel");
}

QPushButton* cancelButton(PowerOffCountdown& window)
{
    return childNamed<QPushButton>(&window, "CancelPowerOffButton");
}

} // namespace

TEST(PowerOffCountdownTest, ShowsSixtySecondsAndEveryWayOutCancels)
{
    FakePowerOff target;
    // Seconds long enough that the count never ends within the test.
    PowerOffCountdown window(target, 1h);
    struct Row
    {
        const char* name;
        std::function<void()> leave;
    };
    const Row rows[] = {{"取消关机", [&] { QTest::mouseClick(cancelButton(window), Qt::LeftButton); }},
                        {"Esc", [&] { QTest::keyClick(&window, Qt::Key_Escape); }},
                        {"close box", [&] { window.close(); }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One window serves all rows, so this also checks that a count started after a cancelled
        // one begins at 60 again.
        window.powerOff();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(window.isCounting());
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(cancelButton(window)->text(), QStringLiteral("取消关机"));
        EXPECT_TRUE(countdownLabel(window)->text().contains(QStringLiteral("60 秒")))
            << countdownLabel(window)->text().toStdString();
        row.leave();
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.isCounting());
    }
    EXPECT_EQ(target.calls, 0);
}

TEST(PowerOffCountdownTest, PowersOffOnceWhenTheCountEnds)
{
    FakePowerOff target;
    PowerOffCountdown window(target, 1ms);
    // The count does not reach -1, so this value left over would mean that the target was not
    // called.
    int leftAtPowerOff = -1;
    // The count is read inside the call, which shows that it had reached 0 by then and not just
    // afterwards.
    target.onPowerOff = [&] { leftAtPowerOff = window.secondsLeft(); };
    window.powerOff();
    // A second request while counting starts no second count.
    window.powerOff();
    QTRY_VERIFY(!window.isCounting());
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(leftAtPowerOff, 0);
    EXPECT_FALSE(window.isVisible());
}

#include "TestEnvironment.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// QCoreApplication::exit() outside QCoreApplication::exec() leaves the
// thread's quit flag up: every QEventLoop::exec() after it in this process,
// each dialog's and box's, returns at once. A test that does so fails here by
// its own name, and the flag is cleared for the tests after it.
class QuitFlagCheck : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        QEventLoop probe;
        QTimer::singleShot(0, &probe, [&] { probe.exit(0); });
        if (probe.exec() == 0)
            return;
        ADD_FAILURE() << "the test ended the application's loop while none was running; "
                         "end it inside QCoreApplication::exec(), as the program does";
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

} // namespace

int main(int argc, char** argv)
{
    prepareTestEnvironment();
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new QuitFlagCheck);
    return RUN_ALL_TESTS();
}

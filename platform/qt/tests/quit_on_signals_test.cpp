#include "platform/qt/quit_on_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>

namespace platform {
namespace {

void (*Disposition(int signal))(int) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// Each signal reaches the exit path once, on the GUI thread, and is not caught a second time.
TEST(QuitOnSignalsTest, EachSignalCallsTheExitPathOnce) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const auto before = Disposition(signal);
        int calls = 0;
        {
            QuitOnSignals quit([&] { ++calls; });
            ASSERT_TRUE(quit.Installed());
            EXPECT_FALSE(QuitOnSignals([] {}).Installed()) << "one at a time";
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_EQ(calls, 0) << "not from the handler";
            EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
            EXPECT_EQ(Disposition(signal), before);
            QTest::qWait(20);
            EXPECT_EQ(calls, 1);
        }
        EXPECT_EQ(Disposition(signal), before);
    }
}

}  // namespace
}  // namespace platform

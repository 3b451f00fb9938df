#include "viewer/core/watchdog_step.h"

#include <gtest/gtest.h>

#include <vector>

namespace viewer {
namespace {

TEST(WatchdogStep, ActionByCounter) {
    struct Case {
        int32_t counter;
        WatchdogAction action;
    };
    for (const Case& c : {
             Case{1799, WatchdogAction::kCountDown},
             Case{1791, WatchdogAction::kCountDown},
             Case{1790, WatchdogAction::kReconnect},
             Case{1751, WatchdogAction::kCountDown},
             Case{1750, WatchdogAction::kReconnect},
             Case{1749, WatchdogAction::kCountDown},
             Case{1745, WatchdogAction::kCountDown},
             Case{1740, WatchdogAction::kReconnect},
             Case{1700, WatchdogAction::kCountDown},
             Case{1680, WatchdogAction::kReconnect},
             Case{60, WatchdogAction::kReconnect},
             Case{1, WatchdogAction::kCountDown},
             Case{0, WatchdogAction::kDisconnect},
             Case{-5, WatchdogAction::kDisconnect},
         }) {
        SCOPED_TRACE(c.counter);
        EXPECT_EQ(WatchdogStep(c.counter), c.action);
    }
}

// Frames stop right after a connect and every attempt fails: where the attempts fall, and when
// the client gives up.
TEST(WatchdogStep, ScheduleWhileEveryAttemptFails) {
    std::vector<int32_t> expected = {1790, 1780, 1770, 1760, 1750};
    for (int32_t c = 1740; c >= 60; c -= 60) {
        expected.push_back(c);
    }
    std::vector<int32_t> attempts;
    std::vector<int> attemptSteps;
    int32_t counter = kWatchdogRestart;
    int step = 0;
    int disconnectStep = -1;
    while (step < 5000) {
        ++step;
        const WatchdogAction action = WatchdogStep(counter);
        if (action == WatchdogAction::kDisconnect) {
            disconnectStep = step;
            break;
        }
        if (action == WatchdogAction::kReconnect) {
            attempts.push_back(counter);
            attemptSteps.push_back(step);
        }
        --counter;  // counted down, or a failed attempt
    }
    EXPECT_EQ(attempts, expected);
    EXPECT_EQ(attemptSteps.front(), 10);  // nine quiet steps first
    EXPECT_EQ(attemptSteps[1] - attemptSteps[0], 10);
    EXPECT_EQ(attemptSteps[6] - attemptSteps[5], 60);
    EXPECT_EQ(disconnectStep, kWatchdogRestart + 1);  // about 30 minutes of 1-s steps
}

}  // namespace
}  // namespace viewer

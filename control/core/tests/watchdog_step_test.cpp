// The reconnect rules one tick at a time, and a dead channel followed over many ticks.
#include <gtest/gtest.h>

#include <vector>

#include "control/core/watchdog_step.h"

namespace control {
namespace {

// A fixed clock makes every gap exact; SecondsAgo(s) is kNow minus s x 1000 ms.
constexpr uint64_t kNow = 63'900'000'000'000;  // some day, in ms since year 0
// lastTry 0 stands for no try: a first connect with it is not timed out, while one with a try 700
// s ago is retried.
constexpr uint64_t kNoTry = 0;
constexpr uint64_t SecondsAgo(uint64_t s) {
    return kNow - s * 1000;
}

struct StepCase {
    const char* what;
    uint32_t state;
    uint32_t counter;
    uint32_t interval;
    uint64_t lastTry;
    // The middle member uses the numbering NextChannelState yields, for example 12 when a hung
    // reconnect is counted as failed.
    WatchdogVerdict expected;
};

using enum WatchdogAction;

// Boundaries are whole seconds: 600,999 ms is 600 s and waits, 601 s retries. Below 60 counted
// ticks a retry needs 11 s since the last try, from 60 it needs 61 s. A try stamped 5 s in the
// future does not hold a retry back.
TEST(WatchdogStep, Table) {
    const StepCase cases[] = {
        {"idle is left alone", kChannelIdle, 500, 86'400, kNoTry, {kNothing, 0, false}},
        {"a first connect is never timed out",
         kChannelConnecting,
         0,
         86'400,
         kNoTry,
         {kNothing, 9, false}},
        {"a try hung just 600 s waits",
         kChannelReconnecting,
         0,
         86'400,
         kNow - 600'999,
         {kNothing, 10, false}},
        {"a try hung over 600 s is retried as failed",
         kChannelReconnecting,
         0,
         86'400,
         SecondsAgo(601),
         {kRetry, 12, false}},
        {"a first connect hung after a try",
         kChannelConnecting,
         0,
         86'400,
         SecondsAgo(700),
         {kRetry, 12, false}},
        {"silent under 10 ticks", kChannelConnected, 9, 86'400, kNoTry, {kNothing, 7, true}},
        {"10 silent ticks retry", kChannelConnected, 10, 86'400, kNoTry, {kRetry, 7, true}},
        {"early band waits 10 s after a try",
         kChannelReconnectFailed,
         30,
         86'400,
         SecondsAgo(10),
         {kNothing, 12, true}},
        {"early band retries after 11 s",
         kChannelReconnectFailed,
         30,
         86'400,
         SecondsAgo(11),
         {kRetry, 12, true}},
        {"early band ignores the 60 s rule",
         kChannelConnectFailed,
         59,
         86'400,
         SecondsAgo(20),
         {kRetry, 11, true}},
        {"late band waits 60 s after a try",
         kChannelReconnected,
         60,
         86'400,
         SecondsAgo(60),
         {kNothing, 8, true}},
        {"late band retries after 61 s",
         kChannelReconnected,
         60,
         86'400,
         SecondsAgo(61),
         {kRetry, 8, true}},
        {"interval 0 gives up at once", kChannelConnected, 10, 0, kNoTry, {kReset, 7, true}},
        {"interval 0 still waits 10 ticks", kChannelConnected, 9, 0, kNoTry, {kNothing, 7, true}},
        {"one hour: not yet",
         kChannelReconnectFailed,
         3'599,
         3'600,
         SecondsAgo(61),
         {kRetry, 12, true}},
        {"one hour: given up",
         kChannelReconnectFailed,
         3'600,
         3'600,
         SecondsAgo(5),
         {kReset, 12, true}},
        {"a short interval gives up only from 60 ticks",
         kChannelReconnectFailed,
         45,
         30,
         kNoTry,
         {kRetry, 12, true}},
        {"a short interval past 60 ticks",
         kChannelReconnectFailed,
         60,
         30,
         kNoTry,
         {kReset, 12, true}},
        {"24 hours never gives up",
         kChannelReconnectFailed,
         90'000,
         86'400,
         SecondsAgo(61),
         {kRetry, 12, true}},
        {"a clock stepped back does not hold a retry",
         kChannelReconnectFailed,
         30,
         86'400,
         kNow + 5'000,
         {kRetry, 12, true}},
    };
    // Each row is judged on its own; no state carries from one row to the next.
    for (const StepCase& c : cases) {
        EXPECT_EQ(WatchdogStep(c.state, c.counter, c.interval, c.lastTry, kNow), c.expected)
            << c.what;
    }
}

// A loss is reconnected at once only from connected or reconnected, and only if the last loss
// reconnect was over 10 s ago: 11 s gives true, 10 s and 0 s give false, and a stamp in the future
// gives true.
TEST(WatchdogStep, ALossIsReconnectedAtOnceUnlessOneWasLately) {
    struct Case {
        const char* what;
        uint32_t state;
        uint64_t lastLossTry;
        bool expected;
    };
    const Case cases[] = {
        {"a first loss", kChannelConnected, kNoTry, true},
        {"a loss after a reconnect", kChannelReconnected, kNoTry, true},
        {"a loss 11 s after the last one's reconnect", kChannelReconnected, SecondsAgo(11), true},
        {"a loss 10 s after the last one's reconnect", kChannelReconnected, SecondsAgo(10), false},
        {"a loss just after the last one's reconnect", kChannelReconnected, SecondsAgo(0), false},
        {"a clock stepped back", kChannelReconnected, kNow + 5'000, true},
        {"a try under way", kChannelReconnecting, kNoTry, false},
        {"a first connect under way", kChannelConnecting, kNoTry, false},
        {"a failed try keeps its pace", kChannelReconnectFailed, kNoTry, false},
        {"a failed first connect", kChannelConnectFailed, kNoTry, false},
        {"idle", kChannelIdle, kNoTry, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReconnectOnLoss(c.state, c.lastLossTry, kNow), c.expected) << c.what;
    }
}

// The numbering: idle 0, connected 7, reconnected 8, connecting 9, reconnecting 10, connect failed
// 11, reconnect failed 12.
TEST(WatchdogStep, StateTransitions) {
    struct Case {
        uint32_t from;
        ChannelEvent event;
        uint32_t to;
    };
    using enum ChannelEvent;
    const Case cases[] = {
        {kChannelIdle, kConnecting, 9},           {kChannelConnected, kConnecting, 10},
        {kChannelConnectFailed, kConnecting, 10}, {kChannelReconnectFailed, kConnecting, 10},
        {kChannelConnecting, kConnected, 7},      {kChannelReconnecting, kConnected, 8},
        {kChannelReconnectFailed, kConnected, 8}, {kChannelConnecting, kFailed, 11},
        {kChannelReconnecting, kFailed, 12},      {kChannelReconnectFailed, kFailed, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextChannelState(c.from, c.event), c.to)
            << c.from << " on " << static_cast<int>(c.event);
    }
}

// Applies the verdicts the way the connection does, a tick a second, for a channel whose
// tries all fail.
std::vector<uint32_t> DeadChannelTries(uint32_t interval, uint32_t ticks, uint32_t* gaveUpAt) {
    // The state stays kChannelReconnectFailed throughout, since every try fails.
    std::vector<uint32_t> tries;
    uint32_t counter = 0;
    uint64_t lastTry = 0;
    for (uint32_t t = 0; t < ticks; ++t) {
        // Each tick advances the clock by 1000 ms.
        const uint64_t now = kNow + uint64_t{t} * 1000;
        const WatchdogVerdict v =
            WatchdogStep(kChannelReconnectFailed, counter, interval, lastTry, now);
        // The counter grows only on counted verdicts, so the band and give-up rules see the same
        // count the connection keeps.
        counter += v.counted ? 1 : 0;
        if (v.action == kRetry) {
            tries.push_back(t);
            lastTry = now;
        } else if (v.action == kReset) {
            *gaveUpAt = t;
            break;
        }
    }
    return tries;
}

TEST(WatchdogStep, DeadChannelIsRetriedEvery11SecondsThenEvery61) {
    uint32_t gaveUpAt = 0;
    // The first try comes at tick 10, then every 11 ticks up to 54; from counter 60 the gap is 61,
    // giving 115 and 176.
    EXPECT_EQ(DeadChannelTries(86'400, 200, &gaveUpAt),
              (std::vector<uint32_t>{10, 21, 32, 43, 54, 115, 176}));
    EXPECT_EQ(gaveUpAt, 0u);
    const std::vector<uint32_t> hour = DeadChannelTries(3'600, 5'000, &gaveUpAt);
    // With a 3600 s interval the reset comes when the counter reaches 3600, at tick 3600; the try
    // due at 3653 never happens.
    EXPECT_EQ(gaveUpAt, 3'600u);
    EXPECT_EQ(hour.back(), 3'592u);  // 115 + 57 × 61
}

}  // namespace
}  // namespace control

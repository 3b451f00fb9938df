/*
 * Decides, one watchdog tick at a time, what a channel's connection does next, without acting on
 * it. NextChannelState moves a channel through its connect and reconnect states. WatchdogStep
 * turns a state, a silence count and the time since the last try into a verdict. ReconnectOnLoss
 * paces reconnects after the library reports a lost stream. All three read only their arguments,
 * so the caller keeps the counter and the try times and applies each verdict.
 */
#include "control/core/watchdog_step.h"

#include <limits>

namespace control {

namespace {

constexpr uint64_t kHungConnectSeconds = 600;
constexpr uint64_t kEarlyRetrySeconds = 10;
constexpr uint64_t kLateRetrySeconds = 60;
constexpr uint32_t kSilentTicks = 10;
constexpr uint32_t kEarlyTicks = 60;

// Whole seconds since the last try; a clock that stepped back does not hold a retry up.
uint64_t ElapsedSeconds(uint64_t lastTryMs, uint64_t nowMs) {
    if (nowMs < lastTryMs) {
        return std::numeric_limits<uint64_t>::max();
    }
    // Whole seconds round down: 10 999 ms gives 10, so a retry paced at 10 seconds needs at least
    // 11 000 ms.
    return (nowMs - lastTryMs) / 1000;
}

}  // namespace

uint32_t NextChannelState(uint32_t state, ChannelEvent event) {
    switch (event) {
        case ChannelEvent::kConnecting:
            return state == kChannelIdle ? kChannelConnecting : kChannelReconnecting;
        case ChannelEvent::kConnected:
            return state == kChannelConnecting ? kChannelConnected : kChannelReconnected;
        case ChannelEvent::kFailed:
            return state == kChannelConnecting ? kChannelConnectFailed : kChannelReconnectFailed;
    }
    // Reached only for an event value outside the enum.
    return state;
}

WatchdogVerdict WatchdogStep(uint32_t state, uint32_t counter, uint32_t interval,
                             uint64_t lastTryMs, uint64_t nowMs) {
    const bool tried = lastTryMs != 0;
    const uint64_t elapsed = tried ? ElapsedSeconds(lastTryMs, nowMs) : 0;
    if (state == kChannelIdle) {
        return {WatchdogAction::kNothing, state, false};
    }
    if (state == kChannelConnecting || state == kChannelReconnecting) {
        // A try stuck past 600 seconds counts as failed; a clock that stepped back yields the
        // maximum elapsed time and so counts too.
        if (tried && elapsed > kHungConnectSeconds) {
            return {WatchdogAction::kRetry, kChannelReconnectFailed, false};
        }
        return {WatchdogAction::kNothing, state, false};
    }
    const uint32_t c = counter;
    if (c < kSilentTicks) {
        return {WatchdogAction::kNothing, state, true};
    }
    if (interval == 0) {
        return {WatchdogAction::kReset, state, true};
    }
    // Example with interval 3600: counter 30 and a try 8 s ago waits, while counter 30 and a try
    // 12 s ago retries; counter 3600 resets.
    if (c < kEarlyTicks) {
        const bool wait = tried && elapsed <= kEarlyRetrySeconds;
        return {wait ? WatchdogAction::kNothing : WatchdogAction::kRetry, state, true};
    }
    // An interval under 60 ticks resets only from tick 60 on, since the early branch comes first;
    // at 86400 or more the 60-second pace runs on for good.
    if (c >= interval && interval < kNeverGiveUpTicks) {
        return {WatchdogAction::kReset, state, true};
    }
    const bool wait = tried && elapsed <= kLateRetrySeconds;
    return {wait ? WatchdogAction::kNothing : WatchdogAction::kRetry, state, true};
}

bool ReconnectOnLoss(uint32_t state, uint64_t lastLossTryMs, uint64_t nowMs) {
    // Only a playing channel loses its stream; a try under way or failed has its own pace.
    if (state != kChannelConnected && state != kChannelReconnected) {
        return false;
    }
    return lastLossTryMs == 0 || ElapsedSeconds(lastLossTryMs, nowMs) > kEarlyRetrySeconds;
}

}  // namespace control

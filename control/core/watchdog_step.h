#pragma once
// The per-channel reconnect rules, one tick at a time, and the channel states they move
// through. Pure: the connection applies the verdicts.
// Apart from Halvorin's: this counts up per channel state and paces retries by the clock.
#include <cstdint>

namespace control {

inline constexpr uint32_t kChannelIdle = 0;
inline constexpr uint32_t kChannelConnected = 7;
inline constexpr uint32_t kChannelReconnected = 8;
inline constexpr uint32_t kChannelConnecting = 9;
inline constexpr uint32_t kChannelReconnecting = 10;
inline constexpr uint32_t kChannelConnectFailed = 11;
inline constexpr uint32_t kChannelReconnectFailed = 12;

// An interval (in ticks) this long or longer never gives a channel up.
inline constexpr uint32_t kNeverGiveUpTicks = 86'400;
inline constexpr uint32_t kGiveUpIntervalTicks = 3'600;

enum class ChannelEvent { kConnecting, kConnected, kFailed };

uint32_t NextChannelState(uint32_t state, ChannelEvent event);

enum class WatchdogAction { kNothing, kRetry, kReset };

struct WatchdogVerdict {
    WatchdogAction action = WatchdogAction::kNothing;
    uint32_t state = kChannelIdle;
    bool counted = false;  // the tick counter goes up by one
    bool operator==(const WatchdogVerdict&) const = default;
};

// counter: ticks since the channel last proved alive (before this tick's raise); lastTryMs 0:
// no reconnect try recorded.
WatchdogVerdict WatchdogStep(uint32_t state, uint32_t counter, uint32_t interval,
                             uint64_t lastTryMs, uint64_t nowMs);

// Whether a stream the library declared lost (silent past its limit, or closed by the camera) is
// reconnected now rather than after another count of silent ticks: the library has already
// waited out the silence. Not when the last such reconnect went out within the early retry
// time: a camera that drops every stream it plays keeps the watchdog's pace. lastLossTryMs 0:
// none yet.
bool ReconnectOnLoss(uint32_t state, uint64_t lastLossTryMs, uint64_t nowMs);

}  // namespace control

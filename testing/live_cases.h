#pragma once
// The live sources both sound players are held to in simulated time: a 3-s stall whose audio
// then arrives at once, one long enough for the buffer to stop meanwhile, and a sender whose clock
// runs 1 % fast for ten minutes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/live_sound_drive.h"

namespace platform::audio::testing {

struct LiveCase {
    std::string name;
    LiveSenderPlan plan;
    int64_t runUs = 0;
};

inline std::vector<LiveCase> LiveBoundCases() {
    LiveSenderPlan stall;
    stall.stallAtMs = 2000;
    stall.stallMs = 3000;
    LiveSenderPlan longStall = stall;
    longStall.stallMs = 6000;
    LiveSenderPlan fast;
    fast.clockRate = 1.01;
    return {{"stall_3s", stall, 10'000'000},
            {"stall_past_the_idle_stop", longStall, 12'000'000},
            {"fast_sender_10min", fast, 600'000'000}};
}

// The default target (200 ms) beyond the two 20-ms halves, plus one block and one step of the
// card, the granularity of what is measured.
inline constexpr int64_t kLiveBoundUs = 200'000 + 40'000 + 20'000 + 20'000;

}  // namespace platform::audio::testing

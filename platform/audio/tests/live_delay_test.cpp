// The live delay's count and what it drops: whole records while the rest reaches the target, then
// whole chunks of the record about to play, never all of it, never a part of a sample frame, and
// a count that never goes below zero however records leave the queue.
#include "platform/audio/live_delay.h"

#include <gtest/gtest.h>

namespace platform::audio {
namespace {

using std::chrono::milliseconds;

constexpr PcmFormat k8k16{8000, 16};

TEST(LiveDelay, DurationCountsWholeSampleFramesOnly) {
    EXPECT_EQ(LiveDelay::DurationUs(k8k16, 320), 20000u);
    EXPECT_EQ(LiveDelay::DurationUs(k8k16, 321), 20000u);
    EXPECT_EQ(LiveDelay::DurationUs({8000, 8}, 80), 10000u);
    EXPECT_EQ(LiveDelay::DurationUs({0, 16}, 320), 0u);
    EXPECT_EQ(LiveDelay::DurationUs({8000, 0}, 320), 0u);
}

struct DropCase {
    const char* name;
    uint64_t waitingMs;  // queued, the held record included
    uint32_t length;     // bytes of the held record at 8 kHz, 16 bits
    uint32_t unit;       // the chunk it is played in
    bool dropWhole;
    uint32_t skip;
};

class LiveDelayDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(LiveDelayDrops, KeepTheTargetInWholeUnits) {
    const DropCase& c = GetParam();
    LiveDelay delay({milliseconds(200)});
    delay.Queued(c.waitingMs * 1000);
    const uint64_t recordUs = LiveDelay::DurationUs(k8k16, c.length);
    EXPECT_EQ(delay.DropWhole(recordUs), c.dropWhole);
    const uint32_t skip = delay.SkipBytes(k8k16, c.length, c.unit);
    EXPECT_EQ(skip, c.skip);
    EXPECT_EQ(skip % c.unit, 0u);
    EXPECT_LT(skip, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveDelayDrops,
    ::testing::Values(
        DropCase{"under_the_target", 180, 320, 320, false, 0},
        DropCase{"at_the_target", 200, 320, 320, false, 0},
        // The rest alone (200 ms) reaches the target: the whole 20-ms record goes.
        DropCase{"rest_reaches_target", 220, 320, 320, true, 0},
        DropCase{"rest_just_under", 219, 320, 320, false, 0},
        // 300 ms (4,800 bytes) over the target inside one 1-s record of 1000-byte chunks:
        // 4 whole chunks go, the rest of the excess plays.
        DropCase{"inside_a_long_record", 500, 16000, 1000, false, 4000},
        // Far over the target: the record goes whole; a skip would leave its last chunk.
        DropCase{"never_the_whole_record", 5000, 16000, 1000, true, 15000},
        DropCase{"less_than_a_chunk_over", 230, 16000, 1000, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveDelay, AZeroTargetNeverDrops) {
    LiveDelay delay({milliseconds(0)});
    delay.Queued(60'000'000);
    EXPECT_FALSE(delay.DropWhole(20000));
    EXPECT_EQ(delay.SkipBytes(k8k16, 320000, 320), 0u);
}

TEST(LiveDelay, AUnitThatSplitsASampleFrameSkipsNothing) {
    LiveDelay delay;
    delay.Queued(2'000'000);
    EXPECT_EQ(delay.SkipBytes(k8k16, 16001, 1001), 0u);
}

TEST(LiveDelay, TheCountNeverGoesBelowZero) {
    // A flush clears the count while the feeding thread still holds a record it then takes out.
    LiveDelay delay;
    delay.Queued(20000);
    delay.Queued(20000);
    delay.Cleared();
    delay.Taken(20000);
    EXPECT_EQ(delay.WaitingUs(), 0u);
    delay.Queued(20000);
    EXPECT_EQ(delay.WaitingUs(), 20000u);
    EXPECT_FALSE(delay.DropWhole(20000));
    EXPECT_EQ(delay.SkipBytes(k8k16, 320, 320), 0u);
}

}  // namespace
}  // namespace platform::audio

// The live delay's count and what it drops: a stall's backlog at once down to the target, a
// lasting delay after a window of played sound, a burst that drains by itself not at all; whole
// records first, then whole chunks of the record about to play, never all of it, never a part of
// a sample frame, and a count that never goes below zero however records leave the queue.
#include "platform/audio/live_delay.h"

#include <gtest/gtest.h>

namespace platform::audio {
namespace {

using std::chrono::milliseconds;

constexpr PcmFormat k8k16{8000, 16};
constexpr uint64_t kBlockUs = 20000;  // 320 bytes at 8 kHz, 16 bits

TEST(LiveDelay, DurationCountsWholeSampleFramesOnly) {
    EXPECT_EQ(LiveDelay::DurationUs(k8k16, 320), 20000u);
    EXPECT_EQ(LiveDelay::DurationUs(k8k16, 321), 20000u);
    EXPECT_EQ(LiveDelay::DurationUs({8000, 8}, 80), 10000u);
    EXPECT_EQ(LiveDelay::DurationUs({0, 16}, 320), 0u);
    EXPECT_EQ(LiveDelay::DurationUs({8000, 0}, 320), 0u);
}

// Plays up to plays 20-ms records as a feeding thread does, taking the next one each time the
// delay drops one; returns how many were dropped.
int Feed(LiveDelay& delay, int plays) {
    int dropped = 0;
    while (plays > 0 && delay.WaitingUs() > 0) {
        delay.Judge();
        if (delay.DropWhole(kBlockUs)) {
            ++dropped;
            delay.Taken(kBlockUs);
            continue;
        }
        EXPECT_EQ(delay.SkipBytes(k8k16, 320, 320), 0u);
        delay.Played(kBlockUs);
        delay.Taken(kBlockUs);
        --plays;
    }
    return dropped;
}

TEST(LiveDelay, AStallsBacklogGoesAtOnceDownToTheTarget) {
    LiveDelay delay;
    for (int i = 0; i < 150; ++i) {
        delay.Queued(kBlockUs);  // 3 s arriving at once
    }
    EXPECT_EQ(Feed(delay, 150), 140);
    EXPECT_EQ(delay.DroppedUs(), 140 * kBlockUs);
    EXPECT_EQ(delay.WaitingUs(), 0u);
}

TEST(LiveDelay, ABurstThatDrainsByItselfIsKeptWhole) {
    LiveDelay delay;
    // Every half second, half a second of audio at once (under the stall limit), for 5 s.
    int dropped = 0;
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 25; ++i) {
            delay.Queued(kBlockUs);
        }
        dropped += Feed(delay, 25);
    }
    EXPECT_EQ(dropped, 0);
}

TEST(LiveDelay, ALastingDelayGoesAfterAWindowOfPlayedSound) {
    LiveDelay delay;
    for (int i = 0; i < 20; ++i) {
        delay.Queued(kBlockUs);  // 400 ms behind, then one record in for each one out
    }
    int dropped = 0;
    for (int i = 0; i < 120; ++i) {
        delay.Queued(kBlockUs);
        dropped += Feed(delay, 1);
    }
    // The least that waited over the first second was 420 ms (the record in hand included):
    // 220 ms of it go.
    EXPECT_EQ(dropped, 11);
    EXPECT_LE(delay.WaitingUs(), 220000u);
}

TEST(LiveDelay, InsideALongRecordWholeChunksGoNeverTheLast) {
    LiveDelay delay;
    delay.Queued(1500000);  // one 1.5-s record of 1000-byte chunks
    delay.Judge();
    EXPECT_FALSE(delay.DropWhole(1500000));
    // 1.3 s over the target is 20,800 bytes: 20 whole chunks.
    EXPECT_EQ(delay.SkipBytes(k8k16, 24000, 1000), 20000u);

    LiveDelay far;
    far.Queued(5000000);
    far.Judge();
    EXPECT_FALSE(far.DropWhole(1500000 * 4));
    EXPECT_EQ(far.SkipBytes(k8k16, 24000, 1000), 23000u) << "the last chunk always plays";
}

TEST(LiveDelay, ZeroTargetOrAUnitThatSplitsASampleFrameDropsNothing) {
    LiveDelay unbounded({milliseconds(0)});
    unbounded.Queued(60'000'000);
    unbounded.Judge();
    EXPECT_FALSE(unbounded.DropWhole(kBlockUs));
    EXPECT_EQ(unbounded.SkipBytes(k8k16, 320000, 320), 0u);

    LiveDelay delay;
    delay.Queued(2'000'000);
    delay.Judge();
    EXPECT_EQ(delay.SkipBytes(k8k16, 16001, 1001), 0u);
}

TEST(LiveDelay, TheCountNeverGoesBelowZero) {
    // A flush clears the count while the feeding thread still holds a record it then takes out.
    LiveDelay delay;
    delay.Queued(kBlockUs);
    delay.Queued(kBlockUs);
    delay.Cleared();
    delay.Taken(kBlockUs);
    EXPECT_EQ(delay.WaitingUs(), 0u);
    delay.Queued(kBlockUs);
    EXPECT_EQ(delay.WaitingUs(), kBlockUs);
    delay.Judge();
    EXPECT_FALSE(delay.DropWhole(kBlockUs));
}

}  // namespace
}  // namespace platform::audio

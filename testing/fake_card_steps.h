#pragma once
// Driving a player over the fake sound card by hand: blocks of bytes that never repeat, and the
// card's cursor moved one half buffer at a time, waiting for the player's refill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/audio/fake_playback.h"
#include "testing/test_process.h"

namespace platform::audio::testing {

// Bytes no block repeats: block k, byte i.
inline std::vector<uint8_t> Pattern(size_t bytes, unsigned block) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(1 + (i * 7 + block * 31) % 251);
    }
    return out;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The newest buffer takes one half; true once the player has refilled it (or stopped).
inline bool StepHalf(FakeSoundCard& card) {
    const uint32_t half = card.CreatedBuffers().back().bytes / 2;
    const size_t writes = card.PartWrites();
    if (card.Advance(half) == 0) {
        return false;
    }
    return testing_support::WaitUntil(
        [&] { return card.PartWrites() > writes || !card.Playing(); });
}

// True once buffers buffers were made in all, one of them is live and it plays.
inline bool WaitPlaying(FakeSoundCard& card, size_t buffers) {
    return testing_support::WaitUntil([&] {
        return card.CreatedBuffers().size() == buffers && card.LiveBuffers() == 1 && card.Playing();
    });
}

// Steps until the buffer stops, failing once more than bound part writes came after first (it
// never stops). Fatal failures stay in here: wrap the call in ASSERT_NO_FATAL_FAILURE.
inline void StepUntilStopped(FakeSoundCard& card, size_t first, size_t bound) {
    while (card.Playing()) {
        ASSERT_TRUE(StepHalf(card));
        ASSERT_LT(card.PartWrites() - first, bound) << "the buffer never stopped";
    }
}

// What the card played after its first heardBefore bytes.
inline std::vector<uint8_t> PlayedSince(const FakeSoundCard& card, size_t heardBefore) {
    const std::vector<uint8_t> played = card.Played();
    return {played.begin() + static_cast<ptrdiff_t>(heardBefore), played.end()};
}

// Six queued blocks, then the device runs 2500 bytes on while the feeding thread sleeps: every
// block must still be heard whole, once and in order (filling by notification instead put the
// next block under the cursor, its start never heard, and played it before the one queued ahead).
// The player must be open and without its live bound. Fatal failures stay in here: wrap the call
// in ASSERT_NO_FATAL_FAILURE.
template <class Rig>
void ExpectALateWakeHearsEveryBlockOnceInOrder(Rig& rig) {
    std::vector<std::vector<uint8_t>> blocks;
    for (unsigned k = 0; k < 6; ++k) {
        blocks.push_back(Pattern(1000, k + 1));
        rig.Push(8000, 16, blocks.back());
    }
    ASSERT_TRUE(rig.WaitPlaying());
    ASSERT_TRUE(rig.Step());
    const size_t writes = rig.Card().PartWrites();
    ASSERT_EQ(rig.Card().Advance(2500), 2500u);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return rig.Card().PartWrites() >= writes + 2; }));
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(rig.Step()) << i;
    }
    std::vector<uint8_t> heard = rig.Card().Played();
    std::erase(heard, uint8_t{0});  // silence; the patterns hold no zero byte
    EXPECT_EQ(heard, Concat({blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5]}));
}

// A quarter second plays, then five seconds arrive at once while the feeding thread waits: the
// first four go whole, and of the last, 800 ms would be over the 200-ms target, so twelve whole
// 1000-byte chunks (750 ms) go, the rest plays, then silence. The player must be open with the
// default live bound. Fatal failures stay in here: wrap the call in ASSERT_NO_FATAL_FAILURE.
template <class Rig>
void ExpectALateBacklogDroppedOldestFirstInWholeChunks(Rig& rig) {
    const auto a = Pattern(2000, 1);
    rig.Push(8000, 16, a);
    ASSERT_TRUE(rig.WaitPlaying());
    std::vector<std::vector<uint8_t>> late;
    for (unsigned k = 0; k < 5; ++k) {
        late.push_back(Pattern(16000, 10 + k));
        rig.Push(8000, 16, late.back());
    }
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(rig.Step()) << i;
    }
    const std::vector<uint8_t> tail(late[4].begin() + 12000, late[4].end());
    EXPECT_EQ(rig.Card().Played(),
              Concat({std::vector<uint8_t>(2000, 0), a, tail, std::vector<uint8_t>(2000, 0)}));
    EXPECT_EQ(rig.Player().DroppedUs(), 4'000'000u + 750'000u);
}

}  // namespace platform::audio::testing

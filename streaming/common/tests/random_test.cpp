#include "streaming/common/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace streaming {
namespace {

// Every byte is filled, and no two fills are alike: a constant or a short fill would show.
TEST(Random, FillsEveryByteAndNeverRepeats) {
    std::set<std::array<uint8_t, 16>> seen;
    std::array<int, 16> nonZero{};
    for (int round = 0; round < 64; ++round) {
        std::array<uint8_t, 16> bytes{};
        FillRandom(bytes);
        EXPECT_TRUE(seen.insert(bytes).second);
        for (size_t i = 0; i < bytes.size(); ++i) {
            nonZero[i] += bytes[i] != 0;
        }
    }
    for (size_t i = 0; i < nonZero.size(); ++i) {
        EXPECT_GT(nonZero[i], 32) << "byte " << i;  // zero about once in 256 when random
    }
}

TEST(Random, WordsUseAllTheirBits) {
    std::set<uint32_t> seen;
    uint32_t ored = 0;
    for (int round = 0; round < 64; ++round) {
        const uint32_t word = RandomWord();
        seen.insert(word);
        ored |= word;
    }
    EXPECT_GT(seen.size(), 60u);
    EXPECT_EQ(ored, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace streaming

#include "streaming/media/g726_packing.h"

#include <gtest/gtest.h>

#include "streaming/media/tests/g726_test_packing.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PackG726;

// Count code words that take every value of the width and no regular pattern of bits.
std::vector<int> Codes(int bits, size_t count) {
    std::vector<int> codes;
    for (size_t i = 0; i < count; ++i) {
        codes.push_back(static_cast<int>((i * 7 + i / 3) % (1u << bits)));
    }
    return codes;
}

// The test's packer itself, against octets worked out by hand.
TEST(G726Packing, TestPackerMatchesHandPackedOctets) {
    struct Case {
        int bits;
        std::vector<int> codes;
        Bytes plain;
        Bytes aal2;
    };
    const Case cases[] = {
        {2, {0, 1, 2, 3}, {0xE4}, {0x1B}},
        {3, {1, 2, 3, 4, 5, 6, 7, 0}, {0xD1, 0x58, 0x1F}, {0x29, 0xCB, 0xB8}},
        {4, {1, 2}, {0x21}, {0x12}},
        {5,
         {1, 2, 3, 4, 5, 6, 7, 31},
         {0x41, 0x0C, 0x52, 0xCC, 0xF9},
         {0x08, 0x86, 0x42, 0x98, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(PackG726(c.codes, c.bits, false), c.plain);
        EXPECT_EQ(PackG726(c.codes, c.bits, true), c.aal2);
    }
}

TEST(G726Packing, EachRateIsRepackedBothWays) {
    for (const int bits : {2, 3, 4, 5}) {
        // One code word, whole groups of eight, and counts that end inside an octet.
        for (const size_t count : {1u, 8u, 16u, 11u, 13u, 1000u, 2739u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << count << " code words");
            const std::vector<int> codes = Codes(bits, count);
            const Bytes plain = PackG726(codes, bits, false);
            const Bytes aal2 = PackG726(codes, bits, true);

            Bytes bytes = aal2;
            RepackG726(bytes, bits, G726Packing::kAal2);
            EXPECT_EQ(bytes, plain);

            bytes = plain;
            RepackG726(bytes, bits, G726Packing::kPlain);
            EXPECT_EQ(bytes, aal2);
        }
    }
}

// Bits after the last whole code word are none of the other packing's: they are cleared, not
// moved to where a decoder would read them as part of a code word.
TEST(G726Packing, BitsOfAPartialCodeWordAreCleared) {
    struct Case {
        int bits;
        size_t count;
    };
    // 15 bits in 2 octets, 30 bits in 4: fewer bits left over than a code word has.
    for (const Case c : {Case{3, 5}, Case{5, 3}, Case{5, 6}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.count << " code words");
        const std::vector<int> codes = Codes(c.bits, c.count);
        const Bytes plain = PackG726(codes, c.bits, false);
        const Bytes aal2 = PackG726(codes, c.bits, true);
        const int padding = static_cast<int>(plain.size() * 8 - c.count * c.bits);
        ASSERT_GT(padding, 0);
        ASSERT_LT(padding, c.bits);

        Bytes bytes = aal2;
        bytes.back() |= static_cast<uint8_t>((1u << padding) - 1);
        RepackG726(bytes, c.bits, G726Packing::kAal2);
        EXPECT_EQ(bytes, plain);

        bytes = plain;
        bytes.back() |= static_cast<uint8_t>(0xFF << (8 - padding));
        RepackG726(bytes, c.bits, G726Packing::kPlain);
        EXPECT_EQ(bytes, aal2);
    }
}

TEST(G726Packing, OtherWidthsAndEmptyFramesAreLeftAlone) {
    const Bytes sent = {0x12, 0x34, 0x56};
    for (const int bits : {0, 1, 6, 8}) {
        Bytes bytes = sent;
        RepackG726(bytes, bits, G726Packing::kAal2);
        EXPECT_EQ(bytes, sent) << bits;
    }
    Bytes empty;
    RepackG726(empty, 4, G726Packing::kAal2);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace streaming

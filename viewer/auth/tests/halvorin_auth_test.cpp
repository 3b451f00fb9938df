/*
 * Tests the four exchange functions end to end through their behaviour alone. RunExchange plays
 * CreateRN, CreateSvrData and CreateCltData with each side's own key and shared data. Each test
 * then checks the records' tags and numbers, which inputs break the server's proof (CreateCltData
 * returns 3) or the client's proof (DoAuth returns 2), how lengths are clamped, known DES answers,
 * and exchanges on several threads. Small helpers build bytes from hex, read and write 32-bit
 * numbers little-endian, and fill byte patterns.
 */
#include "halvorin_auth.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reply = std::array<uint8_t, HALVORIN_AUTH_REPLY_SIZE>;
using Bytes = std::vector<uint8_t>;

// Reads two hex digits at a time. An odd last digit is ignored, and a pair that is not hex makes
// std::stoul throw.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Little-endian, the byte order RandBytes writes. The top byte is widened to unsigned before the
// shift by 24, so the result never passes through a signed int's sign bit.
uint32_t U32At(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::array<uint8_t, 4> RandBytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Byte i is seed + 37*i modulo 256, e.g. seed 1 gives 1, 38, 75, 112. Since 37 is odd, any 256
// consecutive bytes are all different.
Bytes Pattern(std::size_t size, uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(seed + 37 * i);
    }
    return out;
}

// One whole exchange; each side's key and shared data given separately.
struct Exchange {
    uint32_t clientRand = 0;
    uint32_t serverRand = 0;
    Reply sauk{};
    Reply cack{};
    // -100 marks a result that CreateCltData has not yet set.
    int clientResult = -100;
};

Exchange RunExchange(const Bytes& serverShared, const Bytes& serverKey, const Bytes& clientShared,
                     const Bytes& clientKey) {
    Exchange e;
    // With no caller data CreateRN writes only the 8-byte head, so 8 bytes are enough.
    std::array<uint8_t, 8> caut{};
    EXPECT_EQ(CreateRN(caut.data(), nullptr, 0, &e.clientRand), 0);
    EXPECT_EQ(CreateSvrData(caut.data(), e.sauk.data(), serverShared.data(), serverKey.data(),
                            static_cast<int>(serverShared.size()),
                            static_cast<int>(serverKey.size()), &e.serverRand),
              0);
    auto mine = RandBytes(e.clientRand);
    e.clientResult = CreateCltData(e.sauk.data(), e.cack.data(), clientShared.data(),
                                   clientKey.data(), static_cast<int>(clientShared.size()),
                                   static_cast<int>(clientKey.size()), mine.data());
    return e;
}

TEST(HalvorinAuthTest, RoundTripSucceedsWithTaggedRecords) {
    Bytes shared = Pattern(256, 1);
    Bytes key = FromHex("0123456789abcdef");
    Exchange e = RunExchange(shared, key, shared, key);
    ASSERT_EQ(e.clientResult, 0);
    EXPECT_EQ(std::memcmp(e.sauk.data(), "SAUK", 4), 0);
    // Bytes 4..7 of each reply hold the sender's number little-endian: the server's in SAUK, the
    // client's in CACK.
    EXPECT_EQ(U32At(e.sauk.data() + 4), e.serverRand);
    EXPECT_EQ(std::memcmp(e.cack.data(), "CACK", 4), 0);
    EXPECT_EQ(U32At(e.cack.data() + 4), e.clientRand);
    auto t = RandBytes(e.serverRand);
    EXPECT_EQ(DoAuth(e.cack.data(), key.data(), static_cast<int>(key.size()), t.data()), 0);
}

TEST(HalvorinAuthTest, ServerProofCoversTheFirstTwentySharedBytesOnly) {
    struct Case {
        std::size_t byte;
        int expected;
    };
    // Flipping any of bytes 0..19 of the client's shared data fails the server proof with 3.
    // Flipping bytes from 20 on leaves the exchange working, so only the first 20 are compared.
    const Case cases[] = {{0, 3}, {7, 3}, {19, 3}, {20, 0}, {21, 0}, {255, 0}};
    Bytes key = FromHex("133457799bbcdff1");
    Bytes shared = Pattern(256, 9);
    for (const Case& c : cases) {
        Bytes other = shared;
        other[c.byte] ^= 0x40;
        Exchange e = RunExchange(shared, key, other, key);
        EXPECT_EQ(e.clientResult, c.expected) << "shared byte " << c.byte;
        if (c.expected == 0) {
            auto t = RandBytes(e.serverRand);
            EXPECT_EQ(DoAuth(e.cack.data(), key.data(), 8, t.data()), 0);
        }
    }
}

TEST(HalvorinAuthTest, FailedServerProofWritesNothing) {
    Bytes shared = Pattern(32, 3);
    Bytes key = FromHex("0123456789abcdef");
    Bytes wrongKey = FromHex("0123456789abcdee");  // differs only in the parity bit
    Bytes otherKey = FromHex("1123456789abcdef");
    Exchange e = RunExchange(shared, key, shared, otherKey);
    EXPECT_EQ(e.clientResult, 3);
    // After a failed server proof the client's reply buffer is still all zero.
    EXPECT_EQ(e.cack, Reply{});
    // DES ignores parity bits, so this key is the same key.
    EXPECT_EQ(RunExchange(shared, key, shared, wrongKey).clientResult, 0);
}

TEST(HalvorinAuthTest, ClientProofFailsForAnyOtherServerNumberOrTamperedRecord) {
    Bytes shared = Pattern(20, 5);
    Bytes key = FromHex("fedcba9876543210");
    Exchange e = RunExchange(shared, key, shared, key);
    ASSERT_EQ(e.clientResult, 0);
    // Bits in the lowest, second and highest byte of T: any change of the server's number must
    // break the client proof.
    for (uint32_t flip : {1u, 0x80u, 0x100u, 0x80000000u}) {
        auto wrongT = RandBytes(e.serverRand ^ flip);
        EXPECT_EQ(DoAuth(e.cack.data(), key.data(), 8, wrongT.data()), 2) << flip;
    }
    auto t = RandBytes(e.serverRand);
    // Tampering with the number in bytes 4..7, the first proof bytes, or bytes as far as 263 all
    // fail with 2.
    for (std::size_t byte : {std::size_t{4}, std::size_t{8}, std::size_t{100}, std::size_t{263}}) {
        Reply tampered = e.cack;
        tampered[byte] ^= 1;
        EXPECT_EQ(DoAuth(tampered.data(), key.data(), 8, t.data()), 2) << "byte " << byte;
    }
    Bytes otherKey = FromHex("fedcba9876543211");
    // fedcba9876543211 differs from the real key only in a parity bit, the low bit of the last
    // byte. The extra 0x02 flip in byte 0 changes a real key bit, so DoAuth must refuse.
    otherKey[0] ^= 0x02;
    EXPECT_EQ(DoAuth(e.cack.data(), otherKey.data(), 8, t.data()), 2);
}

TEST(HalvorinAuthTest, OnlyTheFirstEightKeyBytesCountAndShortKeysArePadded) {
    struct Case {
        const char* name;
        Bytes serverKey;
        Bytes clientKey;
        int expected;
    };
    Bytes twelve = FromHex("0123456789abcdef11223344");
    Bytes twelveOtherTail = FromHex("0123456789abcdef99887766");
    Bytes twelveByteSeven = FromHex("0123456789abcd0f11223344");
    Bytes big = Pattern(256, 77);
    Bytes bigOtherTail = big;
    bigOtherTail[200] ^= 0xff;
    // Each case expects 0 when both keys agree in their first eight bytes after zero padding, else
    // 3. For example, a1b2c3 pads to a1b2c30000000000, which the ten-byte key's first eight bytes
    // match. The ...02 key differs in bit 1 of the last byte, a real key bit.
    const Case cases[] = {
        {"twelve bytes, tail differs", twelve, twelveOtherTail, 0},
        {"twelve bytes against its first eight", twelve, Bytes(twelve.begin(), twelve.begin() + 8),
         0},
        {"key byte 7 differs", twelve, twelveByteSeven, 3},
        {"empty key against eight zero bytes", Bytes{}, Bytes(8, 0), 0},
        {"three bytes padded with zeros", FromHex("a1b2c3"), FromHex("a1b2c30000000000ffff"), 0},
        {"three bytes against other padding", FromHex("a1b2c3"), FromHex("a1b2c30000000002"), 3},
        {"256 bytes, tail differs", big, bigOtherTail, 0},
    };
    Bytes shared = Pattern(64, 2);
    for (const Case& c : cases) {
        EXPECT_EQ(RunExchange(shared, c.serverKey, shared, c.clientKey).clientResult, c.expected)
            << c.name;
    }
}

// Lengths beyond the 256-byte working blocks read no further than 256 bytes (the sanitizer
// would see an over-read), and negative lengths count as empty.
TEST(HalvorinAuthTest, OutOfRangeLengthsAreClamped) {
    Bytes key = Pattern(256, 11);
    Bytes shared = Pattern(256, 12);
    uint32_t r = 0;
    std::array<uint8_t, 8> caut{};
    ASSERT_EQ(CreateRN(caut.data(), nullptr, 0, &r), 0);
    auto mine = RandBytes(r);

    struct Case {
        const char* name;
        int serverSharedLen, serverKeyLen;
        int clientSharedLen, clientKeyLen;
        int expected;
    };
    // Clamping explains each case. 257 counts as 256 shared bytes, and the client's 8-byte key
    // matches because only eight key bytes count. A key length of -8 makes the server's key empty,
    // i.e. eight zero bytes, so the client with the real key fails with 3.
    const Case cases[] = {
        {"huge lengths act as 256", INT_MAX, INT_MAX, 256, 256, 0},
        {"257 acts as 256", 257, 257, 256, 8, 0},
        {"negative acts as 0", -1, INT_MIN, 0, 0, 0},
        {"negative key is not the real key", 256, -8, 256, 8, 3},
    };
    for (const Case& c : cases) {
        Reply sauk{};
        Reply cack{};
        uint32_t t = 0;
        ASSERT_EQ(CreateSvrData(caut.data(), sauk.data(), shared.data(), key.data(),
                                c.serverSharedLen, c.serverKeyLen, &t),
                  0)
            << c.name;
        EXPECT_EQ(CreateCltData(sauk.data(), cack.data(), shared.data(), key.data(),
                                c.clientSharedLen, c.clientKeyLen, mine.data()),
                  c.expected)
            << c.name;
        auto tb = RandBytes(t);
        if (c.expected == 0) {
            // DoAuth gets the server's raw key length, including INT_MAX and -1, so it must clamp
            // it the same way CreateSvrData did.
            EXPECT_EQ(DoAuth(cack.data(), key.data(), c.serverKeyLen, tb.data()), 0) << c.name;
        }
    }
}

TEST(HalvorinAuthTest, RequestHoldsTagNumberAndExactlyTheCallersData) {
    struct Case {
        int n;
        std::size_t written;
    };
    // A count of zero or less copies nothing and leaves 8 bytes written; n bytes of data make 8 +
    // n.
    const Case cases[] = {{0, 8}, {-5, 8}, {INT_MIN, 8}, {1, 9}, {300, 308}};
    Bytes data = Pattern(300, 4);
    for (const Case& c : cases) {
        // The 0xaa fill exposes any byte written past the expected end.
        Bytes out(400, 0xaa);
        uint32_t r = 0;
        ASSERT_EQ(CreateRN(out.data(), data.data(), c.n, &r), 0) << c.n;
        EXPECT_EQ(std::memcmp(out.data(), "CAUT", 4), 0);
        EXPECT_EQ(U32At(out.data() + 4), r);
        EXPECT_NE(r, 0u);
        EXPECT_EQ(std::memcmp(out.data() + 8, data.data(), c.written - 8), 0) << c.n;
        for (std::size_t i = c.written; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xaa) << "n " << c.n << " wrote byte " << i;
        }
    }
}

// Numbers drawn in the same second differ, so the client proof never degenerates to T XOR R = 0.
TEST(HalvorinAuthTest, RandomNumbersDoNotRepeatWithinASecond) {
    std::set<uint32_t> seen;
    std::array<uint8_t, 8> caut{};
    for (int i = 0; i < 32; ++i) {
        uint32_t r = 0;
        ASSERT_EQ(CreateRN(caut.data(), nullptr, 0, &r), 0);
        seen.insert(r);
    }
    // 32 draws must give 32 distinct numbers.
    EXPECT_EQ(seen.size(), 32u);
}

// Published DES answers (FIPS 46/81 examples), through the server's proof: with R = 0 the
// first blocks of W are the shared data itself, and everything after byte 20 is a zero block.
TEST(HalvorinAuthTest, ServerProofIsStandardDesInElectronicCodebookMode) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    };
    // A head whose number is 0 makes R = 0, so the shared bytes go through DES unchanged by it.
    const std::array<uint8_t, 8> caut{'C', 'A', 'U', 'T', 0, 0, 0, 0};
    Bytes zeroBlockCipher = FromHex("8ca64de9c1b123a7");
    for (const Case& c : cases) {
        Bytes key = FromHex(c.key);
        Bytes shared = FromHex(c.plain);
        // The same block again at bytes 8..15: electronic codebook, no chaining.
        shared.insert(shared.end(), shared.begin(), shared.end());
        Reply sauk{};
        uint32_t t = 0;
        // Length 16 puts both copies of the block in W. The proof starts at byte 8 of SAUK, after
        // the tag and the number.
        ASSERT_EQ(CreateSvrData(caut.data(), sauk.data(), shared.data(), key.data(), 16, 8, &t), 0);
        Bytes expected = FromHex(c.cipher);
        EXPECT_EQ(Bytes(sauk.begin() + 8, sauk.begin() + 16), expected) << c.key;
        EXPECT_EQ(Bytes(sauk.begin() + 16, sauk.begin() + 24), expected) << c.key;
    }
    Bytes zeroKey(8, 0);
    Reply sauk{};
    uint32_t t = 0;
    // No shared data at all: every 8-byte proof block is the zero block's cipher under the zero
    // key, checked over 32 blocks, 256 bytes.
    ASSERT_EQ(CreateSvrData(caut.data(), sauk.data(), nullptr, zeroKey.data(), 0, 8, &t), 0);
    for (std::size_t block = 0; block < 32; ++block) {
        EXPECT_EQ(Bytes(sauk.begin() + 8 + 8 * block, sauk.begin() + 16 + 8 * block),
                  zeroBlockCipher)
            << "block " << block;
    }
}

// Each call makes its own key schedule, so exchanges under different keys may run at once.
TEST(HalvorinAuthTest, ExchangesUnderDifferentKeysRunOnSeveralThreads) {
    constexpr int kThreads = 4;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &failures] {
            // Each thread has its own key (seed i*50) and shared data (seed i), so state carried
            // between threads would break some exchange.
            Bytes key = Pattern(8, static_cast<uint8_t>(i * 50));
            Bytes shared = Pattern(20, static_cast<uint8_t>(i));
            for (int round = 0; round < 300; ++round) {
                Exchange e = RunExchange(shared, key, shared, key);
                auto t = RandBytes(e.serverRand);
                if (e.clientResult != 0 || DoAuth(e.cack.data(), key.data(), 8, t.data()) != 0) {
                    ++failures[i];
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Each thread counts failures only in its own slot, so the vector needs no lock, and join
    // makes the counts visible here.
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace

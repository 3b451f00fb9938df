/*
 * Checks ParseRtpHeader against a table of fixed headers followed by CSRCs, an extension or
 * padding, and checks WriteRtpHeader's 12 bytes and their round trip. Each valid case shares the
 * same fixed part, so beyond payload offset and length only the common fields are compared.
 */
#include "streaming/rtp/rtp_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "streaming/rtp/tests/rtp_test_packets.h"

namespace streaming::rtp {
namespace {

using testing_support::Bytes;

// payloadOffset and payloadLength are only compared for valid cases.
struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
    size_t payloadOffset = 0;
    size_t payloadLength = 0;
};

// Fixed part: V=2, PT 96 with marker, sequence 0x1234, timestamp 0x01020304, SSRC 0xA1B2C3D4.
std::vector<uint8_t> Packet(uint8_t first, std::vector<uint8_t> rest) {
    // 0xE0 is the marker bit plus payload type 96. Only the first byte changes between cases,
    // carrying the version, padding, extension and CSRC-count bits.
    std::vector<uint8_t> out = Bytes({first, 0xE0, 0x12, 0x34, 1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4});
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(RtpHeader, ParsesAndRejects) {
    const HeaderCase cases[] = {
        {"plain", Packet(0x80, {9, 9, 9, 9}), true, 12, 4},
        {"no payload", Packet(0x80, {}), true, 12, 0},
        {"two CSRCs", Packet(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 7}), true, 20, 1},
        {"extension of one word", Packet(0x91, {0, 0, 0, 1, 0xBE, 0xDE, 0, 1, 5, 5, 5, 5, 7, 7}),
         true, 24, 2},
        {"padding", Packet(0xA0, {7, 7, 7, 0, 0, 3}), true, 12, 3},
        {"padding is the whole payload", Packet(0xA0, {0, 0, 3}), true, 12, 0},
        {"short", Bytes({0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0}), false},
        {"version 1", Packet(0x40, {1}), false},
        {"version 3", Packet(0xC0, {1}), false},
        {"CSRCs past the end", Packet(0x8F, {0, 0, 0, 1}), false},
        {"extension header cut", Packet(0x90, {0xBE, 0xDE}), false},
        {"extension past the end", Packet(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false},
        {"padding count zero", Packet(0xA0, {7, 0}), false},
        {"padding longer than payload", Packet(0xA0, {7, 7, 4}), false},
        {"padding into the CSRCs", Packet(0xA1, {0, 0, 0, 9}), false},
    };
    // In the "extension of one word" case, 0x91 gives 12 + 4 for one CSRC, plus a 4-byte extension
    // header and one 4-byte word, so the payload starts at 24.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = ParseRtpHeader(c.bytes);
        // An ASSERT here ends the whole test at the first case whose validity is wrong, and
        // SCOPED_TRACE names that case.
        ASSERT_EQ(header.has_value(), c.valid);
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(header->payloadOffset, c.payloadOffset);
        EXPECT_EQ(header->payloadLength, c.payloadLength);
        // These come from the shared fixed part, so they hold for every valid case.
        EXPECT_EQ(header->payloadType, 96);
        EXPECT_TRUE(header->marker);
        EXPECT_EQ(header->sequenceNumber, 0x1234);
        EXPECT_EQ(header->timestamp, 0x01020304u);
        EXPECT_EQ(header->ssrc, 0xA1B2C3D4u);
    }
}

TEST(RtpHeader, WrittenHeaderBytes) {
    // The writer fills exactly 12 bytes and returns that count.
    uint8_t out[12];
    ASSERT_EQ(
        WriteRtpHeader(out, 0x8F /* masked to 7 bits */, true, 0xFFFE, 0xCAFEBABE, 0x0BADF00D),
        12u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
              Bytes({0x80, 0x8F, 0xFF, 0xFE, 0xCA, 0xFE, 0xBA, 0xBE, 0x0B, 0xAD, 0xF0, 0x0D}));
    // Marker off and type 0 must parse back as such, so the bits cleared on write really read as
    // clear.
    WriteRtpHeader(out, 0, false, 1, 2, 3);
    auto header = ParseRtpHeader(std::span<const uint8_t>(out, 12));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->marker);
    EXPECT_EQ(header->payloadType, 0);
}

}  // namespace
}  // namespace streaming::rtp

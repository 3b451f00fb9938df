/*
 * Checks the RTCP writers byte for byte against hand-built packets, then feeds compound packets
 * back through ParseRtcpCompound. A report built with null sender info comes out as an RR, and one
 * built with sender info comes out as an SR. Each case reads the first byte as version 2 plus a
 * 5-bit count, and derives the 16-bit length as total bytes / 4 - 1. The parser tests go through a
 * table of good and bad compounds, then read fields back from three of them.
 */
#include "streaming/rtp/rtcp.h"

#include <gtest/gtest.h>

#include <vector>

#include "streaming/rtp/tests/rtp_test_packets.h"

namespace streaming::rtp {
namespace {

using testing_support::Bytes;

// Written big-endian, so it shows up as the bytes 01 02 03 04 right after every header in the
// expected output.
constexpr uint32_t kOwn = 0x01020304;
constexpr std::array<char, 4> kIcva = {'I', 'C', 'V', 'A'};

// Joins byte vectors in argument order, for building compounds from separate packets.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(Rtcp, ReceiverReportBytes) {
    // Cumulative loss -2 must come out as the 24-bit two's complement FF FF FE, and the 0x33 takes
    // the single byte in front of it.
    RtcpReportBlock block{0xA0B0C0D0, 0x33, -2, 0x0001FFFF, 0x10, 0x11223344, 0x00018000};
    std::vector<uint8_t> out;
    // One block makes the first byte 0x81. Eight bytes of header and SSRC plus a 24-byte block
    // give 32 bytes, so the length is 32 / 4 - 1 = 7.
    AppendReport(out, kOwn, nullptr, std::span(&block, 1));
    EXPECT_EQ(out, Bytes({0x81, 0xC9, 0x00, 0x07, 0x01, 0x02, 0x03, 0x04,     // header, our SSRC
                          0xA0, 0xB0, 0xC0, 0xD0, 0x33, 0xFF, 0xFF, 0xFE,     // source, lost
                          0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x10,     // highest, jitter
                          0x11, 0x22, 0x33, 0x44, 0x00, 0x01, 0x80, 0x00}));  // LSR, DLSR
    out.clear();
    // With no blocks the count is 0 and only header and SSRC remain: 8 bytes, length 1.
    AppendReport(out, kOwn, nullptr, {});
    EXPECT_EQ(out, Bytes({0x80, 0xC9, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04}));

    // Cumulative loss saturates at 24 bits either way.
    block.cumulativeLost = 0x7FFFFFFF;
    out.clear();
    AppendReport(out, kOwn, nullptr, std::span(&block, 1));
    // Offsets 13 to 15 are the 24-bit loss: 4 header, 4 own SSRC, 4 source SSRC, then the 1-byte
    // field before it. Only the positive limit is checked here.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 13, out.begin() + 16), Bytes({0x7F, 0xFF, 0xFF}));
}

TEST(Rtcp, SenderReportBytes) {
    // The 64-bit value is written whole, followed by the three 32-bit words in order.
    RtcpSenderInfo info{0x0102030405060708ULL, 0x0A0B0C0D, 3, 0x1000};
    std::vector<uint8_t> out;
    // Non-null sender info switches the type to 0xC8. The 28 bytes give a length of 6.
    AppendReport(out, kOwn, &info, {});
    EXPECT_EQ(out, Bytes({0x80, 0xC8, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02,
                          0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0D,
                          0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x10, 0x00}));
}

TEST(Rtcp, SdesCnameBytes) {
    std::vector<uint8_t> out;
    // Header 4, SSRC 4, item type and length 2, text 4 add up to 14 bytes. Two nulls end the item
    // and pad to 16, so the length is 3.
    AppendSdesCname(out, kOwn, "ab@c");
    EXPECT_EQ(out, Bytes({0x81, 0xCA, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04, 0x01, 0x04, 'a', 'b', '@',
                          'c', 0x00, 0x00}));
    // Items ending on a word boundary still need an end item: a whole word of nulls.
    out.clear();
    // Here 4 + 4 + 2 + 6 = 16 already ends on a word, so the terminator adds four more nulls: 20
    // bytes, length 4.
    AppendSdesCname(out, kOwn, "abcdef");
    EXPECT_EQ(out, Bytes({0x81, 0xCA, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x01, 0x06,
                          'a',  'b',  'c',  'd',  'e',  'f',  0x00, 0x00, 0x00, 0x00}));
}

TEST(Rtcp, AppBytes) {
    std::vector<uint8_t> out;
    // Subtype 15 goes into the count bits (0x80 | 15 = 0x8F). The 8 data bytes follow the 4-byte
    // name, for 20 bytes in all.
    ASSERT_TRUE(AppendApp(out, 15, kOwn, kIcva, Bytes({0x00, 0xA0, 0x00, 0x01, 0x0C, 0, 0, 0})));
    EXPECT_EQ(out, Bytes({0x8F, 0xCC, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 'I',  'C',
                          'V',  'A',  0x00, 0xA0, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00}));
    out.clear();
    // Five data bytes are zero-padded to eight, so the packet stays a whole number of words.
    ASSERT_TRUE(AppendApp(out, 1, kOwn, kIcva, Bytes({1, 2, 3, 4, 5})));
    EXPECT_EQ(out, Bytes({0x81, 0xCC, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 'I', 'C',
                          'V',  'A',  1,    2,    3,    4,    5,    0,    0,   0}));
    out.clear();
    // A subtype of 32 needs a sixth bit and is refused.
    EXPECT_FALSE(AppendApp(out, 32, kOwn, kIcva, {}));
    // The largest length field, 65535, allows (65535 + 1) * 4 = 262144 bytes in total, and 12
    // header bytes plus this much data go past that.
    EXPECT_FALSE(AppendApp(out, 0, kOwn, kIcva, std::vector<uint8_t>(262144)));
    // A refused AppendApp leaves the output exactly as it was.
    EXPECT_TRUE(out.empty());
}

TEST(Rtcp, BuiltCompoundParsesBack) {
    // The second block's negative loss of -8 checks that the sign survives the round trip.
    const RtcpReportBlock blocks[] = {{0xA, 1, 2, 3, 4, 5, 6}, {0xB, 7, -8, 9, 10, 11, 12}};
    RtcpSenderInfo info{0x1122334455667788ULL, 99, 100, 101};
    std::vector<uint8_t> out;
    AppendReport(out, kOwn, &info, blocks);
    AppendSdesCname(out, kOwn, "me@there");
    AppendApp(out, 3, kOwn, kIcva, Bytes({9, 8, 7, 6}));

    // Three packets back to back in one buffer, parsed as a single compound and sorted into
    // reports, sdes and apps.
    auto compound = ParseRtcpCompound(out);
    ASSERT_TRUE(compound);
    ASSERT_EQ(compound->reports.size(), 1u);
    EXPECT_EQ(compound->reports[0].ssrc, kOwn);
    EXPECT_EQ(compound->reports[0].senderInfo, info);
    ASSERT_EQ(compound->reports[0].blocks.size(), 2u);
    EXPECT_EQ(compound->reports[0].blocks[0], blocks[0]);
    EXPECT_EQ(compound->reports[0].blocks[1], blocks[1]);
    ASSERT_EQ(compound->sdes.size(), 1u);
    ASSERT_EQ(compound->sdes[0].items.size(), 1u);
    EXPECT_EQ(compound->sdes[0].items[0].type, kSdesCname);
    EXPECT_EQ(compound->sdes[0].items[0].text, "me@there");
    ASSERT_EQ(compound->apps.size(), 1u);
    EXPECT_EQ(compound->apps[0].subtype, 3);
    EXPECT_EQ(compound->apps[0].name, kIcva);
    EXPECT_EQ(std::vector<uint8_t>(compound->apps[0].data.begin(), compound->apps[0].data.end()),
              Bytes({9, 8, 7, 6}));
}

TEST(Rtcp, ParsesLenientlyAndRejectsMalformed) {
    // A minimal valid RR (count 0, length 1), used as the good packet in mixed cases.
    const auto rr = Bytes({0x80, 0xC9, 0x00, 0x01, 1, 2, 3, 4});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
    } cases[] = {
        {"APP first", Bytes({0x80, 0xCC, 0x00, 0x02, 1, 2, 3, 4, 'a', 'b', 'c', 'd'}), true},
        {"unknown type skipped", Concat({Bytes({0x81, 0xCE, 0x00, 0x01, 0, 0, 0, 0}), rr}), true},
        {"BYE with reason", Bytes({0x81, 0xCB, 0x00, 0x02, 1, 2, 3, 4, 3, 'b', 'y', 'e'}), true},
        {"padded RR", Bytes({0xA0, 0xC9, 0x00, 0x02, 1, 2, 3, 4, 0, 0, 0, 4}), true},
        {"SDES chunk with no items", Bytes({0x82, 0xCA, 0x00, 0x05, 1, 2, 3, 4, 1, 2, 'x', 'y',
                                            0,    0,    0,    0,    5, 6, 7, 8, 0, 0, 0,   0}),
         true},
        {"empty", {}, false},
        {"three bytes", Bytes({0x80, 0xC9, 0x00}), false},
        {"version 1", Bytes({0x40, 0xC9, 0x00, 0x01, 1, 2, 3, 4}), false},
        {"length past the end", Bytes({0x80, 0xC9, 0x00, 0x02, 1, 2, 3, 4}), false},
        {"trailing half header", Concat({rr, Bytes({0x80, 0xC9})}), false},
        {"bad packet after a good one", Concat({rr, Bytes({0x80, 0xC9, 0x00, 0x05, 1, 2, 3, 4})}),
         false},
        {"SR blocks past its length",
         Concat({Bytes({0x81, 0xC8, 0x00, 0x06}), std::vector<uint8_t>(24)}), false},
        {"RR blocks past its length", Bytes({0x82, 0xC9, 0x00, 0x01, 1, 2, 3, 4}), false},
        {"SDES item past the end", Bytes({0x81, 0xCA, 0x00, 0x02, 1, 2, 3, 4, 1, 9, 'a', 'b'}),
         false},
        {"SDES without end item", Bytes({0x81, 0xCA, 0x00, 0x02, 1, 2, 3, 4, 1, 2, 'a', 'b'}),
         false},
        {"SDES chunk past the end", Bytes({0x82, 0xCA, 0x00, 0x02, 1, 2, 3, 4, 0, 0, 0, 0}), false},
        {"BYE reason past the end", Bytes({0x81, 0xCB, 0x00, 0x02, 1, 2, 3, 4, 8, 'a', 'b', 'c'}),
         false},
        {"BYE sources past the end", Bytes({0x82, 0xCB, 0x00, 0x01, 1, 2, 3, 4}), false},
        {"APP without name", Bytes({0x80, 0xCC, 0x00, 0x01, 1, 2, 3, 4}), false},
        {"padding count zero", Bytes({0xA0, 0xC9, 0x00, 0x01, 1, 2, 3, 0}), false},
        {"padding past the packet", Bytes({0xA0, 0xC9, 0x00, 0x01, 1, 2, 3, 0xFF}), false},
    };
    // Only accept or reject is checked per case. Cases 1, 2 and 4 are read again below by index,
    // so reordering the table breaks those checks.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRtcpCompound(c.bytes).has_value(), c.valid) << c.name;
    }

    // cases[1] has an unknown packet type, 0xCE. It is counted in otherPackets rather than
    // rejected, and the RR after it is still parsed.
    auto mixed = ParseRtcpCompound(cases[1].bytes);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->otherPackets, 1u);
    EXPECT_EQ(mixed->reports.size(), 1u);
    auto bye = ParseRtcpCompound(cases[2].bytes);
    ASSERT_TRUE(bye);
    ASSERT_EQ(bye->byes.size(), 1u);
    EXPECT_EQ(bye->byes[0].ssrcs, std::vector<uint32_t>{0x01020304});
    EXPECT_EQ(bye->byes[0].reason, "bye");
    // cases[4] holds two chunks. The second has only the null word, so it is kept with its SSRC
    // and an empty item list.
    auto chunks = ParseRtcpCompound(cases[4].bytes);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->sdes.size(), 2u);
    EXPECT_EQ(chunks->sdes[1].ssrc, 0x05060708u);
    EXPECT_TRUE(chunks->sdes[1].items.empty());
}

}  // namespace
}  // namespace streaming::rtp

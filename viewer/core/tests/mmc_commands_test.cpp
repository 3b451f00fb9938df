/*
 * Checks the MMC command builders and reply parsers against byte sequences built by the fake SCSI
 * helpers. Replies are built whole, parsed, and then damaged by cutting them short or overwriting
 * one byte. The last test feeds a MODE SENSE (10) reply holding page 05h through
 * BuildWriteParameters and checks the bits that each disc kind and flag set leaves.
 */
#include "viewer/core/mmc_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "viewer/core/tests/fake_scsi.h"

namespace viewer {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace viewer::test;

// Multi-byte fields go most significant byte first. ReadFormatCapacities(248) puts 0x00 0xF8 in
// bytes 7 and 8, and ReadTrackInformation puts 0x01020304 in bytes 2 to 5. For ModeSense10 the
// control value 2 goes into the top two bits of byte 2 beside page 0x2A: (2 << 6) | 0x2A = 0xAA.
TEST(MmcCommands, CommandBlocksAreBigEndian) {
    struct Case {
        mmc::Cdb cdb;
        Bytes bytes;
    };
    for (const Case& c : {
             Case{mmc::TestUnitReady(), {0x00, 0, 0, 0, 0, 0}},
             Case{mmc::Inquiry(64), {0x12, 0, 0, 0, 64, 0}},
             Case{mmc::ReadFormatCapacities(248), {0x23, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0}},
             Case{mmc::ReadAtip(120), {0x43, 0x02, 0x04, 0, 0, 0, 0, 0x00, 0x78, 0}},
             Case{mmc::GetConfiguration(0x002F, 114), {0x46, 0x02, 0x00, 0x2F, 0, 0, 0, 0, 114, 0}},
             Case{mmc::ReadDiscInformation(66), {0x51, 0, 0, 0, 0, 0, 0, 0, 66, 0}},
             Case{mmc::ReadTrackInformation(0x01020304, 38),
                  {0x52, 0x01, 0x01, 0x02, 0x03, 0x04, 0, 0, 38, 0}},
             Case{mmc::ModeSense10(0x2A, 2, 0x0180), {0x5A, 0, 0xAA, 0, 0, 0, 0, 0x01, 0x80, 0}},
         }) {
        EXPECT_EQ(Bytes(c.cdb.View().begin(), c.cdb.View().end()), c.bytes)
            << "opcode " << int{c.cdb.Opcode()};
    }
}

// Kinds are not contiguous: 0x12 gives 6 but 0x13 gives 8. Every profile not listed, up to 0xFFFF,
// gives 0. Each profile also has to come back unchanged through a GET CONFIGURATION reply.
TEST(MmcCommands, ProfileTable) {
    struct Case {
        uint16_t profile;
        uint32_t kind;
    };
    for (const Case& c :
         {Case{0x08, 1}, Case{0x09, 2}, Case{0x0A, 3}, Case{0x10, 4}, Case{0x11, 5}, Case{0x12, 6},
          Case{0x13, 8}, Case{0x14, 9}, Case{0x1A, 10}, Case{0x1B, 11}, Case{0x20, 12},
          Case{0x21, 13}, Case{0x22, 14}, Case{0x00, 0}, Case{0x15, 0}, Case{0x2B, 0},
          Case{0x40, 0}, Case{0x0108, 0}, Case{0xFFFF, 0}}) {
        EXPECT_EQ(DiscKindFromProfile(c.profile), c.kind) << std::hex << c.profile;
        EXPECT_EQ(ParseCurrentProfile(ProfileReply(c.profile)), c.profile);
    }
}

TEST(MmcCommands, TypicalReplies) {
    const auto inquiry = ParseInquiry(InquiryReply(5, "HL-DT-ST", "DVDRAM GH24NSD1", "LG00"));
    ASSERT_TRUE(inquiry);
    EXPECT_EQ(inquiry->deviceType, 5);
    EXPECT_EQ(inquiry->vendor, "HL-DT-ST");
    EXPECT_EQ(inquiry->product, "DVDRAM GH24NSD1");
    EXPECT_EQ(inquiry->revision, "LG00");

    // 79:59:74, the lead-out of an 80-minute CD-R.
    const auto atip = ParseAtip(AtipReply(0xD0, 79, 59, 74));
    ASSERT_TRUE(atip);
    EXPECT_TRUE(atip->discTypeValid);
    EXPECT_TRUE(atip->rewritable);
    // The lead-out time becomes sectors at 60 seconds a minute and 75 sectors a second: (79 × 60 +
    // 59) × 75 + 74 = 359999.
    EXPECT_EQ(atip->leadOutSectors, (79u * 60 + 59) * 75 + 74);

    const auto disc = ParseDiscInformation(DiscInfoReply(2, 3, true, 0x0102));
    ASSERT_TRUE(disc);
    EXPECT_TRUE(disc->erasable);
    EXPECT_EQ(disc->discStatus, 2);
    EXPECT_EQ(disc->lastSessionState, 3);
    EXPECT_EQ(disc->lastTrackInLastSession, 0x0102u);

    const auto track =
        ParseTrackInformation(TrackInfoReply(0x01020304, true, 0xA0B0C0D0, 0xFFFFFFFF));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->trackStart, 0x01020304u);
    EXPECT_TRUE(track->fixedPacket);
    EXPECT_EQ(track->freeBlocks, 0xA0B0C0D0u);
    EXPECT_EQ(track->trackSize, 0xFFFFFFFFu);

    EXPECT_EQ(ParseFormatCapacities(FormatCapacitiesReply(2295104)), 2295104u);
    // SectorBytes multiplies by 2048 in 64 bits. 2298496 sectors give 4707319808 bytes, which is
    // more than 32 bits hold, and 0xFFFFFFFF sectors do not wrap.
    EXPECT_EQ(SectorBytes(2298496), 4707319808ull);
    EXPECT_EQ(SectorBytes(0xFFFFFFFF), 0xFFFFFFFFull * 2048);
}

Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes WithByte(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// Replies that stop early, or whose length field claims more than came, give nothing.
TEST(MmcCommands, ShortAndLyingRepliesGiveNothing) {
    const Bytes atip = AtipReply(0xC0, 79, 59, 74);
    const Bytes disc = DiscInfoReply(2, 3, false, 1);
    const Bytes track = TrackInfoReply(0, false, 0, 1000);
    const Bytes capacities = FormatCapacitiesReply(1000);
    const Bytes profile = ProfileReply(0x10);
    struct Case {
        const char* name;
        bool parsed;
    };
    for (const Case& c : {
             // A length field smaller than the data is believed, so the reply counts as too short.
             // The ATIP with 4 in byte 1, the track with 20 and the capacity list with 4 all fail
             // although every byte arrived.
             Case{"empty atip", ParseAtip({}).has_value()},
             Case{"atip cut before the lead-out", ParseAtip(Cut(atip, 14)).has_value()},
             Case{"atip claiming 26 bytes, 8 sent", ParseAtip(Cut(atip, 8)).has_value()},
             Case{"atip claiming 4 bytes", ParseAtip(WithByte(atip, 1, 4)).has_value()},
             Case{"disc info cut", ParseDiscInformation(Cut(disc, 11)).has_value()},
             Case{"disc info claiming 2 bytes",
                  ParseDiscInformation(WithByte(disc, 1, 2)).has_value()},
             Case{"one byte", ParseDiscInformation(Bytes{0}).has_value()},
             Case{"track cut before its size", ParseTrackInformation(Cut(track, 27)).has_value()},
             Case{"track claiming 20 bytes",
                  ParseTrackInformation(WithByte(track, 1, 20)).has_value()},
             Case{"capacities without a descriptor",
                  ParseFormatCapacities(WithByte(capacities, 3, 0)).has_value()},
             Case{"capacities cut", ParseFormatCapacities(Cut(capacities, 7)).has_value()},
             Case{"capacity list claiming 4 bytes",
                  ParseFormatCapacities(WithByte(capacities, 3, 4)).has_value()},
             Case{"profile cut", ParseCurrentProfile(Cut(profile, 7)).has_value()},
             Case{"profile claiming 2 bytes",
                  ParseCurrentProfile(WithByte(profile, 3, 2)).has_value()},
             Case{"empty inquiry", ParseInquiry({}).has_value()},
         }) {
        EXPECT_FALSE(c.parsed) << c.name;
    }
    // A length field claiming more than arrived is cut to what arrived.
    EXPECT_TRUE(ParseAtip(WithByte(atip, 0, 0xFF)).has_value());
    // With 0xFF in byte 0 the track reply claims far more than arrived, yet the size of 1000 is
    // still read from the bytes that did arrive.
    EXPECT_EQ(ParseTrackInformation(WithByte(track, 0, 0xFF))->trackSize, 1000u);
}

TEST(MmcCommands, InquiryTextsAreBoundedAndPrintable) {
    // An inquiry of 12 bytes: the vendor text stops where the reply does.
    Bytes shortReply = Cut(InquiryReply(5, "ABCDEFGH", "P", "R"), 12);
    // Byte 4 is the additional length. 7 means 5 + 7 = 12 bytes, so the vendor text that starts at
    // byte 8 gets four bytes and the product gets none.
    shortReply[4] = 7;
    EXPECT_EQ(ParseInquiry(shortReply)->vendor, "ABCD");
    EXPECT_EQ(ParseInquiry(shortReply)->product, "");
    // Additional length 3: texts stop at byte 8 even though more bytes came.
    Bytes lying = InquiryReply(5, "ABCDEFGH", "PRODUCT", "REV1");
    lying[4] = 3;
    // 5 + 3 = 8 bytes end exactly where the vendor text begins, so the vendor text is empty.
    EXPECT_EQ(ParseInquiry(lying)->vendor, "");
    Bytes odd = InquiryReply(0x25, "AB\x01\xFF", "X", "1");
    // Bytes that are not printable become '?'. The device type keeps only the low five bits of
    // byte 0, so 0x25 gives 5.
    EXPECT_EQ(ParseInquiry(odd)->vendor, "AB??");
    EXPECT_EQ(ParseInquiry(odd)->deviceType, 5);
}

// A MODE SENSE (10) reply: 8-byte header, optionally an 8-byte block descriptor, then page 05h.
Bytes ModeSensePage05(bool blockDescriptor) {
    // Byte 1 holds the mode data length, which leaves out the two length bytes themselves. Byte 7
    // holds the descriptor length, which moves the page from offset 8 to offset 16.
    const size_t offset = blockDescriptor ? 16 : 8;
    Bytes b(offset + 2 + 0x32, 0);
    b[1] = static_cast<uint8_t>(b.size() - 2);
    b[7] = blockDescriptor ? 8 : 0;
    uint8_t* page = b.data() + offset;
    page[0] = 0x85;  // PS set
    page[1] = 0x32;
    page[2] = 0x80 | 0x41;  // a reserved bit, BUFE, write type 1
    page[3] = 0x14;         // copy, track mode 4
    page[4] = 0x38;
    page[7] = 0x12;  // host application code kept
    page[13] = 99;
    page[15] = 7;
    return b;
}

// The reply's page bytes 2 and 3 are 0xC1 and 0x14. Kind 1 clears BUFE (0x40), giving 0x81. Kind 2
// with protection keeps BUFE and raises byte 3 from 0x14 to 0xD4. Kinds 5 and 8 to 11 put 16 in
// the link size and packet size, while the other kinds keep the reply's packet size of 99.
TEST(MmcCommands, WriteParametersByKind) {
    struct Case {
        uint32_t kind;
        WriteFlags flags;
        bool protects;
        uint8_t b2, b3, linkSize, packet;
    };
    // The page is found through the descriptor length in byte 7, so both layouts have to give the
    // same page.
    for (bool descriptor : {false, true}) {
        for (const Case& c : {
                 Case{1, {}, false, 0x81, 0x14, 0, 99},
                 Case{2, {false, true, true}, true, 0xC1, 0xD4, 0, 99},
                 Case{2, {false, true, false}, false, 0x81, 0x14, 0, 99},
                 Case{3, {true, false, true}, false, 0x91, 0x14, 0, 99},
                 Case{5, {}, false, 0xA0, 0xF5, 16, 16},
                 Case{7, {}, false, 0x82, 0x15, 0, 99},
                 Case{8, {}, false, 0xA2, 0xF5, 16, 16},
                 Case{9, {true, false, false}, false, 0xB2, 0xF5, 16, 16},
                 Case{10, {}, false, 0xA2, 0x34, 16, 16},
                 Case{11, {false, false, true}, false, 0xA2, 0xF4, 16, 16},
                 Case{13, {}, false, 0x82, 0x15, 0, 99},
                 Case{14, {}, false, 0x82, 0x15, 0, 99},
             }) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " descriptor " << descriptor);
            const Bytes reply = ModeSensePage05(descriptor);
            const auto list = BuildWriteParameters(reply, c.kind, c.flags, c.protects);
            ASSERT_TRUE(list);
            const size_t offset = descriptor ? 16 : 8;
            ASSERT_EQ(list->size(), offset + 0x32 + 2);
            const uint8_t* page = list->data() + offset;
            // The mode data length in bytes 0 and 1 goes out as zero. The PS bit is cleared, so
            // 0x85 becomes 0x05.
            EXPECT_EQ((*list)[0], 0);
            EXPECT_EQ((*list)[1], 0);
            EXPECT_EQ(page[0], 0x05);
            EXPECT_EQ(page[2], c.b2);
            EXPECT_EQ(page[3], c.b3);
            EXPECT_EQ(page[4], 0x38);
            EXPECT_EQ(page[5], c.linkSize);
            EXPECT_EQ(page[7], 0x12);
            EXPECT_EQ(page[8], 0);
            EXPECT_EQ(page[13], c.packet);
            EXPECT_EQ(page[14], 0);
            // Byte 15 becomes 150 for every kind, replacing the reply's 7.
            EXPECT_EQ(page[15], 150);
        }
    }
    // No page 05h where it should be, or a page too short for its fields.
    Bytes wrong = ModeSensePage05(false);
    // With 0x2A as its page code, the page at offset 8 is not 05h.
    wrong[8] = 0x2A;
    EXPECT_FALSE(BuildWriteParameters(wrong, 1, {}, false));
    Bytes shortPage = ModeSensePage05(false);
    // A page length of 10 covers only bytes 2 to 11, short of the fields at 13 and 15.
    shortPage[9] = 10;
    EXPECT_FALSE(BuildWriteParameters(shortPage, 1, {}, false));
    // At 30 bytes the reply stops inside the page, short of its claimed 0x32 bytes.
    EXPECT_FALSE(BuildWriteParameters(Cut(ModeSensePage05(false), 30), 1, {}, false));
}

}  // namespace
}  // namespace viewer

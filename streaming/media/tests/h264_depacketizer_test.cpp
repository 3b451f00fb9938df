#include "streaming/media/h264_depacketizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "streaming/media/tests/depacketizer_test_support.h"

namespace streaming {
namespace {

using test::Bytes;
using test::Cat;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x15, 0xDA, 0x05, 0x07};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kStart = {0, 0, 0, 1};

Bytes Slice(uint8_t header, size_t size, uint8_t fill) {
    Bytes nal(size, fill);
    nal[0] = header;
    return nal;
}

// Runs one frame's payloads through the depacketiser: frame bytes and kind.
struct Feeder : test::Feeder<H264Depacketizer> {
    Feeder() { buffer.assign(4096, 0); }
    std::pair<Bytes, std::optional<uint32_t>> Frame(const std::vector<Bytes>& payloads) {
        test::Frame frame = Feed(payloads);
        EXPECT_TRUE(frame.boundKept) << "written past the frame's bound";
        return {frame.bytes, frame.kind};
    }
};

TEST(H264Depacketizer, KeyFrameGetsDescriptionSetsInFront) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    Bytes idr = Slice(0x65, 100, 0xAA);
    auto [bytes, kind] = f.Frame({kSps, kPps, idr});
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(bytes, Cat({kStart, kSps, kStart, kPps, kStart, idr}));
}

TEST(H264Depacketizer, EveryNalUnitGetsAStartCodeAndStapAIsSplit) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    Bytes a = Slice(0x41, 60, 1), b = Slice(0x41, 60, 2), c = Slice(0x41, 20, 3);
    Bytes stap = {0x18, 0, static_cast<uint8_t>(b.size())};
    stap.insert(stap.end(), b.begin(), b.end());
    stap.push_back(0);
    stap.push_back(static_cast<uint8_t>(c.size()));
    stap.insert(stap.end(), c.begin(), c.end());
    auto [bytes, kind] = f.Frame({a, stap});
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(bytes, Cat({kStart, a, kStart, b, kStart, c}));
}

TEST(H264Depacketizer, FragmentsAreJoinedBehindOneRebuiltHeader) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    Bytes body(150, 0x5A);
    Bytes first = {0x7C, 0x85};  // FU-A, start, type 5 (nri 3)
    first.insert(first.end(), body.begin(), body.begin() + 50);
    Bytes middle = {0x7C, 0x05};
    middle.insert(middle.end(), body.begin() + 50, body.begin() + 100);
    Bytes last = {0x7C, 0x45};
    last.insert(last.end(), body.begin() + 100, body.end());
    auto [bytes, kind] = f.Frame({first, middle, last});
    EXPECT_EQ(kind, 1u);
    Bytes nal = {0x65};
    nal.insert(nal.end(), body.begin(), body.end());
    EXPECT_EQ(bytes, Cat({kStart, kSps, kStart, kPps, kStart, nal}));
}

TEST(H264Depacketizer, InBandSetsAreLearntByNalType) {
    Feeder f;  // no description sets
    Bytes idr = Slice(0x65, 100, 0xAA);
    auto [bytes, kind] = f.Frame({kSps, kPps, idr});
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(bytes, Cat({kStart, kSps, kStart, kPps, kStart, idr}));
    EXPECT_EQ(f.depacketizer.ParameterSetCount(), 2u);
    // Later P frames, and the next key frame matched against what was learnt.
    EXPECT_EQ(f.Frame({Slice(0x41, 80, 1)}).second, 2u);
    EXPECT_EQ(f.Frame({kSps, kPps, idr}).second, 1u);
}

// Sets in the stream that differ from the stored ones replace them, whatever the description
// said: the frame they lead is a key frame with them in front, and so is every later key frame.
TEST(H264Depacketizer, SetsInTheStreamReplaceOtherStoredSets) {
    const Bytes otherSps = {0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x0A, 0x0F};  // another picture size
    const Bytes otherPps = {0x68, 0xCE, 0x3C, 0x80, 0x40};
    const Bytes garbage1 = {0x12, 0x34, 0x56, 0x78, 0x9A};  // Base64 of bytes that are no sets
    const Bytes garbage2 = {0xAB, 0xCD, 0xEF};
    const Bytes idr = Slice(0x65, 100, 0xAA);
    const Bytes aud = {0x09, 0xF0};
    Bytes stap = {0x18};  // SPS, PPS and the slice in one packet
    for (const Bytes* unit : {&otherSps, &otherPps, &idr}) {
        stap.push_back(0);
        stap.push_back(static_cast<uint8_t>(unit->size()));
        stap.insert(stap.end(), unit->begin(), unit->end());
    }
    struct Case {
        const char* name;
        std::vector<Bytes> description;  // sprop-parameter-sets
        std::vector<Bytes> payloads;     // the first frame after a P frame
        Bytes sets;                      // the sets every key frame then carries
    };
    const std::vector<Case> cases = {
        {"description's sets in band",
         {kSps, kPps},
         {kSps, kPps, idr},
         Cat({kStart, kSps, kStart, kPps})},
        {"other SPS and PPS",
         {kSps, kPps},
         {otherSps, otherPps, idr},
         Cat({kStart, otherSps, kStart, otherPps})},
        {"other SPS, same PPS",
         {kSps, kPps},
         {otherSps, kPps, idr},
         Cat({kStart, otherSps, kStart, kPps})},
        {"only the PPS changes",
         {kSps, kPps},
         {kPps, otherPps, idr},
         Cat({kStart, kSps, kStart, otherPps})},
        {"PPS alone, other", {kSps, kPps}, {otherPps, idr}, Cat({kStart, kSps, kStart, otherPps})},
        {"description is no parameter sets",
         {garbage1, garbage2},
         {otherSps, otherPps, idr},
         Cat({kStart, otherSps, kStart, otherPps})},
        {"no description",
         {},
         {otherSps, otherPps, idr},
         Cat({kStart, otherSps, kStart, otherPps})},
        {"behind a delimiter",
         {kSps, kPps},
         {aud, otherSps, otherPps, idr},
         Cat({kStart, otherSps, kStart, otherPps})},
        {"in one STAP-A", {kSps, kPps}, {stap}, Cat({kStart, otherSps, kStart, otherPps})},
        {"behind start codes in one packet",
         {kSps, kPps},
         {Cat({kStart, otherSps, kStart, otherPps, kStart, idr})},
         Cat({kStart, otherSps, kStart, otherPps})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        f.depacketizer.SetParameterSets(c.description);
        // Sets that are not an SPS and a PPS are none: no key frame carries them.
        EXPECT_EQ(f.depacketizer.ParameterSetCount(),
                  c.description.size() == 2 && c.description[0] == kSps ? 2u : 0u);
        f.Frame({Slice(0x41, 80, 1)});
        auto [bytes, kind] = f.Frame(c.payloads);
        EXPECT_EQ(kind, 1u);
        const bool delimited = c.payloads.front() == aud;
        EXPECT_EQ(bytes, Cat({c.sets, delimited ? Cat({kStart, aud}) : Bytes{}, kStart, idr}));
        EXPECT_EQ(f.depacketizer.CodecHeader().size(), c.sets.size());
        // Later P frames stay P frames; a key frame without sets in band gets the new ones.
        EXPECT_EQ(f.Frame({Slice(0x41, 80, 1)}).second, 2u);
        auto [next, nextKind] = f.Frame({idr});
        EXPECT_EQ(nextKind, 1u);
        EXPECT_EQ(next, Cat({c.sets, kStart, idr}));
    }
}

// A set too large for the header store is not kept: it goes into its frame as it came, that
// frame is still a key frame, and the stored sets, no longer the stream's, go in front of none.
TEST(H264Depacketizer, InBandSetTooLargeToKeepStaysInItsFrame) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    const Bytes bigSps = Slice(0x67, 300, 0x42);
    const Bytes idr = Slice(0x65, 100, 0xAA);
    auto [bytes, kind] = f.Frame({bigSps, idr});
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(bytes, Cat({kStart, bigSps, kStart, idr}));
    EXPECT_TRUE(f.depacketizer.CodecHeader().empty());
    const Bytes pps = Slice(0x68, 20, 0x43);
    EXPECT_EQ(f.Frame({bigSps, pps, idr}).first, Cat({kStart, bigSps, kStart, pps, kStart, idr}));
}

TEST(H264Depacketizer, DelimiterAndSeiDoNotHideAKeyFrame) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    Bytes aud = {0x09, 0xF0};
    Bytes sei = Slice(0x06, 10, 0x11);
    Bytes idr = Slice(0x65, 100, 0xAA);
    auto [bytes, kind] = f.Frame({aud, kSps, kPps, sei, idr});
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(bytes, Cat({kStart, kSps, kStart, kPps, kStart, aud, kStart, sei, kStart, idr}));
}

TEST(H264Depacketizer, AfterAGapOnlyAKeyFrameResumes) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    EXPECT_EQ(f.Frame({Slice(0x41, 80, 1)}).second, 2u);
    f.depacketizer.OnSequenceGap(10);
    EXPECT_EQ(f.Frame({Slice(0x41, 80, 1)}).second, std::nullopt);
    EXPECT_EQ(f.Frame({Slice(0x41, 80, 1)}).second, std::nullopt);
    EXPECT_EQ(f.Frame({kSps, kPps, Slice(0x65, 80, 2)}).second, 1u);
    EXPECT_EQ(f.Frame({Slice(0x41, 80, 1)}).second, 2u);
}

TEST(H264Depacketizer, SmallestDeliveredFrameIs65Bytes) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    EXPECT_EQ(f.Frame({Slice(0x41, 60, 1)}).second, std::nullopt);  // 4 + 60 = 64
    EXPECT_EQ(f.Frame({Slice(0x41, 61, 1)}).second, 2u);            // 65
}

TEST(H264Depacketizer, FrameLargerThanTheBufferIsDroppedNotOverrun) {
    Feeder f;
    f.depacketizer.SetParameterSets({kSps, kPps});
    f.buffer.assign(200, 0);
    auto [bytes, kind] = f.Frame({Slice(0x41, 150, 1), Slice(0x41, 150, 2)});
    EXPECT_EQ(kind, std::nullopt);
    EXPECT_LE(bytes.size(), 200u);
    // Dropped until the next key frame.
    EXPECT_EQ(f.Frame({Slice(0x41, 100, 1)}).second, std::nullopt);
    EXPECT_EQ(f.Frame({kSps, kPps, Slice(0x65, 100, 1)}).second, 1u);
}

TEST(H264Depacketizer, DescriptionSetsOtherThanTwoOrTooBigAreRefused) {
    H264Depacketizer d;
    d.SetParameterSets({kSps});
    EXPECT_EQ(d.ParameterSetCount(), 0u);
    d.SetParameterSets({kSps, kPps, kPps});
    EXPECT_EQ(d.ParameterSetCount(), 0u);
    d.SetParameterSets({Bytes(200, 0x67), Bytes(60, 0x68)});
    EXPECT_EQ(d.ParameterSetCount(), 0u);
    EXPECT_TRUE(d.CodecHeader().empty());
}

TEST(H264Depacketizer, MalformedPayloadsStayInBounds) {
    // Each payload beside a whole slice in one frame: what is malformed adds nothing (or only
    // its whole units) and the frame around it is still delivered.
    const Bytes slice = Slice(0x41, 70, 0x33);
    const Bytes small = {0x41, 0x77};
    struct Case {
        const char* name;
        Bytes payload;
        Bytes adds;  // what the payload puts in the frame
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"STAP-A without units", {0x18}, {}},
        {"STAP-A with half a size", {0x18, 0x00}, {}},
        {"STAP-A unit longer than the packet", {0x18, 0xFF, 0xFF, 0x41}, {}},
        {"STAP-A unit of size 0", {0x18, 0x00, 0x00, 0x41, 0x42}, {}},
        {"STAP-A whole unit, then one cut short",
         {0x18, 0x00, 0x02, 0x41, 0x77, 0x00, 0x09, 0x41},
         Cat({kStart, small})},
        {"FU-A without its header", {0x1C}, {}},
        {"FU-A start without data", {0x1C, 0x85}, {}},
        {"FU-B start without data", {0x1D, 0x85, 0x00, 0x00}, {}},
        {"STAP-B without units", {0x19, 0x00, 0x00}, {}},
        {"MTAP without units", {0x1A, 0x00, 0x00}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        f.depacketizer.SetParameterSets({kSps, kPps});
        auto [before, kind] = f.Frame({c.payload, slice});
        EXPECT_EQ(kind, 2u);
        EXPECT_EQ(before, Cat({c.adds, kStart, slice}));
        auto [after, afterKind] = f.Frame({slice, c.payload});
        EXPECT_EQ(afterKind, 2u);
        EXPECT_EQ(after, Cat({kStart, slice, c.adds}));
        // Alone it makes no frame, and nothing lands past a bound one byte short of it.
        f.buffer.assign(c.adds.empty() ? 0 : c.adds.size() - 1, 0);
        auto [alone, aloneKind] = f.Frame({c.payload});
        EXPECT_EQ(aloneKind, std::nullopt);
        ASSERT_LE(alone.size(), f.buffer.size());
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), c.adds.begin()));
    }
}

}  // namespace
}  // namespace streaming

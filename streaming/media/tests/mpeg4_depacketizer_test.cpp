/*
 * Tests for Mpeg4Depacketizer: payloads go in through test::Feeder or a hand-built BeginFrame,
 * AddPacket and FinishFrame loop, and each test checks the kind and bytes of the frame that comes
 * out. The kind comes from the coding type in the frame's first VOP header, and kConfig is put in
 * front of every frame of kind 1. A sequence gap, or a frame that would pass the frame limit,
 * makes the depacketizer drop frames until the next I-VOP. The tests also cover the 256-byte
 * configuration store, malformed payloads, and a medium built from SDP whose fmtp config is put
 * before its I-VOPs.
 */
#include "streaming/media/mpeg4_depacketizer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/trace/notepad_trace.h"
#include "streaming/media/fourcc.h"
#include "streaming/media/tests/depacketizer_test_support.h"

namespace streaming {
namespace {

using test::Bytes;
using test::Cat;

// Every Feeder installs this through SetConfig, so each expected frame of kind 1 starts with these
// 19 bytes.
const Bytes kConfig = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09,
                       0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40, 0x06, 0x8C};

// A VOP of the given vop_coding_type (0 I, 1 P, 2 B, 3 S) with size bytes of data after it.
Bytes Vop(uint8_t codingType, size_t size = 40) {
    // The coding type fills the top two bits of the byte after the start code, so Vop(1) gives
    // 1<<6|0x12 = 0x52 and Vop(2) gives 0x92, the header bytes that the split-header cases expect
    // to yield kinds 2 and 4.
    Bytes vop = {0x00, 0x00, 0x01, 0xB6, static_cast<uint8_t>(codingType << 6 | 0x12)};
    for (size_t i = 0; i < size; ++i) {
        // The filler runs from 0x20 to 0x5F and never holds a zero byte, so it can never form a
        // start code that would be read as another header.
        vop.push_back(static_cast<uint8_t>(0x20 + i % 64));
    }
    return vop;
}

struct Feeder : test::Feeder<Mpeg4Depacketizer> {
    Feeder() { depacketizer.SetConfig(kConfig); }
};

TEST(Mpeg4Depacketizer, KindFromTheFirstVopHeaderAndConfigBeforeIVops) {
    const Bytes gov = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x10, 0x07};
    const Bytes tail(300, 0x55);
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        Bytes expected;
        uint32_t kind;
    };
    // kConfig is added even when the payload already carries it, as the in-band case shows by
    // expecting kConfig twice. A start code with no byte after it gives kind 0 and no
    // configuration, while a single byte 0x00 after it reads as coding type 0 and gives kind 1.
    const std::vector<Case> cases = {
        {"I", {Vop(0)}, Cat({kConfig, Vop(0)}), 1},
        {"P", {Vop(1)}, Vop(1), 2},
        {"B", {Vop(2)}, Vop(2), 4},
        {"S", {Vop(3)}, Vop(3), 0},
        {"no VOP header", {gov}, gov, 0},
        {"in-band VOL and GOV before an I-VOP",
         {Cat({kConfig, gov, Vop(0)})},
         Cat({kConfig, kConfig, gov, Vop(0)}),
         1},
        // A later packet's bytes never change the kind.
        {"I over three packets", {Vop(0), Vop(1), tail}, Cat({kConfig, Vop(0), Vop(1), tail}), 1},
        {"P then a packet that looks like an I-VOP", {Vop(1), Vop(0)}, Cat({Vop(1), Vop(0)}), 2},
        // The start code needs a byte after it.
        {"start code in the last four bytes",
         {{0x11, 0x00, 0x00, 0x01, 0xB6}},
         {0x11, 0x00, 0x00, 0x01, 0xB6},
         0},
        {"start code with one byte after it",
         {{0x11, 0x00, 0x00, 0x01, 0xB6, 0x00}},
         Cat({kConfig, {0x11, 0x00, 0x00, 0x01, 0xB6, 0x00}}),
         1},
        {"short frames are delivered", {{0x42}}, {0x42}, 0},
        // The kind comes from the frame's first VOP header, in whichever packet.
        {"configuration in a packet of its own before the I-VOP",
         {kConfig, Vop(0)},
         Cat({kConfig, kConfig, Vop(0)}),
         1},
        {"GOV alone, then a P-VOP", {gov, Vop(1)}, Cat({gov, Vop(1)}), 2},
        {"VOP start code across two packets",
         {Cat({gov, {0x00, 0x00}}), Cat({{0x01, 0xB6, 0x12}, tail})},
         Cat({kConfig, gov, {0x00, 0x00, 0x01, 0xB6, 0x12}, tail}),
         1},
        {"VOP header byte in the next packet",
         {Cat({gov, {0x00, 0x00, 0x01, 0xB6}}), {0x52, 0x01}},
         Cat({gov, {0x00, 0x00, 0x01, 0xB6, 0x52, 0x01}}),
         2},
        {"one byte a packet",
         {{0x00}, {0x00}, {0x01}, {0xB6}, {0x92}},
         {0x00, 0x00, 0x01, 0xB6, 0x92},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        // Each case uses a fresh Feeder, so drop state from one case can't reach the next.
        auto frame = f.Feed(c.payloads);
        EXPECT_EQ(frame.kind, c.kind);
        EXPECT_EQ(frame.bytes, c.expected);
    }
}

TEST(Mpeg4Depacketizer, AfterAGapOnlyAnIVopResumes) {
    Feeder f;
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view text) { traces.emplace_back(text); });
    // The trace hook records exactly one line for the whole test, carrying the gap count passed to
    // OnSequenceGap.
    EXPECT_EQ(f.Feed({Vop(1)}).kind, 2u);
    f.depacketizer.OnSequenceGap(77);
    // After the gap, P, B and S frames all give no kind until an I-VOP arrives; that I-VOP gets
    // kConfig in front, and P frames are delivered again after it.
    EXPECT_EQ(f.Feed({Vop(1)}).kind, std::nullopt);
    EXPECT_EQ(f.Feed({Vop(2)}).kind, std::nullopt);
    EXPECT_EQ(f.Feed({Vop(3)}).kind, std::nullopt);
    auto key = f.Feed({Vop(0)});
    EXPECT_EQ(key.kind, 1u);
    EXPECT_EQ(key.bytes, Cat({kConfig, Vop(0)}));
    EXPECT_EQ(f.Feed({Vop(1)}).kind, 2u);
    EXPECT_EQ(traces, std::vector<std::string>{"MPEG4 : Sequence Drop = 77\r\n"});
}

TEST(Mpeg4Depacketizer, GapInsideAnIVopDropsItAndWhatFollows) {
    Feeder f;
    test::Frame frame;
    {
        // The frame is built by hand so that the gap falls between two packets of one I-VOP;
        // FinishFrame then gives no kind, and the following P-VOP is dropped as well.
        FrameWriter writer(f.buffer.data(), f.buffer.size(), kVideoFrameLimit);
        auto pool = rtp::PacketPool::Create();
        f.depacketizer.BeginFrame();
        for (int i = 0; i < 2; ++i) {
            Bytes payload = i == 0 ? Vop(0) : Bytes(100, 0x11);
            rtp::PacketBuffer data = pool->Acquire(payload.size());
            std::copy(payload.begin(), payload.end(), data.Data());
            rtp::RtpHeader header;
            header.payloadLength = payload.size();
            rtp::RtpPacket packet(std::move(data), header, 0, 0);
            if (i == 1) {
                f.depacketizer.OnSequenceGap(9);
            }
            f.depacketizer.AddPacket(packet, writer);
        }
        EXPECT_EQ(f.depacketizer.FinishFrame(writer), std::nullopt);
    }
    EXPECT_EQ(f.Feed({Vop(1)}).kind, std::nullopt);
    EXPECT_EQ(f.Feed({Vop(0)}).kind, 1u);
}

// Feeds one frame's payloads with a sequence gap before the payload at gapBefore.
std::optional<uint32_t> FeedWithGap(Feeder& f, const std::vector<Bytes>& payloads,
                                    size_t gapBefore) {
    // The gap count passed to OnSequenceGap is simply the index of the payload it precedes.
    FrameWriter writer(f.buffer.data(), f.buffer.size(), kVideoFrameLimit);
    auto pool = rtp::PacketPool::Create();
    f.depacketizer.BeginFrame();
    for (size_t i = 0; i < payloads.size(); ++i) {
        rtp::PacketBuffer data = pool->Acquire(payloads[i].size());
        std::copy(payloads[i].begin(), payloads[i].end(), data.Data());
        rtp::RtpHeader header;
        header.payloadLength = payloads[i].size();
        rtp::RtpPacket packet(std::move(data), header, 0, 0);
        if (i == gapBefore) {
            f.depacketizer.OnSequenceGap(static_cast<uint16_t>(i));
        }
        f.depacketizer.AddPacket(packet, writer);
    }
    return f.depacketizer.FinishFrame(writer);
}

TEST(Mpeg4Depacketizer, LateIVopHeaderResumesOnlyAfterAGapBeforeTheFrame) {
    Feeder f;
    f.depacketizer.OnSequenceGap(1);
    // Only an I-VOP whose frame has no gap after its first packet ends the dropping.
    EXPECT_EQ(f.Feed({Vop(1)}).kind, std::nullopt);
    // A packet lost between the configuration and the VOP: still dropping.
    EXPECT_EQ(FeedWithGap(f, {kConfig, Vop(0)}, 1), std::nullopt);
    EXPECT_EQ(f.Feed({Vop(1)}).kind, std::nullopt);
    // Lost before the frame's first packet: the I-VOP stands on its own.
    EXPECT_EQ(FeedWithGap(f, {kConfig, Vop(0)}, 0), 1u);
    EXPECT_EQ(f.Feed({Vop(1)}).kind, 2u);
}

TEST(Mpeg4Depacketizer, LateIVopGetsItsConfigInFrontWithinTheLimit) {
    Feeder f;
    const std::vector<Bytes> payloads = {Bytes(30, 0x11), Vop(0, 100)};
    // The buffer holds exactly kConfig plus both payloads. The configuration still goes in front
    // of the 30 leading bytes although the VOP header is only in the second packet. With one byte
    // less, the frame is dropped, and the next P-VOP is dropped with it.
    f.buffer.assign(kConfig.size() + 30 + Vop(0, 100).size(), 0);
    auto fits = f.Feed(payloads);
    EXPECT_EQ(fits.kind, 1u);
    EXPECT_EQ(fits.bytes, Cat({kConfig, payloads[0], payloads[1]}));
    f.buffer.resize(f.buffer.size() - 1);
    EXPECT_EQ(f.Feed(payloads).kind, std::nullopt);
    EXPECT_EQ(f.Feed({Vop(1)}).kind, std::nullopt);
}

TEST(Mpeg4Depacketizer, FrameReachingTheLimitIsDroppedUntilTheNextIVop) {
    Feeder f;
    f.buffer.assign(kVideoFrameLimit + 1, 0);
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view text) { traces.emplace_back(text); });
    // Packets of 60,000 bytes; exactly the limit is delivered, one byte more is not, and
    // neither is the next P-VOP.
    auto frameOf = [](size_t total) {
        std::vector<Bytes> payloads = {Vop(0)};
        // With the limit of 1048576 that the trace names, 19 bytes of kConfig and a 45-byte Vop(0)
        // leave 1048512 bytes: 17 packets of 60000 and a last one of 28512.
        size_t left = total - kConfig.size() - Vop(0).size();
        for (; left > 0; left -= std::min<size_t>(left, 60000)) {
            payloads.emplace_back(std::min<size_t>(left, 60000), 0x33);
        }
        return payloads;
    };
    auto full = f.Feed(frameOf(kVideoFrameLimit));
    EXPECT_EQ(full.kind, 1u);
    EXPECT_EQ(full.bytes.size(), kVideoFrameLimit);
    auto payloads = frameOf(kVideoFrameLimit + 1);
    payloads.push_back(Bytes(10, 0x44));
    auto over = f.Feed(payloads);
    EXPECT_EQ(over.kind, std::nullopt);
    // The bytes delivered stop before the packet that would cross the limit, which is the last
    // packet from frameOf. The 10-byte packet after it is not written either.
    EXPECT_EQ(over.bytes.size(), kVideoFrameLimit + 1 - payloads[payloads.size() - 2].size());
    EXPECT_EQ(f.Feed({Vop(1)}).kind, std::nullopt);
    EXPECT_EQ(f.Feed({Vop(0)}).kind, 1u);
    EXPECT_EQ(traces, std::vector<std::string>{"MPEG4 : Max Size = 1048576\r\n"});
}

TEST(Mpeg4Depacketizer, ConfigLongerThanItsStoreIsRefused) {
    Mpeg4Depacketizer d;
    // A 256-byte configuration is kept; a 257-byte one is refused, and Config is then empty rather
    // than holding the earlier 256 bytes.
    d.SetConfig(Bytes(256, 0x01));
    EXPECT_EQ(d.Config().size(), 256u);
    d.SetConfig(Bytes(257, 0x01));
    EXPECT_TRUE(d.Config().empty());
}

TEST(Mpeg4Depacketizer, MalformedPayloadsStayInBounds) {
    // Each payload has a truncated or misplaced start code. Every non-empty payload comes out
    // unchanged with kind 0 and no configuration, the empty payload gives no kind, and boundKept
    // must stay true for all of them.
    const std::vector<Bytes> odd = {
        {},
        {0x00},
        {0x00, 0x00},
        {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x01, 0xB6},
        {0x00, 0x01, 0xB6, 0x00},
        {0x01, 0xB6, 0x00, 0x00, 0x01},
        Bytes(3, 0x01),
    };
    for (const Bytes& payload : odd) {
        Feeder f;
        auto frame = f.Feed({payload});  // ASan: no read past the payload
        EXPECT_EQ(frame.kind, payload.empty() ? std::nullopt : std::optional<uint32_t>(0u));
        EXPECT_EQ(frame.bytes, payload);
        EXPECT_TRUE(frame.boundKept);
    }
}

TEST(Mpeg4Depacketizer, DescribedMediumPutsItsConfigBeforeIVops) {
    SdpMedium sdp;
    sdp.mediumName = "video";
    sdp.codecName = "MP4V-ES";
    sdp.payloadType = 96;
    sdp.clockRate = 90000;
    // The hex text gives kConfig's bytes, so the delivered I-VOP is expected to start with
    // kConfig.
    sdp.fmtp.config = "000001b001000001b50900000120008440068c";
    test::VideoMedium m(sdp);
    // The I-VOP spans two packets with timestamp 3000 and the marker on the second packet, while
    // the P-VOP at 6000 is a frame of its own. WaitFor(2) waits for both frames before the
    // delivered list is read under the medium's mutex.
    m.Send(Vop(0, 700), 3000, false, 96);
    m.Send(Bytes(500, 0x77), 3000, true, 96);
    m.Send(Vop(1), 6000, true, 96);
    ASSERT_TRUE(m.WaitFor(2));
    std::lock_guard lock(m.mutex);
    EXPECT_EQ(m.delivered[0].fourcc, kFourCCMpg4);
    EXPECT_EQ(m.delivered[0].kind, 1u);
    EXPECT_EQ(m.delivered[0].timestamp, 3000u);
    EXPECT_EQ(m.delivered[0].bytes, Cat({kConfig, Vop(0, 700), Bytes(500, 0x77)}));
    EXPECT_EQ(m.delivered[1].kind, 2u);
    EXPECT_EQ(m.delivered[1].bytes, Vop(1));
}

}  // namespace
}  // namespace streaming

/*
 * Runs CMediaSubSession end to end. Each Fixture starts RTP on a fake transmitter sharing a
 * FakeLink, and tests inject raw RTP packets into that link. Frames come back through a C-style
 * callback that copies each StreamFrameInfo and its bytes out of the fixture buffer for the
 * medium's kind. As the tests read it, word[0] is the FourCC, word[1] the RTP timestamp, word[2]
 * the byte count and word[3] a codec-dependent value. Some tests use the poll thread and wait with
 * timeouts; others pass pollThread false and call Poll(0) themselves, so each round is exact.
 */
#include "streaming/media/media_subsession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "streaming/media/fourcc.h"
#include "streaming/media/tests/g726_test_packing.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/tests/fake_transmitter.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;

// The callback's thread and the test thread share this, so every read or write of frames and bytes
// holds mutex. buffer points at the fixture buffer for the medium's kind.
struct Delivered {
    std::mutex mutex;
    std::vector<StreamFrameInfo> frames;
    std::vector<Bytes> bytes;
    const uint8_t* buffer = nullptr;
    size_t Count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

// Copies word[2] bytes at once. Every frame of a medium lands in the same fixture buffer, so a
// later frame cannot change what a test checks.
void OnFrame(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    auto* d = static_cast<Delivered*>(user);
    std::lock_guard lock(d->mutex);
    d->frames.push_back(*info);
    d->bytes.emplace_back(d->buffer, d->buffer + info->word[2]);
}

SdpMedium Medium(const char* medium, const char* codec, uint8_t pt, uint32_t clock) {
    SdpMedium sdp;
    sdp.mediumName = medium;
    sdp.codecName = codec;
    sdp.payloadType = pt;
    sdp.clockRate = clock;
    return sdp;
}

// A 12-byte fixed RTP header with SSRC 0x1234, then the payload. The default type 96 is the
// dynamic type the video tests use.
Bytes RtpPacket(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload, uint8_t pt = 96) {
    Bytes packet(12 + payload.size());
    rtp::WriteRtpHeader(packet.data(), pt, marker, seq, ts, 0x1234);
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

// A NAL unit of the given size: the header byte, then filler.
Bytes Slice(uint8_t header, size_t size) {
    Bytes nal(size, 0x33);
    nal[0] = header;
    return nal;
}

// Checks every 5 ms for up to ms milliseconds, 10 s by default. The last check decides the result,
// so a condition met on the final sleep still counts.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    for (int i = 0; i < ms / 5 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

struct Fixture {
    Delivered delivered;
    // One buffer per medium kind: 1 MiB for video and metadata, 32000 bytes for audio.
    Bytes video = Bytes(1 << 20), audio = Bytes(32000), metadata = Bytes(1 << 20);
    std::shared_ptr<rtp::FakeLink> link = std::make_shared<rtp::FakeLink>();
    std::unique_ptr<CMediaSubSession> medium;

    // withCallback false starts the medium with no callback. pollThread false leaves polling to
    // the test. queue passes receive-queue bounds through to RTP.
    Fixture(SdpMedium sdp, uint32_t mode, bool withCallback = true, bool pollThread = true,
            const rtp::QueueBounds& queue = {}) {
        medium = std::make_unique<CMediaSubSession>(std::move(sdp));
        MediaContext context;
        context.mode = mode;
        context.video = {video.data(), video.size()};
        context.audio = {audio.data(), audio.size()};
        context.metadata = {metadata.data(), metadata.size()};
        if (withCallback) {
            context.callback.user = &delivered;
            context.callback.fn1 = &OnFrame;
        }
        // Video and audio have their own buffers; every other medium name uses the metadata
        // buffer.
        delivered.buffer = medium->Sdp().mediumName == "video"   ? video.data()
                           : medium->Sdp().mediumName == "audio" ? audio.data()
                                                                 : metadata.data();
        context.rtpParams.pollWaitCapMs = 20;
        // The frame window alone: however slow the machine, no hold runs out here.
        context.rtpParams.reorderHoldMs = 600000;
        context.rtpParams.usePollThread = pollThread;
        context.rtpParams.queue = queue;
        // The transmitter shares link with the fixture, so packets injected into the link reach
        // this session.
        EXPECT_EQ(medium->StartRtp(context, std::make_unique<rtp::FakeTransmitter>(link)), 0);
    }
    void Inject(const Bytes& packet) { link->Inject(packet, false); }
};

// UDP and TCP need 15 marker packets before the first frame goes; interleaved and tunnelled
// transports need 1. Over UDP, 14 frames at 3000 to 42000 wait, and the 15th at 45000 releases the
// one at 3000.
TEST(MediaSubSession, VideoThresholdDependsOnTransport) {
    struct Case {
        uint32_t mode;
        int markersBeforeFirstFrame;
    };
    for (const Case c : {Case{TRANSPORT_UDP, 15}, Case{TRANSPORT_TCP, 15},
                         Case{TRANSPORT_INTERLEAVED, 1}, Case{TRANSPORT_HTTP_TUNNEL, 1}}) {
        SCOPED_TRACE(c.mode);
        Fixture f(Medium("video", "H264", 96, 90000), c.mode);
        uint16_t seq = 1;
        for (int i = 1; i < c.markersBeforeFirstFrame; ++i) {
            f.Inject(RtpPacket(seq++, 3000 * i, true, Slice(0x41, 100)));
        }
        // The wait gives the poll thread time to deliver, if it wrongly would, before the
        // threshold packet arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(f.delivered.Count(), 0u);
        f.Inject(RtpPacket(seq++, 3000 * c.markersBeforeFirstFrame, true, Slice(0x41, 100)));
        ASSERT_TRUE(WaitUntil([&] { return f.delivered.Count() >= 1; }));
        EXPECT_EQ(f.medium->FrameThreshold(), static_cast<uint32_t>(c.markersBeforeFirstFrame));
        std::lock_guard lock(f.delivered.mutex);
        EXPECT_EQ(f.delivered.frames[0].word[0], kFourCCH264);
        EXPECT_EQ(f.delivered.frames[0].word[1], 3000u);  // the oldest frame first
        EXPECT_EQ(f.delivered.frames[0].word[3], 2u);     // no parameter sets known
    }
}

// Each 160-byte packet is a frame of its own, delivered without a marker. word[3] carries the
// clock rate in its upper 16 bits: 8000 << 16.
TEST(MediaSubSession, AudioFramesCarryRateAndParameter) {
    Fixture f(Medium("audio", "PCMA", 8, 8000), TRANSPORT_UDP);
    for (uint16_t i = 0; i < 3; ++i) {
        f.Inject(RtpPacket(100 + i, 160 * i, false, Bytes(160, static_cast<uint8_t>(i)), 8));
    }
    ASSERT_TRUE(WaitUntil([&] { return f.delivered.Count() == 3; }));
    std::lock_guard lock(f.delivered.mutex);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.delivered.frames[i].word[0], kFourCCG711);
        EXPECT_EQ(f.delivered.frames[i].word[1], 160 * i);
        EXPECT_EQ(f.delivered.frames[i].word[2], 160u);
        EXPECT_EQ(f.delivered.frames[i].word[3], 8000u << 16);
        EXPECT_EQ(f.delivered.bytes[i], Bytes(160, static_cast<uint8_t>(i)));
    }
}

// The hosts decode G.726 in the plain packing only: AAL2 frames arrive in it, with their rate.
TEST(MediaSubSession, G726ArrivesInThePlainPackingWithItsRate) {
    struct Case {
        const char* codec;
        int bits;
        bool aal2;
    };
    const Case cases[] = {{"AAL2-G726-16", 2, true}, {"AAL2-G726-24", 3, true},
                          {"AAL2-G726-32", 4, true}, {"AAL2-G726-40", 5, true},
                          {"G726-24", 3, false},     {"G726-32", 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        // Each codec's frames are delivered in the plain packing, whichever packing they arrive
        // in.
        Fixture f(Medium("audio", c.codec, 97, 8000), TRANSPORT_INTERLEAVED);
        // 163 code words: a partial last octet at 3 and 5 bits.
        std::vector<int> codes;
        for (int i = 0; i < 163; ++i) {
            // The code values cycle through every value the width allows.
            codes.push_back((i * 5 + 1) % (1 << c.bits));
        }
        f.Inject(RtpPacket(1, 0, false, test::PackG726(codes, c.bits, c.aal2), 97));
        ASSERT_TRUE(WaitUntil([&] { return f.delivered.Count() == 1; }));
        std::lock_guard lock(f.delivered.mutex);
        EXPECT_EQ(f.delivered.frames[0].word[0], kFourCCG726);
        // The low half of word[3] is the bit rate in kbit/s: bits × 8000 samples per second. For
        // example, 5 bits gives 40.
        EXPECT_EQ(f.delivered.frames[0].word[3], 8000u << 16 | static_cast<uint32_t>(c.bits * 8));
        EXPECT_EQ(f.delivered.bytes[0], test::PackG726(codes, c.bits, false));
    }
}

// A payload the full 32000 bytes of the audio buffer is dropped. One byte less is delivered, and
// is the only frame.
TEST(MediaSubSession, OversizeAudioIsDroppedAndTheNextDelivered) {
    Fixture f(Medium("audio", "PCMU", 0, 8000), TRANSPORT_INTERLEAVED);
    f.Inject(RtpPacket(1, 0, false, Bytes(32000, 1), 0));
    f.Inject(RtpPacket(2, 160, false, Bytes(31999, 2), 0));
    ASSERT_TRUE(WaitUntil([&] { return f.delivered.Count() == 1; }));
    std::lock_guard lock(f.delivered.mutex);
    EXPECT_EQ(f.delivered.frames[0].word[2], 31999u);
}

// Payloads are joined up to the marker packet, and the frame carries that packet's timestamp.
TEST(MediaSubSession, MetadataUpToTheMarker) {
    Fixture f(Medium("application", "VND.ONVIF.METADATA", 107, 90000), TRANSPORT_INTERLEAVED);
    f.Inject(RtpPacket(1, 10, false, Bytes{'<', 'a'}, 107));
    f.Inject(RtpPacket(2, 20, true, Bytes{'/', '>'}, 107));
    ASSERT_TRUE(WaitUntil([&] { return f.delivered.Count() == 1; }));
    std::lock_guard lock(f.delivered.mutex);
    EXPECT_EQ(f.delivered.frames[0].word[0], kFourCCMeta);
    EXPECT_EQ(f.delivered.frames[0].word[1], 20u);
    EXPECT_EQ(f.delivered.frames[0].word[3], 0u);
    EXPECT_EQ(f.delivered.bytes[0], (Bytes{'<', 'a', '/', '>'}));
}

TEST(MediaSubSession, UntaggedOrUncalledMediaStillConsumePackets) {
    {
        // L16 gets no FourCC, so nothing is delivered, yet the receive queue must still empty.
        Fixture f(Medium("audio", "L16", 11, 44100), TRANSPORT_INTERLEAVED);  // no tag: drained
        for (uint16_t i = 0; i < 5; ++i) {
            f.Inject(RtpPacket(i + 1, 0, false, Bytes(100, 0), 11));
        }
        ASSERT_TRUE(WaitUntil([&] {
            // The data-access lock is held while asking whether any source still has data.
            auto lock = f.medium->Rtp()->BeginDataAccess();
            return !f.medium->Rtp()->GotoFirstSourceWithData();
        }));
        EXPECT_EQ(f.medium->FourCC(), 0u);
        EXPECT_EQ(f.delivered.Count(), 0u);
    }
    {
        // No callback: the packets must still be taken off the queue.
        Fixture f(Medium("audio", "PCMU", 0, 8000), TRANSPORT_INTERLEAVED, false);
        for (uint16_t i = 0; i < 5; ++i) {
            f.Inject(RtpPacket(i + 1, 0, false, Bytes(100, 0), 0));
        }
        EXPECT_TRUE(WaitUntil([&] {
            auto lock = f.medium->Rtp()->BeginDataAccess();
            return !f.medium->Rtp()->GotoFirstSourceWithData();
        }));
    }
}

TEST(MediaSubSession, CodecHeadersFromTheDescription) {
    SdpMedium h264 = Medium("video", "H264", 96, 90000);
    // Two parameter sets in the description: the codec header starts with a start code and an SPS
    // byte.
    h264.fmtp.spropParameterSets = "Z0LAFdoFB+wFqDAwNSgAAAMACAAAAwGUeLF1,aM48gA==";
    Fixture two(h264, TRANSPORT_INTERLEAVED);
    two.Inject(RtpPacket(1, 0, true, Slice(0x41, 100)));
    ASSERT_TRUE(WaitUntil([&] { return two.delivered.Count() == 1; }));
    Bytes header = two.medium->CodecHeader();
    ASSERT_GT(header.size(), 8u);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 5), (Bytes{0, 0, 0, 1, 0x67}));

    // With three sets, the codec header comes out empty.
    h264.fmtp.spropParameterSets = "Z0LAFdoFB+wFqDAwNSgAAAMACAAAAwGUeLF1,aM48gA==,aM48gA==";
    Fixture three(h264, TRANSPORT_INTERLEAVED);
    three.Inject(RtpPacket(1, 0, true, Slice(0x41, 100)));
    ASSERT_TRUE(WaitUntil([&] { return three.delivered.Count() == 1; }));
    EXPECT_TRUE(three.medium->CodecHeader().empty());

    SdpMedium mp4v = Medium("video", "MP4V-ES", 96, 90000);
    // The hex config becomes the header bytes as they are.
    mp4v.fmtp.config = "000001b001";
    Fixture config(mp4v, TRANSPORT_INTERLEAVED);
    config.Inject(RtpPacket(1, 0, true, Bytes(10, 0)));
    ASSERT_TRUE(WaitUntil([&] { return config.medium->FourCC() == kFourCCMpg4; }));
    EXPECT_EQ(config.medium->CodecHeader(), (Bytes{0, 0, 1, 0xB0, 0x01}));

    mp4v.fmtp.config = "000001b";  // odd: no header rather than a wrong one
    Fixture odd(mp4v, TRANSPORT_INTERLEAVED);
    odd.Inject(RtpPacket(1, 0, true, Bytes(10, 0)));
    ASSERT_TRUE(WaitUntil([&] { return odd.medium->FourCC() == kFourCCMpg4; }));
    EXPECT_TRUE(odd.medium->CodecHeader().empty());
}

TEST(MediaSubSession, NoFrameAfterStop) {
    Fixture f(Medium("audio", "PCMU", 0, 8000), TRANSPORT_INTERLEAVED);
    // Stopped before any packet arrives, so an injected packet must give no frame.
    f.medium->StopRtp();
    f.Inject(RtpPacket(1, 0, false, Bytes(100, 0), 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.delivered.Count(), 0u);
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

// A packet without a marker is held through several poll rounds. The document goes out only when
// the marker packet with the same timestamp arrives.
TEST(MediaSubSession, MetadataDocumentWaitsForItsLastPacket) {
    Fixture f(Medium("application", "VND.ONVIF.METADATA", 107, 90000), TRANSPORT_INTERLEAVED);
    f.Inject(RtpPacket(1, 10, false, Bytes{'<', 'a'}, 107));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // several poll rounds
    EXPECT_EQ(f.delivered.Count(), 0u) << "half a document was delivered";
    f.Inject(RtpPacket(2, 10, true, Bytes{'/', '>'}, 107));
    ASSERT_TRUE(WaitUntil([&] { return f.delivered.Count() == 1; }));
    std::lock_guard lock(f.delivered.mutex);
    EXPECT_EQ(f.delivered.bytes[0], (Bytes{'<', 'a', '/', '>'}));
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

// Packets come in bursts: one round must hand over every frame that is ready, or a backlog
// builds that never drains. Over UDP the full window hands on the first, and those in order
// behind it follow.
TEST(MediaSubSession, OneRoundDeliversEveryReadyFrame) {
    struct Case {
        uint32_t mode;
        int burst;
        size_t delivered;
    };
    // The UDP burst of 20 is above the 15-frame threshold, so one round hands over all 20.
    for (const Case c : {Case{TRANSPORT_INTERLEAVED, 8, 8}, Case{TRANSPORT_HTTP_TUNNEL, 3, 3},
                         Case{TRANSPORT_UDP, 20, 20}}) {
        SCOPED_TRACE(c.mode);
        // No poll thread, so the single Poll(0) below is the only round.
        Fixture f(Medium("video", "H264", 96, 90000), c.mode, true, false);
        for (int i = 0; i < c.burst; ++i) {
            f.Inject(RtpPacket(static_cast<uint16_t>(1 + i), 3000u * i, true, Slice(0x41, 200)));
        }
        ASSERT_EQ(f.medium->Rtp()->Poll(0), 0);
        EXPECT_EQ(f.delivered.Count(), c.delivered);
        std::lock_guard lock(f.delivered.mutex);
        for (size_t i = 0; i < f.delivered.frames.size(); ++i) {
            EXPECT_EQ(f.delivered.frames[i].word[1], 3000u * i);  // in order, none skipped
        }
    }
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

// Reception in the steady state allocates nothing: packet buffers go back to the session's
// pool once their frame is delivered, and the pool hands them out again.
TEST(MediaSubSession, SteadyReceptionAllocatesNoPacketBuffers) {
    for (uint32_t mode : {TRANSPORT_INTERLEAVED, TRANSPORT_UDP}) {
        SCOPED_TRACE(mode);
        Fixture f(Medium("video", "H264", 96, 90000), mode, true, false);
        uint16_t sequence = 1;
        size_t warm = 0;
        // Each frame is a start fragment, a middle packet and an end fragment, polled once.
        // Allocations counted at frame 100 must not grow over the remaining 500 frames.
        for (uint32_t frame = 0; frame < 600; ++frame) {
            const uint32_t timestamp = 3000 * frame;
            f.Inject(RtpPacket(sequence++, timestamp, false, Bytes{0x7C, 0x81, 0x11, 0x22}));
            f.Inject(RtpPacket(sequence++, timestamp, false, Bytes(1200, 0x7C)));
            f.Inject(RtpPacket(sequence++, timestamp, true, Bytes{0x7C, 0x41, 0x33, 0x44}));
            ASSERT_EQ(f.medium->Rtp()->Poll(0), 0);
            if (frame == 100) {
                warm = f.link->PoolAllocations();
                EXPECT_GT(warm, 0u);
            }
        }
        EXPECT_EQ(f.link->PoolAllocations(), warm);
        // Over 500 frames delivered: the UDP threshold may still hold the newest back.
        EXPECT_GT(f.delivered.Count(), 500u);
    }
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

// A camera that sends one timestamp without ever ending its frame: the medium holds no more than
// its bounds allow, lets the flood's frame go whole, and plays on from the next key frame, whether
// a frame that depends on what went comes first (never shown) or the key frame itself.
TEST(MediaSubSession, FloodOfOneUnendedFrameIsBoundedAndTheStreamPlaysOn) {
    // 256 KiB, well under the default queue budget.
    constexpr size_t kShortBudget = 256 << 10;
    constexpr size_t kPayload = 1400;  // 1,412 bytes a packet: a 2 KiB buffer
    struct Case {
        const char* name;
        uint32_t mode;
        size_t budget;
        size_t floodBytes;
        size_t heldAtMost;
    };
    // With a short budget, the high-water mark stays within that budget. With the default budget
    // and a flood of twice the frame limit, it stays within twice the frame limit.
    const Case cases[] = {
        {"interleaved, past a short budget", TRANSPORT_INTERLEAVED, kShortBudget, 3 * kShortBudget,
         kShortBudget},
        {"UDP, past a short budget", TRANSPORT_UDP, kShortBudget, 3 * kShortBudget, kShortBudget},
        {"interleaved, past the frame limit", TRANSPORT_INTERLEAVED, rtp::kDefaultQueueBudget,
         2 * kVideoFrameLimit, 2 * kVideoFrameLimit},
        {"UDP, past the frame limit", TRANSPORT_UDP, rtp::kDefaultQueueBudget, 2 * kVideoFrameLimit,
         2 * kVideoFrameLimit},
    };
    const Bytes sps = {0x67, 0x42, 0xC0, 0x15, 0xDA, 0x05, 0x07, 0xEC, 0x05, 0xA8};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    constexpr uint32_t kFloodStamp = 777777;
    for (const Case& c : cases) {
        // When true, a predicted frame that depends on the lost one comes between the flood and
        // the key frame, and it must not be shown.
        for (const bool predictedFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (predictedFirst ? ", a P frame first" : ""));
            rtp::QueueBounds queue;
            queue.budgetBytes = c.budget;
            Fixture f(Medium("video", "H264", 96, 90000), c.mode, true, false, queue);
            uint16_t sequence = 1;
            uint32_t timestamp = 0;
            // Each packet in a round of its own, as a camera's come.
            auto send = [&](uint32_t stamp, bool marker, const Bytes& payload) {
                f.Inject(RtpPacket(sequence++, stamp, marker, payload));
                return f.medium->Rtp()->Poll(0) == 0;
            };
            // SPS, then PPS, then an IDR slice, all at one timestamp, with the marker on the
            // slice.
            auto key = [&] {
                timestamp += 3000;
                return send(timestamp, false, sps) && send(timestamp, false, pps) &&
                       send(timestamp, true, Slice(0x65, 600));
            };
            auto predicted = [&] {
                timestamp += 3000;
                return send(timestamp, true, Slice(0x41, 300));
            };
            // Fills the threshold, so the flood meets a medium already delivering.
            ASSERT_TRUE(key() && predicted() && predicted());
            // A slice in fragments that never end, all of one timestamp.
            Bytes fragment(kPayload, 0x5C);
            fragment[0] = 0x7C;
            fragment[1] = 0x81;
            // The flood takes ceil(floodBytes / 1400) packets: 3 × 256 KiB = 786432 bytes gives
            // 562.
            for (size_t sent = 0; sent < c.floodBytes; sent += kPayload) {
                ASSERT_TRUE(send(kFloodStamp, false, fragment));
                // Only the first fragment has the start bit set, and no fragment has the end bit.
                fragment[1] = 0x01;
            }
            uint32_t lost = 0;
            if (predictedFirst) {
                ASSERT_TRUE(predicted());
                // The predicted frame's timestamp, checked below never to be delivered.
                lost = timestamp;
            }
            ASSERT_TRUE(key());
            const uint32_t resumed = timestamp;
            for (int i = 0; i < 30; ++i) {
                ASSERT_TRUE(predicted());
            }
            // The peak number of bytes the receive queue held during the run.
            EXPECT_LE(f.medium->Rtp()->QueueHighWater(), c.heldAtMost);
            std::lock_guard lock(f.delivered.mutex);
            std::vector<uint32_t> after;
            for (const StreamFrameInfo& frame : f.delivered.frames) {
                EXPECT_NE(frame.word[1], kFloodStamp) << "the flood's frame was delivered";
                EXPECT_NE(frame.word[1], lost) << "a frame that depends on a lost one was shown";
                if (frame.word[1] >= resumed) {
                    after.push_back(frame.word[1]);
                }
            }
            // From the key frame on, every frame: those in order are held back in no transport.
            EXPECT_EQ(after.size(), 31u);
            // The key frame and the 30 predicted frames after it are each 3000 apart.
            for (size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(after[i], resumed + 3000 * i);
            }
        }
    }
}

}  // namespace
}  // namespace streaming

// Video frames end where their RTP timestamp does, whichever packets carry the marker: whole
// media driven round by round (no poll thread), so each case says what is delivered when.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "streaming/media/media_subsession.h"
#include "streaming/media/tests/depacketizer_test_support.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/tests/fake_transmitter.h"

namespace streaming {
namespace {

using test::Arrival;
using test::Bytes;
using test::Cat;
using test::Vop;
const Bytes& kVol = test::kMpeg4Vol;

struct Delivered {
    uint32_t timestamp;
    uint32_t kind;
    Bytes bytes;
    bool operator==(const Delivered&) const = default;
};

// One medium over an interleaved fake link (threshold 1), stepped one poll round at a time.
class SteppedMedium {
public:
    explicit SteppedMedium(const char* codec, uint8_t payloadType) {
        SdpMedium sdp;
        sdp.mediumName = "video";
        sdp.codecName = codec;
        sdp.payloadType = payloadType;
        sdp.clockRate = 90000;
        m_payloadType = payloadType;
        m_medium = std::make_unique<CMediaSubSession>(std::move(sdp));
        MediaContext context;
        context.mode = TRANSPORT_INTERLEAVED;
        context.video = {m_buffer.data(), m_buffer.size()};
        context.callback.user = this;
        context.callback.fn1 = &SteppedMedium::OnFrame;
        context.rtpParams.usePollThread = false;
        EXPECT_EQ(m_medium->StartRtp(context, std::make_unique<rtp::FakeTransmitter>(m_link)), 0);
    }
    ~SteppedMedium() { m_medium->StopRtp(); }

    void Send(uint16_t sequence, uint32_t timestamp, bool marker, const Bytes& payload) {
        Bytes packet(12 + payload.size());
        rtp::WriteRtpHeader(packet.data(), m_payloadType, marker, sequence, timestamp, 0x5EED);
        std::copy(payload.begin(), payload.end(), packet.begin() + 12);
        m_link->Inject(packet, false);
    }
    // One round: everything sent so far is received and every frame then complete is taken
    // (more steps than the round's own, whether a step takes one frame or all).
    std::vector<Delivered> Round() {
        m_medium->Rtp()->Poll(0);
        for (int i = 0; i < 8; ++i) {
            m_medium->PollStep();
        }
        return std::exchange(m_delivered, {});
    }

private:
    static void OnFrame(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* self = static_cast<SteppedMedium*>(user);
        self->m_delivered.push_back(
            {info->word[1], info->word[3],
             Bytes(self->m_buffer.begin(), self->m_buffer.begin() + info->word[2])});
    }

    Bytes m_buffer = Bytes(1 << 20);
    std::shared_ptr<rtp::FakeLink> m_link = std::make_shared<rtp::FakeLink>();
    std::unique_ptr<CMediaSubSession> m_medium;
    uint8_t m_payloadType = 96;
    std::vector<Delivered> m_delivered;
};

// A frame's payloads, each with its own fill so that a reordered or lost part shows.
using FramePayloads = std::vector<Bytes>;

// I-VOP (configuration in its first packet, as the server in question sends it), P-VOP, ...
std::vector<FramePayloads> Mpeg4Frames() {
    return {
        {Cat({kVol, Vop(0, 900, 0x21)}), Bytes(700, 0x22), Bytes(300, 0x23)},
        {Vop(1, 200, 0x31)},
        {Cat({kVol, Vop(0, 900, 0x41)}), Bytes(700, 0x42), Bytes(300, 0x43)},
        {Vop(1, 180, 0x51), Bytes(90, 0x52)},
    };
}

std::vector<FramePayloads> H264Frames() {
    const Bytes sps = {0x67, 0x42, 0xC0, 0x15, 0xDA, 0x05, 0x07, 0xEC, 0x05, 0xA8};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    auto fu = [](uint8_t type, bool start, bool end, size_t size, uint8_t fill) {
        Bytes payload = {0x7C, static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
        payload.resize(2 + size, fill);
        return payload;
    };
    auto single = [](size_t size, uint8_t fill) {
        Bytes nal(size, fill);
        nal[0] = 0x41;
        return nal;
    };
    return {
        {sps, pps, fu(5, true, false, 300, 0x21), fu(5, false, true, 200, 0x22)},
        {single(150, 0x31)},
        {sps, pps, fu(5, true, false, 300, 0x41), fu(5, false, true, 200, 0x42)},
        {single(120, 0x51), single(90, 0x52)},
    };
}

// RTP/JPEG (RFC 2435) fragments of type 1, Q 50, 320x240.
std::vector<FramePayloads> JpegFrames() {
    auto frame = [](std::initializer_list<std::pair<size_t, uint8_t>> parts) {
        FramePayloads payloads;
        size_t offset = 0;
        for (auto [size, fill] : parts) {
            Bytes payload = {0,
                             static_cast<uint8_t>(offset >> 16),
                             static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset),
                             1,
                             50,
                             40,
                             30};
            payload.resize(8 + size, fill);
            payloads.push_back(payload);
            offset += size;
        }
        return payloads;
    };
    return {frame({{400, 0x21}, {300, 0x22}, {200, 0x23}}), frame({{500, 0x31}}),
            frame({{400, 0x41}, {300, 0x42}, {200, 0x43}}), frame({{250, 0x51}, {250, 0x52}})};
}

enum class Marks { kLast, kFirst, kFirstAndLast, kMiddle };

// Which packets of a frame of n carry the marker.
bool Marked(Marks marks, size_t index, size_t n) {
    switch (marks) {
        case Marks::kLast:
            return index + 1 == n;
        case Marks::kFirst:
            return index == 0;
        case Marks::kFirstAndLast:
            return index == 0 || index + 1 == n;
        case Marks::kMiddle:
            return index == n / 2;
    }
    return false;
}

// Sends every frame (timestamps 3000 apart) in one round and a closing frame in a second: the
// frames delivered by then.
std::vector<Delivered> Play(const char* codec, uint8_t payloadType,
                            const std::vector<FramePayloads>& frames, Marks marks) {
    SteppedMedium m(codec, payloadType);
    uint16_t sequence = 100;
    uint32_t timestamp = 3000;
    for (const FramePayloads& frame : frames) {
        for (size_t i = 0; i < frame.size(); ++i) {
            m.Send(sequence++, timestamp, Marked(marks, i, frame.size()), frame[i]);
        }
        timestamp += 3000;
    }
    std::vector<Delivered> delivered = m.Round();
    // The frame that shows where the last one ends, for senders whose marker does not.
    m.Send(sequence++, timestamp, true, frames[1][0]);
    for (Delivered& more : m.Round()) {
        delivered.push_back(std::move(more));
    }
    delivered.resize(std::min(delivered.size(), frames.size()));
    return delivered;
}

TEST(FrameBoundary, WhereverTheMarkerIsAFrameIsItsTimestamp) {
    struct Codec {
        const char* name;
        uint8_t payloadType;
        std::vector<FramePayloads> frames;
        std::vector<uint32_t> kinds;
        Bytes prefix;  // what every frame starts with
    };
    const std::vector<Codec> codecs = {
        {"MP4V-ES", 96, Mpeg4Frames(), {1, 2, 1, 2}, {0x00, 0x00, 0x01}},
        {"H264", 96, H264Frames(), {1, 2, 1, 2}, {0x00, 0x00, 0x00, 0x01}},
        {"JPEG", 26, JpegFrames(), {1, 1, 1, 1}, {0xFF, 0xD8}},
    };
    const Bytes eoi = {0xFF, 0xD9};
    for (const Codec& codec : codecs) {
        SCOPED_TRACE(codec.name);
        // The usual sender, the marker on each frame's last packet: the reference.
        const std::vector<Delivered> reference =
            Play(codec.name, codec.payloadType, codec.frames, Marks::kLast);
        ASSERT_EQ(reference.size(), codec.frames.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes& bytes = reference[i].bytes;
            EXPECT_EQ(reference[i].timestamp, 3000 * (i + 1));
            EXPECT_EQ(reference[i].kind, codec.kinds[i]);
            ASSERT_GE(bytes.size(), codec.prefix.size() + 2);
            EXPECT_TRUE(std::equal(codec.prefix.begin(), codec.prefix.end(), bytes.begin()));
            // The frame ends with its last packet's data (and JPEG's one end-of-image marker).
            const Bytes& last = codec.frames[i].back();
            const size_t tail = codec.payloadType == 26 ? 2 : 0;
            EXPECT_EQ(bytes[bytes.size() - 1 - tail], last.back());
            if (codec.payloadType == 26) {
                EXPECT_EQ(std::search(bytes.begin(), bytes.end(), eoi.begin(), eoi.end()),
                          bytes.end() - 2);
            }
        }
        EXPECT_GT(reference[0].bytes.size(), 500u);  // the key frame is whole
        for (Marks marks : {Marks::kFirst, Marks::kFirstAndLast, Marks::kMiddle}) {
            SCOPED_TRACE(static_cast<int>(marks));
            EXPECT_EQ(Play(codec.name, codec.payloadType, codec.frames, marks), reference);
        }
    }
    // MPEG-4 exactly: the payloads joined.
    const auto frames = Mpeg4Frames();
    const auto mpeg4 = Play("MP4V-ES", 96, frames, Marks::kFirstAndLast);
    ASSERT_EQ(mpeg4.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        Bytes joined;
        for (const Bytes& payload : frames[i]) {
            joined.insert(joined.end(), payload.begin(), payload.end());
        }
        EXPECT_EQ(mpeg4[i].bytes, joined);
    }
}

// Per round: what arrives, and the timestamps of the frames delivered after it.
struct Round {
    std::vector<Arrival> arrivals;
    std::vector<uint32_t> delivered;
};

TEST(FrameBoundary, FramesAreTakenWhenTheirLastPacketIsKnown) {
    const Bytes i1 = Cat({kVol, Vop(0, 900, 0x21)}), i2(700, 0x22), i3(300, 0x23);
    const Bytes p = Vop(1, 200, 0x31);
    struct Case {
        const char* name;
        std::vector<Round> rounds;
    };
    const std::vector<Case> cases = {
        {"marker on the last packet: at once, however the packets come",
         {{{{1, 10, false, i1}, {2, 10, false, i2}}, {}},
          {{{3, 10, true, i3}}, {10}},
          {{{4, 20, true, p}}, {20}}}},
        {"marker on the first packet: when the next timestamp comes",
         {{{{1, 10, true, i1}, {2, 10, false, i2}, {3, 10, false, i3}}, {}},
          {{{4, 20, true, p}}, {10}},
          {{{5, 30, true, p}}, {20}}}},
        {"two markers, counted once",
         {{{{1, 10, true, i1}, {2, 10, false, i2}, {3, 10, true, i3}}, {}},
          {{{4, 20, false, p}}, {10}},
          {{{5, 20, true, Bytes(40, 0x32)}}, {}},
          {{{6, 30, true, p}}, {20}}}},
        {"once the sender is known, an I-VOP split over rounds waits for its end",
         {{{{1, 10, true, i1}, {2, 10, false, i2}, {3, 10, false, i3}}, {}},
          {{{4, 20, true, p}}, {10}},
          {{{5, 30, true, i1}}, {20}},
          {{{6, 30, false, i2}, {7, 30, false, i3}}, {}},
          {{{8, 40, true, p}}, {30}}}},
        {"a marked packet overtaking its frame's last",
         {{{{1, 10, false, i1}, {3, 10, true, i3}, {2, 10, false, i2}}, {10}},
          {{{4, 20, true, p}}, {20}}}},
        // Unavoidable once: nothing yet tells that the marked packet is not the last.
        {"taken at a marker that was not its last: the rest is no frame, and what depends on "
         "it waits for the next I-VOP",
         {{{{1, 50, true, i1}}, {50}},
          {{{2, 50, false, i2}, {3, 50, false, i3}, {4, 60, true, p}}, {}},
          {{{5, 70, true, i1}, {6, 70, false, i2}, {7, 70, false, i3}}, {}},
          {{{8, 80, true, p}}, {70}}}},
        // A shared stream that restarted for a client joining it: the frame just taken comes
        // again after a gap in the numbering. It is a frame of its own, not a late part.
        {"after a gap, the timestamp of the frame taken starts a frame again",
         {{{{1, 50, false, i1}, {2, 50, false, i2}, {3, 50, true, i3}}, {50}},
          {{{5, 50, false, i1}, {6, 50, false, i2}, {7, 50, true, i3}}, {}},
          {{{8, 60, true, p}}, {50}}}},
        {"a frame that lost its end is not delivered cut, nor what depends on it",
         {{{{1, 10, false, i1}, {2, 10, false, i2}}, {}},
          {{{4, 20, true, p}}, {}},
          {{{5, 30, true, i1}}, {30}},
          {{{6, 40, true, p}}, {40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteppedMedium m("MP4V-ES", 96);
        for (size_t r = 0; r < c.rounds.size(); ++r) {
            SCOPED_TRACE("round " + std::to_string(r + 1));
            for (const Arrival& a : c.rounds[r].arrivals) {
                m.Send(a.sequence, a.timestamp, a.marker, a.payload);
            }
            std::vector<uint32_t> timestamps;
            for (const Delivered& frame : m.Round()) {
                timestamps.push_back(frame.timestamp);
                if (frame.timestamp == 10 || frame.timestamp == 70) {
                    EXPECT_EQ(frame.kind, 1u);
                    EXPECT_EQ(frame.bytes, Cat({i1, i2, i3}));
                }
            }
            EXPECT_EQ(timestamps, c.rounds[r].delivered);
        }
    }
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

// A sender that stamps every frame with one timestamp (a broken encoder clock) still has its
// frames delivered, one per marker, none lost once it is recognised.
TEST(FrameBoundary, OneTimestampForEveryFrameStillDeliversEachFrame) {
    SteppedMedium medium("H264", 96);
    std::vector<Delivered> all;
    uint16_t sequence = 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (const FramePayloads& frame : H264Frames()) {
            for (size_t i = 0; i < frame.size(); ++i) {
                medium.Send(sequence++, 1000, i + 1 == frame.size(), frame[i]);
            }
            auto round = medium.Round();
            all.insert(all.end(), round.begin(), round.end());
        }
    }
    ASSERT_EQ(all.size(), 8u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].timestamp, 1000u);
    }
}

}  // namespace
}  // namespace streaming

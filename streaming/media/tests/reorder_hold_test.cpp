// Video over UDP waits for late packets a bounded time, and only when some may be late: a frame
// that follows the last one taken with nothing missing goes at once; the stream's first frame and
// one after a gap go once their hold ends or the reordering window is full, at once when the
// camera says BYE, and a server that rewinds its stream is heard as a new frame, not as the late
// part of the one before.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/time/clock.h"
#include "streaming/media/media_subsession.h"
#include "streaming/media/tests/depacketizer_test_support.h"
#include "streaming/rtp/rtcp.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/tests/fake_transmitter.h"
#include "streaming/rtp/tests/loopback_udp.h"

namespace streaming {
namespace {

using test::Arrival;
using test::Bytes;
using test::Cat;
using test::Vop;
const Bytes& kVol = test::kMpeg4Vol;

constexpr uint32_t kSsrc = 0x5EED;
constexpr int kHoldMs = 300;

// The three packets of an I-VOP and a one-packet P-VOP.
const Bytes kI1 = Cat({kVol, Vop(0, 900, 0x21)}), kI2(700, 0x22), kI3(300, 0x23);
const Bytes kP = Vop(1, 200, 0x31);

Bytes Packet(uint16_t sequence, uint32_t timestamp, bool marker, const Bytes& payload) {
    Bytes packet(12 + payload.size());
    rtp::WriteRtpHeader(packet.data(), 96, marker, sequence, timestamp, kSsrc);
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

Bytes Bye() {
    std::vector<uint8_t> compound;
    rtp::AppendReport(compound, kSsrc, nullptr, {});
    const uint8_t bye[8] = {0x81, 203, 0, 1, 0, 0, kSsrc >> 8, kSsrc & 0xFF};
    compound.insert(compound.end(), bye, bye + 8);
    return compound;
}

struct Delivered {
    uint32_t timestamp;
    uint32_t kind;
    Bytes bytes;
};

// One MPEG-4 video medium over UDP on a clock of the test's, driven round by round or by its
// own poll thread.
class UdpMedium {
public:
    // Over transmitter; null: over a link of the test's own.
    explicit UdpMedium(const platform::Clock* clock, bool pollThread = false,
                       int pollWaitCapMs = 1000, rtp::ReceiveFilterParams receive = {},
                       std::unique_ptr<rtp::Transmitter> transmitter = nullptr) {
        SdpMedium sdp;
        sdp.mediumName = "video";
        sdp.codecName = "MP4V-ES";
        sdp.payloadType = 96;
        sdp.clockRate = 90000;
        m_medium = std::make_unique<CMediaSubSession>(std::move(sdp));
        MediaContext context;
        context.mode = TRANSPORT_UDP;
        context.video = {m_buffer.data(), m_buffer.size()};
        context.callback.user = this;
        context.callback.fn1 = &UdpMedium::OnFrame;
        context.rtpParams.usePollThread = pollThread;
        context.rtpParams.pollWaitCapMs = pollWaitCapMs;
        context.rtpParams.rtcpMinIntervalMs = pollWaitCapMs;
        context.rtpParams.clock = clock;
        context.rtpParams.receive = receive;
        context.rtpParams.receive.lockSsrc = true;
        EXPECT_EQ(context.rtpParams.reorderHoldMs, kHoldMs);  // the default
        if (!transmitter) {
            transmitter = std::make_unique<rtp::FakeTransmitter>(m_link);
        }
        EXPECT_EQ(m_medium->StartRtp(context, std::move(transmitter)), 0);
    }
    ~UdpMedium() { m_medium->StopRtp(); }

    void Send(uint16_t sequence, uint32_t timestamp, bool marker, const Bytes& payload,
              std::optional<sockaddr_in> sender = std::nullopt) {
        m_link->Inject(Packet(sequence, timestamp, marker, payload), false, 0, sender);
    }
    void SendBye() { m_link->Inject(Bye(), true); }
    // One round: what was sent is received (waiting up to waitMs for it), and every frame then
    // due is taken.
    std::vector<Delivered> Round(int waitMs = 0) {
        m_medium->Rtp()->Poll(waitMs);
        std::lock_guard lock(m_mutex);
        return std::exchange(m_delivered, {});
    }
    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_delivered.size();
    }
    uint32_t Threshold() const { return m_medium->FrameThreshold(); }
    const rtp::FakeLink& Link() const { return *m_link; }

private:
    static void OnFrame(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* self = static_cast<UdpMedium*>(user);
        std::lock_guard lock(self->m_mutex);
        self->m_delivered.push_back(
            {info->word[1], info->word[3],
             Bytes(self->m_buffer.begin(), self->m_buffer.begin() + info->word[2])});
    }

    Bytes m_buffer = Bytes(1 << 20);
    std::shared_ptr<rtp::FakeLink> m_link = std::make_shared<rtp::FakeLink>();
    std::unique_ptr<CMediaSubSession> m_medium;
    std::mutex m_mutex;
    std::vector<Delivered> m_delivered;
};

// A round: the clock moves on, packets arrive (and the camera's BYE), then the timestamps of
// the frames delivered.
struct Round {
    uint64_t advanceMs;
    std::vector<Arrival> arrivals;
    std::vector<uint32_t> delivered;
    bool bye = false;
};

TEST(ReorderHold, FramesWaitABoundedTimeForLatePackets) {
    // Fifteen one-packet frames, more than the window holds back.
    std::vector<Arrival> fifteen;
    for (uint16_t i = 0; i < 15; ++i) {
        fifteen.push_back({static_cast<uint16_t>(4 + i), 100u * (i + 1), true, kP});
    }
    struct Case {
        const char* name;
        std::vector<Round> rounds;
    };
    const std::vector<Case> cases = {
        {"in order: the first frame once its hold has passed, the next at once",
         {{0, {{1, 10, false, kI1}, {2, 10, false, kI2}, {3, 10, true, kI3}}, {}},
          {kHoldMs - 1, {}, {}},
          {1, {}, {10}},
          {400, {{4, 20, true, kP}}, {20}},
          {kHoldMs, {}, {}}}},
        {"swapped: the late packet is sorted in while the frame waits",
         {{0, {{1, 10, false, kI1}, {3, 10, true, kI3}}, {}},
          {kHoldMs / 2, {{2, 10, false, kI2}}, {}},
          {kHoldMs / 2, {}, {10}},
          {0, {{4, 20, true, kP}}, {20}},
          {kHoldMs, {}, {}}}},
        {"lost: the frame goes at the hold's end, and what depends on it waits for a key frame",
         {{0, {{1, 10, false, kI1}, {3, 10, true, kI3}}, {}},
          {kHoldMs, {}, {}},
          {0, {{2, 10, false, kI2}, {4, 20, true, kP}}, {}},
          {kHoldMs, {}, {}},
          {0, {{5, 30, false, kI1}, {6, 30, false, kI2}, {7, 30, true, kI3}}, {30}},
          {kHoldMs, {}, {}}}},
        {"a full window hands on its oldest frame before any hold has passed",
         {{0, {{1, 10, false, kI1}, {2, 10, false, kI2}, {3, 10, true, kI3}}, {}},
          {kHoldMs / 2,
           fifteen,
           {10, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500}},
          {kHoldMs / 2, {}, {}}}},
        {"after a gap a frame waits, and those in order behind it go with it",
         {{0, {{1, 10, false, kI1}, {2, 10, false, kI2}, {3, 10, true, kI3}}, {}},
          {kHoldMs, {}, {10}},
          {0,
           {{5, 30, false, kI1}, {6, 30, false, kI2}, {7, 30, true, kI3}, {8, 40, true, kP}},
           {}},
          {kHoldMs - 1, {{9, 50, true, kP}}, {}},
          {1, {}, {30, 40, 50}},
          {0, {{10, 60, true, kP}}, {60}}}},
        {"the camera's BYE hands on every ready frame at once",
         {{0,
           {{1, 10, false, kI1}, {2, 10, false, kI2}, {3, 10, true, kI3}, {4, 20, true, kP}},
           {}},
          {0, {}, {10, 20}, true}}},
        {"a rewound stream: the timestamp of the frame before after a sequence jump is a frame",
         {{0, {{1, 10, false, kI1}, {2, 10, false, kI2}, {3, 10, true, kI3}}, {}},
          {kHoldMs, {{4, 20, true, kP}}, {10, 20}},
          {kHoldMs, {}, {}},
          {0, {{1000, 20, false, kI1}, {1001, 20, false, kI2}, {1002, 20, true, kI3}}, {}},
          {kHoldMs, {{1003, 30, true, kP}}, {20, 30}},
          {kHoldMs, {}, {}}}},
        {"a rewind that comes while the frame it repeats still waits",
         {{0, {{1, 10, false, kI1}, {2, 10, false, kI2}, {3, 10, true, kI3}}, {}},
          {0, {{1000, 10, false, kI1}, {1001, 10, false, kI2}, {1002, 10, true, kI3}}, {}},
          {kHoldMs, {{1003, 20, true, kP}}, {10, 10, 20}},
          {kHoldMs, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock(1000);
        UdpMedium m(&clock);
        for (size_t r = 0; r < c.rounds.size(); ++r) {
            SCOPED_TRACE("round " + std::to_string(r + 1));
            const Round& round = c.rounds[r];
            clock.Advance(round.advanceMs);
            for (const Arrival& a : round.arrivals) {
                m.Send(a.sequence, a.timestamp, a.marker, a.payload);
            }
            if (round.bye) {
                m.SendBye();
            }
            std::vector<uint32_t> timestamps;
            for (const Delivered& frame : m.Round()) {
                timestamps.push_back(frame.timestamp);
                if (frame.bytes.size() > 1000) {  // every I-VOP whole, a key frame
                    EXPECT_EQ(frame.kind, 1u);
                    EXPECT_EQ(frame.bytes, Cat({kI1, kI2, kI3}));
                }
            }
            EXPECT_EQ(timestamps, round.delivered);
        }
        EXPECT_EQ(m.Threshold(), 15u);
    }
}

// The camera named its server port, but what arrives comes from another port of its address: a
// sender left over from an earlier session may be sending there, so its frames wait until the
// camera's server port has had time to be heard (or the window is full), not for the hold alone.
// Once it has, a frame in order goes at once.
TEST(ReorderHold, ASenderThatMayNotBeTheCamerasWaitsLonger) {
    platform::ManualClock clock(1000);
    rtp::ReceiveFilterParams receive;
    receive.cameraAddress = in_addr{htonl(INADDR_LOOPBACK)};
    receive.serverRtpPort = 5000;
    receive.serverRtcpPort = 5001;
    UdpMedium m(&clock, false, 1000, receive);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    other.sin_port = htons(6000);
    m.Send(1, 10, false, kI1, other);
    m.Send(2, 10, false, kI2, other);
    m.Send(3, 10, true, kI3, other);
    EXPECT_EQ(m.Round().size(), 0u);
    clock.Advance(kHoldMs);
    EXPECT_EQ(m.Round().size(), 0u);
    clock.Advance(rtp::ReceiveFilterParams{}.settleMs - kHoldMs);
    EXPECT_EQ(m.Round().size(), 1u);
    m.Send(4, 20, true, kP, other);
    EXPECT_EQ(m.Round().size(), 1u);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A camera at two frames a second: its frame comes out once the hold has passed although the
// next packet is far off, and the session would otherwise not wake for a minute.
TEST(ReorderHold, TheHoldEndsWithoutAnotherPacket) {
    UdpMedium m(&platform::SteadyClock::Instance(), true, 60000);
    m.Send(1, 10, false, kI1);
    m.Send(2, 10, false, kI2);
    m.Send(3, 10, true, kI3);
    EXPECT_TRUE(WaitUntil([&] { return m.Count() == 1; }, std::chrono::seconds(20)));
}

// A camera's frames over UDP, in order: each reaches the host before the camera sends the next,
// at 25 and at 2 frames a second. The session runs on the test's clock, which stands still while
// a frame is awaited: a frame that waited for the hold would never come. Only the stream's first
// frame waits for its hold, and the frames sent meanwhile come out with it.
// A clean stream arms no timer: once its first frame is out, frames that come whole and in
// order go as they come and leave the session asleep until the next packet. The test's clock
// stands still, so a frame held for reordering would wake the session at its hold's end, again
// and again, and never go.
TEST(ReorderHold, FramesInOrderArmNoTimer) {
    platform::ManualClock clock(1000);
    UdpMedium m(&clock, true, 60000);
    m.Send(1, 10, false, kI1);
    m.Send(2, 10, false, kI2);
    m.Send(3, 10, true, kI3);
    // The first frame waits its hold, from when the session took its packets in.
    ASSERT_TRUE(WaitUntil(
        [&] {
            clock.Advance(10);
            return m.Count() == 1;
        },
        std::chrono::seconds(20)));
    const size_t timedWakeUps = m.Link().Timeouts();
    constexpr uint16_t kFrames = 10;
    for (uint16_t i = 0; i < kFrames; ++i) {
        m.Send(static_cast<uint16_t>(4 + i), 20u + 10u * i, true, kP);
    }
    EXPECT_TRUE(WaitUntil([&] { return m.Count() == 1 + kFrames; }, std::chrono::seconds(20)));
    // More than twice the hold in real time, as the session measures it on a still clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kHoldMs + 100));
    EXPECT_EQ(m.Link().Timeouts(), timedWakeUps) << "the session woke with nothing to do";
}

void PlayInOrderOverUdp(uint64_t fps) {
    constexpr uint64_t kStart = 1000;
    constexpr size_t kFrames = 16;
    {
        platform::ManualClock clock(kStart);
        rtp::UdpTransmitterParams params;
        params.clock = &clock;
        auto transmitter = rtp::OpenOnLoopback(params);
        ASSERT_TRUE(transmitter);
        const sockaddr_in to = rtp::Loopback(transmitter->PortBase());
        UdpMedium m(&clock, false, 1000, {}, std::move(transmitter));
        platform::UniqueFd camera(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(camera.Valid());

        std::vector<Delivered> delivered;
        // Rounds until the host has count frames, bounded for a loaded machine.
        auto handed = [&](size_t count) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (delivered.size() < count && std::chrono::steady_clock::now() < end) {
                for (Delivered& frame : m.Round(20)) {
                    delivered.push_back(std::move(frame));
                }
            }
            return delivered.size() >= count;
        };
        uint16_t sequence = 1;
        std::vector<uint32_t> sent;
        for (size_t i = 0; i < kFrames; ++i) {
            const uint64_t sentAt = kStart + i * 1000 / fps;
            const bool firstOut = sentAt >= kStart + kHoldMs;
            if (firstOut && clock.NowMs() < kStart + kHoldMs) {
                clock.Set(kStart + kHoldMs);  // the first frame's hold ends before this is sent
                ASSERT_TRUE(handed(1)) << "the first frame waited past its hold";
                ASSERT_TRUE(handed(i)) << "the frames sent meanwhile did not follow it";
            }
            clock.Set(sentAt);
            const uint32_t timestamp = static_cast<uint32_t>(90000 / fps * (i + 1));
            std::vector<Bytes> payloads = {kP};
            if (i % 8 == 0) {
                payloads = {kI1, kI2, kI3};
            }
            for (size_t n = 0; n < payloads.size(); ++n) {
                const Bytes packet =
                    Packet(sequence++, timestamp, n + 1 == payloads.size(), payloads[n]);
                ASSERT_EQ(::sendto(camera.Get(), packet.data(), packet.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to),
                          static_cast<ssize_t>(packet.size()));
            }
            sent.push_back(timestamp);
            if (firstOut) {
                ASSERT_TRUE(handed(i + 1)) << "frame " << i << " waited";
            } else {
                m.Round(20);  // read while the first frame waits
                EXPECT_TRUE(delivered.empty()) << "the first frame went before its hold";
            }
        }
        std::vector<uint32_t> timestamps;
        for (const Delivered& frame : delivered) {
            timestamps.push_back(frame.timestamp);
            EXPECT_EQ(frame.bytes, frame.kind == 1 ? Cat({kI1, kI2, kI3}) : kP);
        }
        EXPECT_EQ(timestamps, sent);
    }
}

TEST(ReorderHold, AFrameInOrderReachesTheHostBeforeTheNextIsSent) {
    for (const uint64_t fps : {25u, 2u}) {
        SCOPED_TRACE(std::to_string(fps) + " frames a second");
        PlayInOrderOverUdp(fps);
    }
}

}  // namespace
}  // namespace streaming

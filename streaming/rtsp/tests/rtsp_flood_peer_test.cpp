// Cameras that flood one timestamp without ever ending the frame, over the RTSP connection and
// over UDP: what the stream's medium holds stays within its (shortened) budget, the flood's frame
// is never delivered, and the stream plays on from the next key frame once real frames come.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"
#include "streaming/media/fourcc.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/peer_process.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

// Set before any test takes a UDP port group.
const bool kOwnPortRange = (testing_host::UseOwnPortRange(), true);

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_host::Con;
using testing_host::Frame;
using testing_host::NoticeHost;

constexpr uint32_t kCameraSsrc = 0x5EED0001;
constexpr uint32_t kFloodStamp = 0x0F100D00;
constexpr size_t kFloodPayload = 1400;

Bytes Rtp(uint16_t sequence, uint32_t timestamp, bool marker, const Bytes& payload) {
    Bytes packet(12 + payload.size());
    rtp::WriteRtpHeader(packet.data(), 96, marker, sequence, timestamp, kCameraSsrc);
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

// Fragment i of a slice whose end never comes.
Bytes FloodFragment(size_t i) {
    // Fragments follow the H.264 RTP payload format's FU-A layout: the start bit is set only on
    // fragment 0 and the end bit is never set, so the frame stays open. The rest of the payload is
    // filled with i's low byte.
    Bytes fragment(kFloodPayload, static_cast<uint8_t>(i));
    fragment[0] = 0x7C;
    fragment[1] = i == 0 ? 0x81 : 0x01;
    return fragment;
}

// Returns 0 when there is no media session, no video medium or no RTP receiver, so a stream that
// never formed fails the EXPECT_GT below instead of crashing.
size_t HighWater(const CRtspSession& session) {
    const CMediaSession* media = session.MediaSession();
    CMediaSubSession* video = media ? media->FindMedium(CMediaSession::kVideo) : nullptr;
    return video && video->Rtp() ? video->Rtp()->QueueHighWater() : 0;
}

// Two lowercase digits per byte, high nibble first (0x7C gives "7c"), which is the form the
// scripted peer's raw step takes the stream in.
std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// The camera's stream in the RTSP connection: key and predicted frames, the flood, a frame that
// needs what went before the flood, then a key frame and predicted frames again.
struct InterleavedCamera {
    Bytes bytes;
    // Sequence numbers run on through the flood, so no gap marks it.
    uint16_t sequence = 1;
    // Timestamps advance 3600 per frame, which is 90000 / 25. lost and resumed record the
    // timestamps of the frame that must be withheld and of the key frame the stream must resume
    // at.
    uint32_t timestamp = 0;
    uint32_t lost = 0;
    uint32_t resumed = 0;

    void Frame(const Bytes& packet) {
        // Interleaved framing: '$', channel 0 (the interleaved=0-1 the SETUP reply names), then a
        // big-endian 16-bit length. The largest packet here is 912 bytes, which fits.
        const Bytes head = {'$', 0, static_cast<uint8_t>(packet.size() >> 8),
                            static_cast<uint8_t>(packet.size())};
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    void Key() {
        timestamp += 3600;
        // Three packets share one timestamp and only the last carries the marker, so the host sees
        // a single key frame.
        Frame(Rtp(sequence++, timestamp, false,
                  {0x67, 0x42, 0xC0, 0x15, 0xDA, 0x05, 0x07, 0xEC, 0x05, 0xA8}));
        Frame(Rtp(sequence++, timestamp, false, {0x68, 0xCE, 0x3C, 0x80}));
        Bytes idr(900, 0x65);
        Frame(Rtp(sequence++, timestamp, true, idr));
    }
    void Predicted() {
        timestamp += 3600;
        Bytes slice(300, 0x41);
        Frame(Rtp(sequence++, timestamp, true, slice));
    }
};

TEST(FloodingCamera, InterleavedStreamStaysWithinItsBudgetAndPlaysOn) {
    constexpr size_t kBudget = 256 << 10;
    InterleavedCamera camera;
    camera.Key();
    for (int i = 0; i < 5; ++i) {
        camera.Predicted();
    }
    // With a 256 KiB budget, 3 * 262144 / 1400 is about 561.7, so fragments 0 to 561 go out: 562
    // fragments, three times what the queue may hold.
    for (size_t i = 0; i * kFloodPayload < 3 * kBudget; ++i) {
        camera.Frame(Rtp(camera.sequence++, kFloodStamp, false, FloodFragment(i)));
    }
    // This predicted frame refers to frames before the flood, so it must not be delivered. Its
    // timestamp is kept in lost.
    camera.Predicted();
    camera.lost = camera.timestamp;
    camera.Key();
    camera.resumed = camera.timestamp;
    for (int i = 0; i < 30; ++i) {
        camera.Predicted();
    }
    // Payload type 96 here matches the one Rtp writes into every header.
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
    const std::vector<testing_support::ScriptStep> steps = {
        testing_host::Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"),
        testing_host::Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Base: "
                            "rtsp://127.0.0.1/cam/\r\nContent-Type: application/sdp\r\n",
                            sdp),
        testing_host::Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 9\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
        testing_host::Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 9\r\n"),
        {"", "", "\"raw\": true, \"delay_ms\": 200, \"hex\": \"" + Hex(camera.bytes) + "\""},
    };
    testing_support::ScriptedPeer peer(steps, "flooding-camera");
    ASSERT_TRUE(peer.Ready());
    NoticeHost host;
    RtspTimings timings = testing_host::FastTimings();
    // The budget is shortened so that a flood three times its size stays small enough for a test.
    timings.rtpParams.queue.budgetBytes = kBudget;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(peer.Port()), TRANSPORT_INTERLEAVED, "cam"), 1)
        << session.Error().Text();
    // Waits until the very last predicted frame arrives, which shows the stream played through to
    // its end.
    const uint32_t last = camera.timestamp;
    EXPECT_TRUE(host.WaitUntil([&] {
        const auto frames = host.Frames(kClassVideo);
        return !frames.empty() && frames.back().timestamp == last;
    })) << host.FrameCount(kClassVideo)
        << " frames";
    // Read while the session is still open.
    const size_t highWater = HighWater(session);
    session.Close();

    EXPECT_LE(highWater, kBudget);
    // A high water above half the budget shows the flood actually filled the queue and was cut
    // off, rather than never arriving.
    EXPECT_GT(highWater, kBudget / 2) << "the flood never reached the stream's queue";
    std::vector<uint32_t> after;
    for (const Frame& frame : host.Frames(kClassVideo)) {
        EXPECT_NE(frame.timestamp, kFloodStamp) << "the flood's frame was delivered";
        EXPECT_NE(frame.timestamp, camera.lost) << "a frame that needs a lost one was delivered";
        if (frame.timestamp >= camera.resumed) {
            // Only the resuming key frame is kind 1. Every later frame is a predicted frame of
            // kind 2.
            EXPECT_EQ(frame.kind, frame.timestamp == camera.resumed ? 1u : 2u);
            after.push_back(frame.timestamp);
        }
    }
    // 31 frames are expected: the key frame plus the 30 predicted frames, with none lost after
    // resuming.
    ASSERT_EQ(after.size(), 31u);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i], camera.resumed + 3600 * i);
    }
}

TEST(FloodingCamera, UdpStreamStaysWithinItsBudgetAndPlaysOn) {
    // At 512 KiB the loop below sends 1124 fragments (3 * 524288 / 1400 is about 1123.5).
    constexpr size_t kBudget = 512 << 10;
    char ssrc[16];
    // Formats "0x5EED0001", which is 10 characters plus the terminator and fits the 16-byte
    // buffer. Giving camsim the same SSRC means the flood cannot be told apart by SSRC.
    std::snprintf(ssrc, sizeof ssrc, "0x%08X", kCameraSsrc);
    testing_support::PeerProcess camera(
        "camsim.py", {"--port", "0", "--mount", "/cam=h264", "--ssrc", ssrc, "--lifetime", "90"});
    ASSERT_TRUE(camera.Ready());
    NoticeHost host;
    RtspTimings timings = testing_host::ServerTimings();
    timings.rtpParams.queue.budgetBytes = kBudget;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_UDP, "cam"), 1)
        << session.Error().Text();
    ASSERT_TRUE(host.WaitUntil([&] { return host.FrameCount(kClassVideo) >= 20; }));
    const CMediaSubSession* video = session.MediaSession()->FindMedium(CMediaSession::kVideo);
    ASSERT_NE(video, nullptr);

    // A sender on the camera's address with the camera's SSRC, paced so that the kernel's
    // receive buffer takes all of it.
    platform::UniqueFd flood(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The flood targets the video medium's own client port, on loopback.
    to.sin_port = htons(video->ClientPort());
    uint16_t sequence = 20000;
    for (size_t i = 0; i * kFloodPayload < 3 * kBudget; ++i) {
        const Bytes packet = Rtp(sequence++, kFloodStamp, false, FloodFragment(i));
        ASSERT_EQ(::sendto(flood.Get(), packet.data(), packet.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(packet.size()));
        // After every 32 packets (about 45 KB) the sender pauses 2 ms so the receive buffer is not
        // overrun and the flood reaches the queue.
        if (i % 32 == 31) {
            std::this_thread::sleep_for(2ms);
        }
    }
    // Frames at or after this index arrived once the flood had been sent.
    const size_t atFlood = host.FrameCount(kClassVideo);
    // The camera's key frames come every second: two show the stream plays on.
    const auto keysAfterFlood = [&] {
        const auto frames = host.Frames(kClassVideo);
        size_t keys = 0;
        for (size_t i = atFlood; i < frames.size(); ++i) {
            keys += frames[i].kind == 1 ? 1 : 0;
        }
        return keys;
    };
    EXPECT_TRUE(host.WaitUntil([&] { return keysAfterFlood() >= 2; }, 20s))
        << host.FrameCount(kClassVideo) - atFlood << " frames since the flood";
    const size_t highWater = HighWater(session);
    session.Close();

    EXPECT_LE(highWater, kBudget);
    EXPECT_GT(highWater, kBudget / 2) << "the flood never reached the stream's queue";
    const std::vector<Frame> frames = host.Frames(kClassVideo);
    // frames.size() serves as "not found" until a key frame at or after atFlood turns up.
    size_t firstKey = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NE(frames[i].timestamp, kFloodStamp) << "the flood's frame was delivered";
        if (i >= atFlood && firstKey == frames.size() && frames[i].kind == 1) {
            firstKey = i;
        }
    }
    // From the first key frame after the flood every picture follows the one before it.
    ASSERT_LT(firstKey + 25, frames.size());
    for (size_t i = firstKey + 1; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].kind == 1 || frames[i].kind == 2 || frames[i].kind == 4)
            << frames[i].kind;
        // The unsigned difference must lie between 1 and 8999. An equal timestamp fails the second
        // check, and a step backwards wraps to a huge value and fails the first. At 25 fps each
        // step is 3600.
        EXPECT_LT(frames[i].timestamp - frames[i - 1].timestamp, 90000u / 10) << "frame " << i;
        EXPECT_GT(frames[i].timestamp - frames[i - 1].timestamp, 0u) << "frame " << i;
    }
}

}  // namespace
}  // namespace streaming

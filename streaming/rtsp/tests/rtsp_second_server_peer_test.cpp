// Whole sessions against a second RTSP server, VLC's RTP/RTSP stream output (tools/camsim/
// vlcrtsp.py), so that what the library does is not shaped by one server's habits. VLC offers
// RTP over UDP only: its SETUP answers interleaved transport with 461, and it has no HTTP tunnel.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "streaming/media/fourcc.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/peer_process.h"

namespace streaming {
namespace {

// Set before any test takes a UDP port group.
const bool kOwnPortRange = (testing_host::UseOwnPortRange(), true);

using namespace std::chrono_literals;
using testing_host::Con;
using testing_host::Frame;
using testing_host::NoticeHost;
using testing_host::ServerTimings;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 320;  // vlcrtsp's default picture
constexpr int kHeight = 240;
constexpr auto kFrameWait = 20s;

std::unique_ptr<testing_support::PeerProcess> Server(const std::string& codecs) {
    return std::make_unique<testing_support::PeerProcess>(
        "vlcrtsp.py", std::vector<std::string>{"--codecs", codecs, "--lifetime", "90"}, 40000);
}

// Feeds the frames from the first key frame on to libavcodec: how many went in, and how many
// came out as clean pictures of the source's size.
struct DecodeCount {
    size_t fed = 0;
    size_t clean = 0;
};

DecodeCount Decode(AVCodecID id, const std::vector<Frame>& frames) {
    DecodeCount count;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr) {
        ADD_FAILURE() << "no decoder " << avcodec_get_name(id);
        return count;
    }
    av_log_set_level(AV_LOG_ERROR);
    context->thread_count = 1;
    context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    bool started = false;
    for (const Frame& frame : frames) {
        started = started || frame.kind == 1;
        if (!started) {
            continue;
        }
        ++count.fed;
        Bytes padded = frame.bytes;
        padded.resize(frame.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(frame.bytes.size());
        bool clean = avcodec_send_packet(context, packet) == 0;
        while (avcodec_receive_frame(context, picture) == 0) {
            clean = clean && picture->decode_error_flags == 0 &&
                    (picture->flags & AV_FRAME_FLAG_CORRUPT) == 0 && picture->width == kWidth &&
                    picture->height == kHeight;
            av_frame_unref(picture);
        }
        count.clean += clean;
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return count;
}

struct Case {
    const char* codecs;
    uint32_t fourcc;
    AVCodecID decoder;
    bool audio;
};

class SecondServer : public ::testing::TestWithParam<Case> {};

TEST_P(SecondServer, PlaysOverUdpWithDecodableFrames) {
    const Case c = GetParam();
    auto server = Server(c.codecs);
    ASSERT_TRUE(server->Ready()) << "vlcrtsp did not start";
    NoticeHost host;
    auto session = std::make_unique<CRtspSession>("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session->ConnectSequence(Con(server->Port(), "", "", c.audio), TRANSPORT_UDP, "cam"),
              1)
        << session->Error().Text();
    const bool arrived = host.WaitForFrames({.video = 50, .audio = c.audio ? 25u : 0u}, kFrameWait);
    session->Close();
    const std::vector<Frame> video = host.Frames(kClassVideo);
    const std::vector<Frame> audio = host.Frames(kClassAudio);
    ASSERT_TRUE(arrived) << video.size() << " video, " << audio.size() << " audio frames";
    size_t keys = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const Frame& frame = video[i];
        EXPECT_EQ(frame.fourcc, c.fourcc);
        EXPECT_TRUE(frame.kind == 1 || frame.kind == 2 || frame.kind == 4) << frame.kind;
        keys += frame.kind == 1;
        if (i > 0) {
            // One picture per timestamp: 1/25 s steps at 90 kHz (the file loops, so a step
            // may also go back to its start).
            const uint32_t step = frame.timestamp - video[i - 1].timestamp;
            EXPECT_NE(step, 0u) << i;
        }
    }
    EXPECT_GT(keys, 0u);
    const DecodeCount count = Decode(c.decoder, video);
    ASSERT_GT(count.fed, 0u) << "no key frame";
    EXPECT_GE(count.clean * 100, count.fed * 95) << count.clean << " of " << count.fed;
    for (const Frame& frame : audio) {
        EXPECT_EQ(frame.fourcc, kFourCCG711);
        EXPECT_EQ(frame.kind, (8000u << 16) | 1u);  // PCMU
        EXPECT_FALSE(frame.bytes.empty());
    }
    EXPECT_EQ(host.Count(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SecondServer,
    ::testing::Values(Case{"h264+pcmu", kFourCCH264, AV_CODEC_ID_H264, true},
                      Case{"mp4v", kFourCCMpg4, AV_CODEC_ID_MPEG4, false},
                      Case{"jpeg", kFourCCMjpg, AV_CODEC_ID_MJPEG, false}),
    [](const auto& info) {
        return std::string(info.param.codecs).substr(0, std::string(info.param.codecs).find('+'));
    });

// The transports VLC does not offer fail the sequence rather than play nothing: SETUP over
// interleaved transport is answered 461, the tunnel's GET 404.
TEST(SecondServerRefuses, InterleavedAndTunnelFailTheSequence) {
    auto server = Server("h264");
    ASSERT_TRUE(server->Ready()) << "vlcrtsp did not start";
    for (uint32_t mode : {TRANSPORT_INTERLEAVED, TRANSPORT_HTTP_TUNNEL}) {
        SCOPED_TRACE(mode);
        NoticeHost host;
        CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
        EXPECT_NE(session.ConnectSequence(Con(server->Port(), "", "", false), mode, "cam"), 1);
        // Each failure leaves the status that refused it.
        const unsigned long status = mode == TRANSPORT_INTERLEAVED ? 461 : 404;
        EXPECT_EQ(session.Error().Code(), status) << session.Error().Text();
        EXPECT_NE(session.Error().Text().find(std::to_string(status)), std::string::npos)
            << session.Error().Text();
        session.Close();
        EXPECT_EQ(host.FrameCount(kClassVideo), 0u);
    }
}

}  // namespace
}  // namespace streaming

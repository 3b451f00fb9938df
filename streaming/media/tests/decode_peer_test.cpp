// Whole sessions against GStreamer's RTSP server over the RTSP connection: every video frame
// the depacketisers deliver must decode with libavcodec at the source's picture size; audio
// and metadata frames arrive with their tags, kinds and timestamps.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "streaming/media/fourcc.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/peer_process.h"

namespace streaming {
namespace {

using namespace std::chrono_literals;
using testing_host::Frame;
using testing_host::NoticeHost;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 320;  // camsim's default picture
constexpr int kHeight = 240;

constexpr auto kFrameWait = 20s;

// Plays one mount of a fresh camsim over the RTSP connection until the counts arrive.
struct Session {
    std::unique_ptr<testing_support::PeerProcess> camera;
    NoticeHost host;
    std::unique_ptr<CRtspSession> session;

    explicit Session(const std::string& codecs) {
        camera = std::make_unique<testing_support::PeerProcess>(
            "camsim.py", std::vector<std::string>{"--port", "0", "--mount", "/cam=" + codecs,
                                                  "--lifetime", "90"});
    }
    ~Session() {
        if (session) {
            session->Close();
        }
    }
    bool Play(size_t video, size_t audio = 0, size_t metadata = 0) {
        if (!camera->Ready()) {
            ADD_FAILURE() << "camsim did not start";
            return false;
        }
        RtspTimings timings;
        timings.replyWaitMs = 10000;  // the server builds its pipeline on the first DESCRIBE
        session = std::make_unique<CRtspSession>("kelvarostine", timings, host.Targets());
        CON_OBJ con = testing_host::Con(camera->Port(), "", "", audio > 0);
        con.want_metadata = metadata > 0 ? 1 : 0;
        if (session->ConnectSequence(con, TRANSPORT_INTERLEAVED, "cam") != 1) {
            ADD_FAILURE() << session->Error().Text();
            return false;
        }
        const bool arrived =
            host.WaitForFrames({.video = video, .audio = audio, .metadata = metadata}, kFrameWait);
        session->Close();
        EXPECT_TRUE(arrived) << host.FrameCount(kClassVideo) << " video, "
                             << host.FrameCount(kClassAudio) << " audio, "
                             << host.FrameCount(kClassMetadata) << " metadata frames";
        return arrived;
    }
};

struct DecodeCount {
    size_t fed = 0;    // delivered frames from the first key frame on
    size_t clean = 0;  // accepted without error, every picture it gave without error flags
    size_t pictures = 0;
    size_t wrongSize = 0;
};

DecodeCount DecodeAll(AVCodecID id, const std::vector<Frame>& frames) {
    DecodeCount count;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr) {
        ADD_FAILURE() << "no decoder " << avcodec_get_name(id);
        return count;
    }
    av_log_set_level(AV_LOG_ERROR);  // the second VOL header (description and in-band) is normal
    context->thread_count = 1;       // each picture comes out of the packet that made it
    context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    auto drain = [&]() {
        bool clean = true;
        while (avcodec_receive_frame(context, picture) == 0) {
            ++count.pictures;
            clean = clean && picture->decode_error_flags == 0 &&
                    (picture->flags & AV_FRAME_FLAG_CORRUPT) == 0;
            count.wrongSize += picture->width != kWidth || picture->height != kHeight;
            av_frame_unref(picture);
        }
        return clean;
    };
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
        const int rc = avcodec_send_packet(context, packet);
        const bool clean = drain();
        count.clean += rc == 0 && clean;
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return count;
}

void ExpectDecodes(AVCodecID id, const std::vector<Frame>& frames, uint32_t fourcc) {
    ASSERT_FALSE(frames.empty());
    for (const Frame& frame : frames) {
        EXPECT_EQ(frame.fourcc, fourcc);
    }
    DecodeCount count = DecodeAll(id, frames);
    SCOPED_TRACE(std::string(avcodec_get_name(id)) + ": " + std::to_string(count.fed) + " fed, " +
                 std::to_string(count.clean) + " clean, " + std::to_string(count.pictures) +
                 " pictures");
    ASSERT_GT(count.fed, 0u) << "no key frame";
    EXPECT_GE(count.clean * 100, count.fed * 95);
    EXPECT_GE(count.pictures * 100, count.fed * 95);
    EXPECT_EQ(count.wrongSize, 0u);
}

// Slices (NAL types 1 and 5) behind start codes in an H.264 frame.
size_t SliceCount(const Bytes& frame) {
    size_t slices = 0;
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0 && frame[i + 3] == 1) {
            const int type = frame[i + 4] & 0x1F;
            slices += type == 1 || type == 5;
        }
    }
    return slices;
}

void CheckH264(const std::string& codec, double minSlices, double maxSlices) {
    Session s(codec);
    ASSERT_TRUE(s.Play(60));
    const std::vector<Frame> frames = s.host.Frames(kClassVideo);
    ExpectDecodes(AV_CODEC_ID_H264, frames, kFourCCH264);
    size_t slices = 0;
    for (const Frame& frame : frames) {
        slices += SliceCount(frame.bytes);
    }
    const double perFrame = static_cast<double>(slices) / frames.size();
    EXPECT_GE(perFrame, minSlices);
    EXPECT_LE(perFrame, maxSlices);
}

TEST(DecodePeer, H264OneSlicePerPicture) {
    CheckH264("h264-single", 1.0, 1.0);
}

TEST(DecodePeer, H264SeveralSlicesPerPicture) {
    CheckH264("h264-slices", 2.0, 4.0);
}

TEST(DecodePeer, H264AggregatedIntoStapA) {
    CheckH264("h264-stap", 1.0, 16.0);
}

TEST(DecodePeer, Mpeg4WithConfigInFrontOfIVops) {
    // "mp4v-sdp" sends its VOL header only in the description: the frames decode only when
    // the depacketiser puts it in front of each I-VOP.
    for (const char* codec : {"mp4v", "mp4v-sdp"}) {
        SCOPED_TRACE(codec);
        Session s(codec);
        ASSERT_TRUE(s.Play(60));
        const std::vector<Frame> frames = s.host.Frames(kClassVideo);
        ExpectDecodes(AV_CODEC_ID_MPEG4, frames, kFourCCMpg4);
        const Bytes vos = {0x00, 0x00, 0x01, 0xB0};
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].kind == 1) {
                EXPECT_TRUE(std::equal(vos.begin(), vos.end(), frames[i].bytes.begin()));
            }
            // Each picture its own time, whole 1/25 s steps on at 90 kHz (camsim's rate).
            if (i > 0) {
                const uint32_t step = frames[i].timestamp - frames[i - 1].timestamp;
                EXPECT_TRUE(step > 0 && step < 90000 && step % 3600 == 0) << i << ": " << step;
            }
        }
    }
}

TEST(DecodePeer, JpegWithQ50AndComputedTables) {
    Session s("jpeg-q50");
    ASSERT_TRUE(s.Play(40));
    ExpectDecodes(AV_CODEC_ID_MJPEG, s.host.Frames(kClassVideo), kFourCCMjpg);
}

TEST(DecodePeer, JpegWithInBandTables) {
    Session s("jpeg");
    ASSERT_TRUE(s.Play(40));
    ExpectDecodes(AV_CODEC_ID_MJPEG, s.host.Frames(kClassVideo), kFourCCMjpg);
}

TEST(DecodePeer, AudioFramesCarryTagKindAndTimestamps) {
    struct Case {
        const char* codec;
        uint32_t fourcc;
        uint32_t kind;
        uint32_t samplesPerByte;
        size_t frames;
    };
    // The G.726 payloader sends 1,024-byte frames (256 ms).
    for (const Case c : {Case{"pcma", kFourCCG711, 8000u << 16 | 0, 1, 50},
                         Case{"g726", kFourCCG726, 8000u << 16 | 32, 2, 12}}) {
        SCOPED_TRACE(c.codec);
        Session s(std::string("jpeg+") + c.codec);
        ASSERT_TRUE(s.Play(1, c.frames));
        const std::vector<Frame> frames = s.host.Frames(kClassAudio);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].fourcc, c.fourcc);
            EXPECT_EQ(frames[i].kind, c.kind);
            EXPECT_GT(frames[i].bytes.size(), 0u);
            if (i > 0) {
                // 8,000 timestamp units a second: one per sample of the frame before.
                EXPECT_EQ(frames[i].timestamp - frames[i - 1].timestamp,
                          frames[i - 1].bytes.size() * c.samplesPerByte);
            }
        }
    }
}

TEST(DecodePeer, MetadataDocumentsArriveInOrder) {
    Session s("jpeg+meta");
    ASSERT_TRUE(s.Play(1, 0, 8));
    int last = 0;
    size_t documents = 0, whole = 0;
    const std::string end = "</tt:MetadataStream>\n";
    for (const Frame& frame : s.host.Frames(kClassMetadata)) {
        EXPECT_EQ(frame.fourcc, kFourCCMeta);
        EXPECT_EQ(frame.kind, 0u);
        const std::string text(frame.bytes.begin(), frame.bytes.end());
        const size_t endAt = text.find(end);
        // A document's end is in its marker packet, which ends a frame.
        EXPECT_TRUE(endAt == std::string::npos || endAt + end.size() == text.size());
        const size_t at = text.find("<tt:Sequence>");
        if (at == std::string::npos) {
            continue;  // the payloader's own stream events
        }
        ++documents;
        whole += endAt != std::string::npos;
        const int sequence = std::atoi(text.c_str() + at + 13);
        if (last != 0) {
            EXPECT_EQ(sequence, last + 1);
        }
        last = sequence;
    }
    EXPECT_GE(documents, 5u);
    EXPECT_EQ(whole, documents) << "a document arrived in pieces";
}

}  // namespace
}  // namespace streaming

// The viewer's stream pipeline: the load-shedding and pacing rules as tables, then whole streams
// (ffmpeg-made H.264, MPEG-4 and MJPEG; G.711 and G.726 audio; microphone PCM) through the
// queues and threads to a recording owner, and stops with threads blocked or waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/codec_g711.h"
#include "platform/trace/notepad_trace.h"
#include "testing/frame_record.h"
#include "testing/test_process.h"
#include "viewer/core/stream_pipeline.h"
#include "viewer/core/tests/media_streams.h"

namespace viewer {
namespace {

using testing_support::WaitUntil;

struct Header {
    uint16_t kind = 1;
    uint32_t fourcc = 0;
    uint16_t heightOrFormat = 0;
    uint16_t widthOrRate = 0;
    uint32_t channelsAndLaw = 0;  // the word at offset 20: channel count << 16 | law
    uint32_t keyFrameCount = 0;
    uint64_t timestamp = 0;
};

Bytes Record(const Header& h, const Bytes& payload) {
    MEDIA_FRAME_HEADER header{};
    header.kind = h.kind;
    header.fourcc = h.fourcc;
    header.length = static_cast<uint32_t>(payload.size());
    header.heightOrFormat = h.heightOrFormat;
    header.widthOrRate = h.widthOrRate;
    // The channel index in the flags' high byte, which the pipeline clears.
    header.flags = 0x05000000;
    header.audioLaw = static_cast<uint16_t>(h.channelsAndLaw & 0xFFFF);
    header.channels = static_cast<uint16_t>(h.channelsAndLaw >> 16);
    header.keyFrameCount = h.keyFrameCount;
    header.timestamp = h.timestamp;
    return testing_support::FrameRecord(header, payload);
}

// Records what the pipeline hands on; OnPicture can be held shut to make frames pile up.
class RecordingOwner : public StreamPipelineOwner {
public:
    struct Picture {
        uint32_t format;
        int width;
        int height;
        Bytes bytes;
        int stride;
        int64_t time;
    };

    void OnDecodedAudio(const AudioBlock& block) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audio.push_back(block);
        m_audioBytes.emplace_back(block.samples, block.samples + block.byteCount);
    }
    void OnPicture(const PictureBlock& block) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        Picture picture{block.picture.format, block.picture.width, block.picture.height, {},
                        block.stride,         block.picture.time};
        if (block.buffer != nullptr) {
            picture.bytes.assign(block.buffer,
                                 block.buffer + static_cast<size_t>(block.stride) *
                                                    static_cast<size_t>(block.picture.height));
        }
        m_pictures.push_back(std::move(picture));
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_gateShut; });
    }
    void TwoWaySend(const uint8_t* data, size_t bytes) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.emplace_back(data, data + bytes);
    }

    void ShutGate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateShut = true;
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateShut = false;
        m_cv.notify_all();
    }
    bool WaitEntered(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_entered >= count; });
    }
    size_t PictureCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures.size();
    }
    std::vector<Picture> Pictures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }
    std::vector<AudioBlock> Audio() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_audio;
    }
    std::vector<Bytes> AudioBytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_audioBytes;
    }
    std::vector<Bytes> Sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_gateShut = false;
    size_t m_entered = 0;
    std::vector<Picture> m_pictures;
    std::vector<AudioBlock> m_audio;
    std::vector<Bytes> m_audioBytes;
    std::vector<Bytes> m_sent;
};

// ---- rules

TEST(VideoSkip, ShedsLoadFromThirtyUntilFewerThanThree) {
    struct Case {
        const char* name;
        std::vector<uint32_t> waiting;
        std::vector<bool> dropped;
    };
    const Case cases[] = {
        {"29 after 15 still decodes", {15, 29, 28, 3}, {false, false, false, false}},
        {"30 after 15 drops to 2", {15, 30, 29, 3, 2, 1}, {false, true, true, true, false, false}},
        {"30 at once", {30, 14, 2}, {true, true, false}},
        {"backlog kept between", {16, 10, 30}, {false, false, true}},
        {"shedding holds until below 3", {30, 3, 2, 30}, {true, true, false, true}},
    };
    for (const Case& c : cases) {
        VideoSkipState state;
        std::vector<bool> dropped;
        for (const uint32_t n : c.waiting) {
            dropped.push_back(VideoSkipStep(state, n));
        }
        EXPECT_EQ(dropped, c.dropped) << c.name;
    }
}

TEST(VideoPacing, HoldsFramesTheirLeadLessFive) {
    struct Case {
        int64_t ahead;
        uint64_t elapsed;
        bool backlog;
        uint64_t wait;
    };
    const Case cases[] = {
        {150, 0, false, 145}, {250, 0, false, 0},   {5, 0, false, 0},     {11, 0, false, 6},
        {10, 0, false, 0},    {199, 0, false, 194}, {200, 0, false, 0},   {150, 100, false, 45},
        {150, 140, false, 0}, {150, 150, false, 0}, {150, 200, false, 0}, {150, 0, true, 0},
        {-40, 0, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PacingWaitMs(c.ahead, c.elapsed, c.backlog), c.wait)
            << c.ahead << " " << c.elapsed << " " << c.backlog;
    }
}

// ---- pushes

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { m_pipeline.Create(); }
    void TearDown() override { m_pipeline.Destroy(); }

    void PushStream(const TestStream& stream, size_t from, size_t to, uint64_t msPerFrame,
                    std::optional<std::pair<int, int>> size = std::nullopt) {
        uint32_t keys = 0;
        for (size_t i = 0; i < to; ++i) {
            keys += stream.key[i] ? 1 : 0;
            if (i < from) {
                continue;
            }
            Header h;
            h.kind = stream.key[i] ? 1 : 2;
            h.fourcc = stream.fourcc;
            h.widthOrRate = static_cast<uint16_t>(size ? size->first : stream.width);
            h.heightOrFormat = static_cast<uint16_t>(size ? size->second : stream.height);
            h.keyFrameCount = keys;
            h.timestamp = stream.shownAt[i] * msPerFrame;
            const Bytes record = Record(h, stream.frames[i]);
            EXPECT_EQ(m_pipeline.PushVideo(record.data(), record.size()), 1) << i;
        }
    }

    RecordingOwner m_owner;
    platform::ManualClock m_clock;
    CStreamPipeline m_pipeline{m_owner, m_clock};
};

TEST_F(PipelineTest, PushRules) {
    const Bytes key = Record({1, kFourCCMjpg, 240, 320, 0, 1, 0}, Bytes(100));
    const Bytes delta = Record({2, kFourCCH264, 240, 320, 0, 1, 0}, Bytes(100));
    // Not started: nothing is queued, and that is no refusal.
    EXPECT_EQ(m_pipeline.PushVideo(delta.data(), delta.size()), 1);
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    EXPECT_EQ(m_pipeline.Start(kFourCCYuy2), 0);
    // Video waits for a key frame.
    EXPECT_EQ(m_pipeline.PushVideo(delta.data(), delta.size()), 0);
    EXPECT_EQ(m_pipeline.PushVideo(key.data(), key.size()), 1);
    EXPECT_EQ(m_pipeline.PushVideo(delta.data(), delta.size()), 1);
    // Records shorter than their header or the payload they declare.
    EXPECT_EQ(m_pipeline.PushAudio(key.data(), 47), 0);
    EXPECT_EQ(m_pipeline.PushAudio(key.data(), key.size() - 1), 0);
    EXPECT_EQ(m_pipeline.PushTalk(nullptr, 0), 0);
    // A record larger than the whole queue overflows it: backlogged until a push fits again.
    EXPECT_FALSE(m_pipeline.IsBacklogged(0));
    Bytes huge =
        Record({1, kFourCCG711, 16, 8000, 1 << 16, 0, 0}, Bytes(CStreamPipeline::kAudioQueueBytes));
    EXPECT_EQ(m_pipeline.PushAudio(huge.data(), huge.size()), 0);
    EXPECT_TRUE(m_pipeline.IsBacklogged(0));
    const Bytes small = Record({1, kFourCCG711, 16, 8000, 1 << 16, 0, 0}, Bytes(160));
    EXPECT_EQ(m_pipeline.PushAudio(small.data(), small.size()), 1);
    EXPECT_FALSE(m_pipeline.IsBacklogged(0));
    // Video more than 2 s ahead of the time asked about.
    const Bytes late = Record({1, kFourCCMjpg, 240, 320, 0, 2, 5000}, Bytes(100));
    EXPECT_EQ(m_pipeline.PushVideo(late.data(), late.size()), 1);
    EXPECT_TRUE(m_pipeline.IsBacklogged(2999));
    EXPECT_FALSE(m_pipeline.IsBacklogged(3000));
    EXPECT_FALSE(m_pipeline.IsBacklogged(9000));
    // Refused video again waits for a key frame.
    huge = Record({1, kFourCCMjpg, 240, 320, 0, 3, 0}, Bytes(CStreamPipeline::kVideoQueueBytes));
    EXPECT_EQ(m_pipeline.PushVideo(huge.data(), huge.size()), 0);
    EXPECT_EQ(m_pipeline.PushVideo(delta.data(), delta.size()), 0);
}

// ---- video

const StreamCase kStreamCases[] = {
    {"h264_yuy2", StreamKind::kH264, kFourCCYuy2},
    {"mpeg4_yuy2", StreamKind::kMpeg4, kFourCCYuy2},
    {"mjpeg_bgra", StreamKind::kMjpeg422, kFourCCBgra},
    {"h264_yv12", StreamKind::kH264, kFourCCYv12},
};

class PipelineStreams : public PipelineTest, public ::testing::WithParamInterface<StreamCase> {};

// Every frame of a stream at 25 per second comes out as ffmpeg's picture of it.
TEST_P(PipelineStreams, EveryFrameBecomesItsPicture) {
    const StreamCase& c = GetParam();
    const TestStream& stream = MakeTestStream(c.kind);
    ASSERT_EQ(stream.reference.size(), stream.frames.size());
    ASSERT_EQ(m_pipeline.Start(c.format), 1);
    PushStream(stream, 0, stream.frames.size(), 40);
    ASSERT_TRUE(WaitUntil([&] { return m_owner.PictureCount() >= stream.frames.size(); }));
    const auto pictures = m_owner.Pictures();
    ASSERT_EQ(pictures.size(), stream.frames.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto& picture = pictures[i];
        ASSERT_EQ(picture.format, c.format);
        ASSERT_EQ(picture.width, stream.width);
        ASSERT_EQ(picture.height, stream.height);
        if (c.format != kFourCCYv12) {
            EXPECT_EQ(picture.stride, PictureStride(c.format, stream.width));
            EXPECT_LE(LargestPackedDifference(c.format, picture.bytes.data(), picture.stride,
                                              stream.reference[i]),
                      c.format == kFourCCBgra ? 3 : 0)
                << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PipelineStreams, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PipelineBFrames : public PipelineTest, public ::testing::WithParamInterface<StreamKind> {};

// A stream whose pictures are reordered: every frame is taken (no "Video Decode Fail"), the
// pictures come out in presentation order as FFmpeg's, each with its own time rather than that of
// the frame that brought it out, and only those the decoder still holds at the end are missing.
TEST_P(PipelineBFrames, PicturesComeOutInPresentationOrderWithTheirOwnTimes) {
    const TestStream& stream = MakeTestStream(GetParam());
    ASSERT_EQ(stream.frames.size(), 20u);
    ASSERT_EQ(stream.reference.size(), stream.frames.size());
    size_t reordered = 0;
    for (size_t i = 0; i < stream.shownAt.size(); ++i) {
        reordered += stream.shownAt[i] != i ? 1 : 0;
    }
    ASSERT_GT(reordered, 5u) << "the stream has B-frames";
    std::mutex lock;
    size_t failures = 0;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard<std::mutex> hold(lock);
        failures += line.find("Video Decode Fail") != std::string_view::npos ? 1 : 0;
    });
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    PushStream(stream, 0, stream.frames.size(), 40);
    // The last pushed frame comes out within the stream; the decoder keeps at most two.
    ASSERT_TRUE(WaitUntil([&] { return m_owner.PictureCount() >= stream.frames.size() - 2; }));
    m_pipeline.Stop();
    const auto pictures = m_owner.Pictures();
    ASSERT_LE(pictures.size(), stream.frames.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(pictures[i].time, static_cast<int64_t>(i * 40));
        EXPECT_EQ(LargestPackedDifference(kFourCCYuy2, pictures[i].bytes.data(), pictures[i].stride,
                                          stream.reference[i]),
                  0);
    }
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(failures, 0u);
}

// A stream whose description gives no picture size (the size reader skips MPEG-4's Advanced
// Simple object, the one with B-frames): the decoder takes the key frame's own size, and the
// frames that follow, declaring none as well, go on with it.
TEST_F(PipelineTest, AStreamDeclaringNoSizeTakesItsKeyFramesSize) {
    const TestStream& stream = MakeTestStream(StreamKind::kMpeg4BFrames);
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    PushStream(stream, 0, stream.frames.size(), 40, std::pair{0, 0});
    ASSERT_TRUE(WaitUntil([&] { return m_owner.PictureCount() >= stream.frames.size() - 1; }));
    const auto pictures = m_owner.Pictures();
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].width, stream.width);
        ASSERT_EQ(pictures[i].height, stream.height);
        EXPECT_EQ(LargestPackedDifference(kFourCCYuy2, pictures[i].bytes.data(), pictures[i].stride,
                                          stream.reference[i]),
                  0)
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PipelineBFrames,
                         ::testing::Values(StreamKind::kH264BFrames, StreamKind::kMpeg4BFrames),
                         [](const auto& info) {
                             return std::string(info.param == StreamKind::kH264BFrames ? "h264"
                                                                                       : "mpeg4");
                         });

// With the owner holding the first picture, frames pile up: 30 waiting are all decoded, 31
// start the shedding, and only the last three are.
TEST_F(PipelineTest, ThirtyWaitingFramesStartDropping) {
    const TestStream& stream = MakeTestStream(StreamKind::kMjpeg422);
    for (const auto& [waiting, expected] : {std::pair{30u, 31u}, std::pair{31u, 4u}}) {
        RecordingOwner owner;
        CStreamPipeline pipeline(owner, m_clock);
        pipeline.Create();
        ASSERT_EQ(pipeline.Start(kFourCCYuy2), 1);
        owner.ShutGate();
        Header h{1, kFourCCMjpg, 240, 320, 0, 1, 0};
        const Bytes record = Record(h, stream.frames[0]);
        ASSERT_EQ(pipeline.PushVideo(record.data(), record.size()), 1);
        ASSERT_TRUE(owner.WaitEntered(1));
        for (uint32_t i = 0; i < waiting; ++i) {
            ASSERT_EQ(pipeline.PushVideo(record.data(), record.size()), 1);
        }
        owner.OpenGate();
        // A marker picture after the queue has drained.
        ASSERT_TRUE(owner.WaitEntered(expected))
            << owner.PictureCount() << " pictures of " << waiting << " waiting";
        ASSERT_EQ(pipeline.PushVideo(record.data(), record.size()), 1);
        ASSERT_TRUE(owner.WaitEntered(expected + 1));
        pipeline.Stop();
        EXPECT_EQ(owner.PictureCount(), expected + 1) << waiting;
    }
}

// A new picture size takes effect at a key frame, which reopens the decoder with a buffer of the
// new size; frames of the new size before it, and frames of a group whose key frame was never
// seen, are dropped.
TEST_F(PipelineTest, SizeChangesAtKeyFrames) {
    const TestStream& stream = MakeTestStream(StreamKind::kH264);
    ASSERT_TRUE(stream.key[0] && stream.key[10] && !stream.key[5]);
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    PushStream(stream, 0, 5, 0);
    PushStream(stream, 5, 8, 0, std::pair{640, 480});
    PushStream(stream, 10, 12, 0, std::pair{640, 480});
    // Frame 12 claiming another group.
    Header h{2, kFourCCH264, 480, 640, 0, 7, 0};
    Bytes record = Record(h, stream.frames[12]);
    ASSERT_EQ(m_pipeline.PushVideo(record.data(), record.size()), 1);
    PushStream(stream, 0, 1, 0, std::pair{640, 480});
    ASSERT_TRUE(m_owner.WaitEntered(8));
    m_pipeline.Stop();
    std::vector<int> widths;
    for (const auto& picture : m_owner.Pictures()) {
        widths.push_back(picture.width);
        EXPECT_EQ(picture.bytes.size(), PictureBytes(kFourCCYuy2, picture.width, picture.height));
    }
    EXPECT_EQ(widths, (std::vector<int>{320, 320, 320, 320, 320, 640, 640, 640}));
}

// A frame held back by pacing is never decoded once Stop has come; Stop returns with every
// thread joined, whether the threads wait on their queues or on the pacing event.
TEST_F(PipelineTest, StopEndsWaitsAndFramesAfterStopAreIgnored) {
    const size_t before = testing_support::ThreadCount();
    const TestStream& stream = MakeTestStream(StreamKind::kH264);
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    m_pipeline.Stop();
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before)
        << testing_support::ThreadNames();

    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    // The manual clock stands still: frame 1 at 190 ms is held 185 ms.
    PushStream(stream, 0, 1, 0);
    ASSERT_TRUE(m_owner.WaitEntered(1));
    Header h{2, kFourCCH264, 240, 320, 0, 1, 190};
    const Bytes held = Record(h, stream.frames[1]);
    ASSERT_EQ(m_pipeline.PushVideo(held.data(), held.size()), 1);
    m_pipeline.Stop();
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before)
        << testing_support::ThreadNames();
    EXPECT_EQ(m_owner.PictureCount(), 1u);

    // Not started: taken and dropped.
    const Bytes key = Record({1, kFourCCH264, 240, 320, 0, 1, 0}, stream.frames[0]);
    EXPECT_EQ(m_pipeline.PushVideo(key.data(), key.size()), 1);
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    ASSERT_EQ(m_pipeline.PushVideo(key.data(), key.size()), 1);
    ASSERT_TRUE(m_owner.WaitEntered(2));
    m_pipeline.Stop();
    EXPECT_EQ(m_owner.PictureCount(), 2u);
}

// A frame 150 ms ahead of its key frame is held back for about 145 ms.
TEST(PipelinePacing, HoldsAFrameAheadOfItsTime) {
    RecordingOwner owner;
    CStreamPipeline pipeline(owner);
    pipeline.Create();
    ASSERT_EQ(pipeline.Start(kFourCCYuy2), 1);
    const TestStream& stream = MakeTestStream(StreamKind::kH264);
    const Bytes key = Record({1, kFourCCH264, 240, 320, 0, 1, 1000}, stream.frames[0]);
    const Bytes ahead = Record({2, kFourCCH264, 240, 320, 0, 1, 1150}, stream.frames[1]);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(pipeline.PushVideo(key.data(), key.size()), 1);
    ASSERT_EQ(pipeline.PushVideo(ahead.data(), ahead.size()), 1);
    ASSERT_TRUE(owner.WaitEntered(2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    pipeline.Stop();
}

// ---- audio

Bytes Expected(int16_t (*law)(uint8_t), const Bytes& codes) {
    Bytes pcm;
    for (const uint8_t code : codes) {
        const auto sample = static_cast<uint16_t>(law(code));
        pcm.push_back(static_cast<uint8_t>(sample & 0xFF));
        pcm.push_back(static_cast<uint8_t>(sample >> 8));
    }
    return pcm;
}

// "PCMA" decodes as A-law, other G.711 FourCCs as mu-law, "g726" as G.726; a frame whose
// rate, channels or format is 0 is dropped.
TEST_F(PipelineTest, AudioDecodesByFourCCAndDropsUnnamedFormats) {
    Bytes codes(160);
    for (size_t i = 0; i < codes.size(); ++i) {
        codes[i] = static_cast<uint8_t>(i * 37);
    }
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    const Header frames[] = {
        {1, kFourCCPcma, 16, 8000, 1 << 16, 0, 0},   // A-law
        {1, kFourCCG711, 0, 8000, 1 << 16, 0, 0},    // dropped: format 0
        {1, kFourCCG711, 16, 0, 1 << 16, 0, 0},      // dropped: rate 0
        {1, kFourCCG711, 16, 8000, 1, 0, 0},         // dropped: channels (high half) 0
        {1, kFourCCG711, 16, 8000, 1 << 16, 0, 0},   // mu-law
        {1, kFourCCG726, 32, 8000, 1 << 16, 0, 0},   // G.726 at 32 kbit/s: 4 bits a sample
        {1, kFourCCPcmu, 16, 16000, 2 << 16, 0, 0},  // mu-law, reopened for the new format
    };
    for (const Header& h : frames) {
        const Bytes record = Record(h, codes);
        ASSERT_EQ(m_pipeline.PushAudio(record.data(), record.size()), 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_owner.Audio().size() >= 4; }));
    m_pipeline.Stop();
    const auto blocks = m_owner.Audio();
    const auto bytes = m_owner.AudioBytes();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(bytes[0], Expected(media::ALawToLinear, codes));
    EXPECT_EQ(bytes[1], Expected(media::MuLawToLinear, codes));
    EXPECT_EQ(bytes[2].size(), codes.size() * 4);
    EXPECT_NE(bytes[2], Expected(media::MuLawToLinear, codes));
    EXPECT_EQ(bytes[3], Expected(media::MuLawToLinear, codes));
    const uint32_t rates[] = {8000, 8000, 8000, 16000};
    const uint32_t channels[] = {1, 1, 1, 2};
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].bits, 16u);
        EXPECT_EQ(blocks[i].sampleRate, rates[i]);
        EXPECT_EQ(blocks[i].channels, channels[i]);
        EXPECT_EQ(blocks[i].byteCount, bytes[i].size());
    }
}

// Microphone PCM goes out as G.711 by the back channel's FourCC and law; anything else is not
// sent rather than sent in the wrong coding.
TEST_F(PipelineTest, TalkBackEncodesG711Only) {
    std::vector<int16_t> samples(160);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(i * 400 - 32000);
    }
    Bytes pcm(samples.size() * 2);
    std::memcpy(pcm.data(), samples.data(), pcm.size());
    Bytes mu, a;
    for (const int16_t s : samples) {
        mu.push_back(media::LinearToMuLaw(s));
        a.push_back(media::LinearToALaw(s));
    }
    ASSERT_EQ(m_pipeline.Start(kFourCCYuy2), 1);
    const Header frames[] = {
        {1, kFourCCG711, 16, 8000, 1 << 16 | 1, 0, 0},  // law 1: mu-law
        {1, kFourCCG711, 16, 8000, 1 << 16 | 0, 0, 0},  // law 0: A-law
        {1, kFourCCG726, 16, 8000, 1 << 16 | 1, 0, 0},  // not sent
        {1, kFourCCG711, 8, 8000, 1 << 16 | 1, 0, 0},   // 8-bit microphone data: not sent
        {1, kFourCCPcma, 16, 8000, 1 << 16 | 1, 0, 0},  // A-law whatever the law word
    };
    for (const Header& h : frames) {
        const Bytes record = Record(h, pcm);
        ASSERT_EQ(m_pipeline.PushTalk(record.data(), record.size()), 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_owner.Sent().size() >= 3; }));
    m_pipeline.Stop();
    EXPECT_EQ(m_owner.Sent(), (std::vector<Bytes>{mu, a, a}));
}

}  // namespace
}  // namespace viewer

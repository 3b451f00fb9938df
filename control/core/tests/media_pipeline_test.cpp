// The playback pipeline: what is queued and what is dropped (key frames, audio before video, sample
// rate 0), the clock start, discontinuity and busy flushes, decoder reopening, Stop against blocked
// workers and racing pushes, and real H.264, MPEG-4, MJPEG and G.711 frames end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control/core/codec_globals.h"
#include "control/core/media_pipeline.h"
#include "media/codec_g711.h"
#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/media/fourcc.h"
#include "testing/frame_record.h"
#include "testing/test_process.h"
#include "testing/video_fixtures.h"

namespace control {
namespace {

using testing_support::Bytes;
using testing_support::WaitUntil;
using namespace streaming;

// The id given to Start. Every owner call is checked against it.
constexpr uint32_t kId = 7;

// ---- frames as the camera channel writes them

struct FrameFields {
    // The defaults make a 320 x 240 MJPEG video frame. Medium 2 is the video the helpers below
    // send, and 1 the audio.
    uint16_t medium = 2;
    uint32_t fourcc = kFourCCMjpg;
    uint16_t kind = 0;  // video: 1 key frame; audio: codec parameter
    uint32_t keyCount = 1;
    uint16_t width = 320;  // audio: sample rate
    uint16_t height = 240;
    uint32_t flags = 0;
    uint64_t pts = 1000;
};

// Fills a MEDIA_FRAME_HEADER from the fields. For audio the width slot carries the rate, and the
// height slot is set to 16.
Bytes MakeFrame(const FrameFields& fields, const Bytes& payload) {
    MEDIA_FRAME_HEADER header{};
    header.kind = fields.kind;
    header.medium = fields.medium;
    header.fourcc = fields.fourcc;
    header.length = static_cast<uint32_t>(payload.size());
    header.heightOrFormat = fields.medium == 1 ? 16 : fields.height;
    header.widthOrRate = fields.width;
    header.flags = fields.flags;
    header.keyFrameCount = fields.keyCount;
    header.timestamp = fields.pts;
    return testing_support::FrameRecord(header, payload);
}

// Pads with 0x11 after the text, so a frame of any size can begin with the four bytes the fake
// decoder looks at.
Bytes Text(const char* text, size_t size = 64) {
    Bytes bytes(size, 0x11);
    std::memcpy(bytes.data(), text, std::min(size, std::strlen(text)));
    return bytes;
}

// kind 1 marks a key frame, and keyCount is the number of the sequence the frame belongs to.
Bytes Video(bool key, uint32_t keyCount, const Bytes& payload = Text("AAAA"), uint16_t width = 320,
            uint16_t height = 240, uint32_t flags = 0, uint64_t pts = 1000) {
    FrameFields fields;
    fields.kind = key ? 1 : 0;
    fields.keyCount = keyCount;
    fields.width = width;
    fields.height = height;
    fields.flags = flags;
    fields.pts = pts;
    return MakeFrame(fields, payload);
}

// law goes into kind and the rate into the width slot. A rate of 0 is the case the pipeline drops.
Bytes Audio(uint16_t rate = 8000, size_t bytes = 320, uint32_t flags = 0, uint64_t pts = 1000,
            uint16_t law = 1, const Bytes* payload = nullptr) {
    FrameFields fields;
    fields.medium = 1;
    fields.fourcc = kFourCCG711;
    fields.kind = law;
    fields.width = rate;
    fields.flags = flags;
    fields.pts = pts;
    return MakeFrame(fields, payload != nullptr ? *payload : Bytes(bytes, 0xFF));
}

// ---- injected decoders

// What the fake decoders saw, and a gate that holds a video decode until the test opens it.
struct CodecLog {
    // Guards every field below. It is also the lock the gate's condition variable waits with.
    std::mutex mutex;
    std::condition_variable cv;
    // While false, each FakeVideoDecoder::Decode blocks before decoding. That holds the video
    // worker, so the test can queue frames behind it.
    bool gateOpen = true;
    // Set while a decode waits at the gate, and cleared once the gate lets it through.
    bool atGate = false;
    int videoMade = 0;
    int videoDecodes = 0;
    int audioDecodes = 0;

    void CloseGate() {
        std::lock_guard lock(mutex);
        gateOpen = false;
    }
    void OpenGate() {
        {
            std::lock_guard lock(mutex);
            gateOpen = true;
        }
        cv.notify_all();
    }
    bool WaitAtGate() {
        // WaitUntil polls with its own bound and returns false if no decode reaches the gate in
        // time.
        return WaitUntil([this] {
            std::lock_guard lock(mutex);
            return atGate;
        });
    }
    int Made() {
        std::lock_guard lock(mutex);
        return videoMade;
    }
    int Decodes() {
        std::lock_guard lock(mutex);
        return videoDecodes;
    }
    int AudioDecodes() {
        std::lock_guard lock(mutex);
        return audioDecodes;
    }
};

// Its codec header is the first 4 bytes of the key frame it opens on; "FAIL" frames fail.
class FakeVideoDecoder final : public codec_MPEG_dec {
public:
    explicit FakeVideoDecoder(CodecLog& log) : m_log(log) {}
    // Reports up to the first four bytes of the opening frame as the codec header. Key frames that
    // start with other text are therefore a new header to the pipeline.
    bool Init(int, int, const uint8_t*, size_t headerBytes, size_t& headerLength) override {
        headerLength = std::min<size_t>(4, headerBytes);
        m_open = true;
        return true;
    }
    bool Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture, bool) override {
        std::unique_lock lock(m_log.mutex);
        m_log.atGate = true;
        m_log.cv.wait(lock, [this] { return m_log.gateOpen; });
        m_log.atGate = false;
        // A frame fails on a decoder that was closed, or when it starts with "FAIL".
        if (!m_open || (length >= 4 && std::memcmp(bytes, "FAIL", 4) == 0)) {
            return false;
        }
        ++m_log.videoDecodes;
        picture.SetFourCC(MakeFourCC("YV12"));
        picture.SetSize(320, 240);
        return true;
    }
    bool QueryPictureInfo(media::PictureDesc&) override { return false; }
    bool Close() override {
        m_open = false;
        return true;
    }
    int Reserved() override { return 0; }

private:
    CodecLog& m_log;
    bool m_open = false;
};

class FakeAudioDecoder final : public media::codec_WAVE_dec {
public:
    explicit FakeAudioDecoder(CodecLog& log) : m_log(log) {}
    bool Init(int, int) override { return true; }
    bool Decode(const uint8_t*, int len, media::PcmBlock& out) override {
        std::lock_guard lock(m_log.mutex);
        ++m_log.audioDecodes;
        out.samples = m_samples;
        // Hands out two PCM bytes per input byte, for at most 8 input bytes, so the result fits
        // the 16-byte buffer.
        out.byteCount = static_cast<uint32_t>(std::min(len, 8) * 2);
        return true;
    }
    bool Close() override { return true; }

private:
    CodecLog& m_log;
    uint8_t m_samples[16] = {};
};

PipelineCodecs FakeCodecs(CodecLog& log) {
    PipelineCodecs codecs;
    // Both factories capture log by reference, so the log must outlive the pipeline. The video
    // factory counts each decoder it makes, which is how tests see a decoder reopen.
    codecs.video = [&log](uint32_t) {
        std::lock_guard lock(log.mutex);
        ++log.videoMade;
        return std::make_unique<FakeVideoDecoder>(log);
    };
    codecs.audio = [&log](uint32_t) { return std::make_unique<FakeAudioDecoder>(log); };
    return codecs;
}

// ---- the owner: answers the queries, keeps copies of what it is handed

struct AudioCopy {
    uint32_t channels, rate, bits, bytes;
    std::vector<int16_t> samples;
    MEDIA_FRAME_HEADER source;
};

// Answers the queries from its atomics, which tests change while workers run. It copies each
// picture and audio block under its mutex, because they arrive on worker threads.
class Owner final : public PipelineOwner {
public:
    std::atomic<uint32_t> decodeOn{1};
    std::atomic<uint32_t> busyLimit{0};
    std::atomic<uint32_t> keepOpen{1};
    std::atomic<int> wrongId{0};

    PipelineOwner* Record() { return this; }
    int Pictures() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_pictures.size());
    }
    std::vector<media::PictureDesc> PictureList() {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }
    std::vector<AudioCopy> AudioList() {
        std::lock_guard lock(m_mutex);
        return m_audio;
    }

private:
    // Counts calls made with any id but kId. TearDown expects none.
    void CheckId(uint32_t id) {
        if (id != kId) {
            ++wrongId;
        }
    }
    bool ClockMode(uint32_t id) override {
        CheckId(id);
        return false;
    }
    bool KeyFramesOnly(uint32_t id) override {
        CheckId(id);
        return false;
    }
    bool DecodeOn(uint32_t id) override {
        CheckId(id);
        return decodeOn != 0;
    }
    double PlaySpeed(uint32_t id) override {
        CheckId(id);
        return 1.0;
    }
    uint32_t BusyLimit(uint32_t id) override {
        CheckId(id);
        return busyLimit;
    }
    bool KeepDecoderOpen(uint32_t id) override {
        CheckId(id);
        return keepOpen != 0;
    }
    void OnPicture(uint32_t id, const media::PictureDesc& picture, uint32_t) override {
        CheckId(id);
        std::lock_guard lock(m_mutex);
        m_pictures.push_back(picture);
    }
    void OnAudio(uint32_t id, const media::PcmBlock& block, uint32_t) override {
        CheckId(id);
        std::lock_guard lock(m_mutex);
        AudioCopy copy{
            block.channels, block.sampleRate, block.bitsPerSample, block.byteCount, {}, {}};
        // Joins byte pairs, low byte first, into 16-bit samples. An odd last byte is left out.
        for (uint32_t i = 0; i + 1 < block.byteCount; i += 2) {
            copy.samples.push_back(
                static_cast<int16_t>(block.samples[i] | (block.samples[i + 1] << 8)));
        }
        // Keeps the header of the frame the block came from, for the checks against the pushed
        // frame.
        std::memcpy(&copy.source, block.sourceFrame, sizeof copy.source);
        m_audio.push_back(std::move(copy));
    }

    std::mutex m_mutex;
    std::vector<media::PictureDesc> m_pictures;
    std::vector<AudioCopy> m_audio;
};

// Gathers every trace line while it lives, through a scoped hook. Count matches substrings.
class Traces {
public:
    Traces()
        : m_hook([this](std::string_view line) {
              std::lock_guard lock(m_mutex);
              m_lines.emplace_back(line);
          }) {}
    int Count(const std::string& text) {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](auto& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Declared last, so the hook is destroyed first, before the mutex and the lines it writes to.
    platform::ScopedTraceHook m_hook;
};

// A started pipeline over the fake decoders.
class PipelineTest : public ::testing::Test {
protected:
    // The ManualClock starts at 100000 ms and moves only on Advance. The pipeline is started here,
    // so every test begins with it running.
    explicit PipelineTest(uint64_t clockStartMs = 100'000)
        : m_clock(clockStartMs), m_pipeline({}, FakeCodecs(m_log), m_clock) {
        m_pipeline.SetOwner(m_owner.Record(), L"cam0");
        m_pipeline.Start(kId);
    }
    void TearDown() override { EXPECT_EQ(m_owner.wrongId.load(), 0); }

    void PushVideo(const Bytes& frame) { m_pipeline.PushVideo(frame.data()); }
    void PushAudio(const Bytes& frame) { m_pipeline.PushAudio(frame.data()); }
    // Waits until the pipeline reports Drained. A failed wait ends the test.
    void Settle() {
        ASSERT_TRUE(WaitUntil([this] { return m_pipeline.Drained(); }));
    }

    // Members are built in order and destroyed in reverse. The log, owner and clock the pipeline
    // uses are therefore made before it and outlive it.
    Traces m_traces;
    CodecLog m_log;
    Owner m_owner;
    platform::ManualClock m_clock;
    CMediaPipeline m_pipeline;
};

// ---- audio stamping

TEST(AudioFrameDuration, CameraFrameSizes) {
    struct Row {
        uint32_t bytes, rate;
        std::optional<uint64_t> ms;
    };
    // Each row pins the duration for one size and rate. A rate of 0 gives no duration at all,
    // rather than a division by zero.
    const Row rows[] = {
        {1000, 8000, 125}, {1024, 8000, 128}, {320, 8000, 40},         {500, 8000, 125},
        {2048, 16000, 64}, {160, 8000, 20},   {1000, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AudioFrameDurationMs(row.bytes, row.rate), row.ms)
            << row.bytes << " B at " << row.rate << " Hz";
    }
}

TEST_F(PipelineTest, AudioWithoutSampleRateIsDropped) {
    // Audio is only queued once video has been taken, so a key frame goes first. The frame with
    // rate 0 is then dropped without reaching the decoder.
    PushVideo(Video(true, 1));
    Settle();
    PushAudio(Audio(0));
    Settle();
    EXPECT_EQ(m_log.AudioDecodes(), 0);
    PushAudio(Audio(8000));
    Settle();
    EXPECT_EQ(m_log.AudioDecodes(), 1);
}

// ---- what is queued

TEST_F(PipelineTest, VideoStartsAtAKeyFrameAndAudioWaitsForVideo) {
    struct Step {
        const char* what;
        Bytes frame;
        bool audio;
        int videoDecodes, audioDecodes;
    };
    // Audio before any taken video is dropped, and so are non-key frames before the first key
    // frame. After the key frame, audio decodes, and so does the next frame of its sequence.
    const Step steps[] = {
        {"audio before any video", Audio(), true, 0, 0},
        {"non-key frame first", Video(false, 0), false, 0, 0},
        {"audio while only non-key frames came", Audio(), true, 0, 0},
        {"first key frame", Video(true, 1), false, 1, 0},
        {"audio once video is taken", Audio(), true, 1, 1},
        {"next frame of the sequence", Video(false, 1), false, 2, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.audio ? PushAudio(step.frame) : PushVideo(step.frame);
        Settle();
        EXPECT_EQ(m_log.Decodes(), step.videoDecodes);
        EXPECT_EQ(m_log.AudioDecodes(), step.audioDecodes);
    }
    EXPECT_EQ(m_owner.Pictures(), 2);
    EXPECT_EQ(m_owner.AudioList().size(), 1u);
}

TEST_F(PipelineTest, DecodingOffTakesAndDropsFrames) {
    // With decoding off, frames are still taken from the queue without decoding. Taking them
    // counts as video taken, so the audio that follows is queued, then dropped. When decoding is
    // turned back on, the non-key frame is skipped and the key frame decodes.
    m_owner.decodeOn = 0;
    PushVideo(Video(true, 1));
    PushVideo(Video(false, 1));
    Settle();
    EXPECT_EQ(m_log.Decodes(), 0);
    // The frames were taken, so audio is queued, and dropped in its turn.
    PushAudio(Audio());
    Settle();
    EXPECT_EQ(m_log.AudioDecodes(), 0);
    m_owner.decodeOn = 1;
    PushVideo(Video(false, 1));
    PushVideo(Video(true, 2));
    Settle();
    EXPECT_EQ(m_log.Decodes(), 1) << "decoding resumes at the next key frame";
}

// ---- the clock

TEST_F(PipelineTest, ClockStartsHalfASecondBehindTheFirstVideoFrame) {
    ASSERT_NE(m_pipeline.Clock(), nullptr);
    EXPECT_FALSE(m_pipeline.Clock()->IsRunning());
    // The clock is read straight after each push with no Settle, so starting it happens during
    // PushVideo itself.
    PushVideo(Video(false, 0, Text("AAAA"), 320, 240, 0, 5000));
    EXPECT_FALSE(m_pipeline.Clock()->IsRunning()) << "a dropped frame starts nothing";
    PushVideo(Video(true, 1, Text("AAAA"), 320, 240, 0, 7000));
    ASSERT_TRUE(m_pipeline.Clock()->IsRunning());
    // The first taken key frame has pts 7000, so the clock starts at 7000 - 500 = 6500. Advancing
    // the manual clock by 500 makes it read 7000.
    EXPECT_EQ(m_pipeline.Clock()->Now(), 6500u);
    m_clock.Advance(500);
    EXPECT_EQ(m_pipeline.Clock()->Now(), 7000u);
    PushVideo(Video(true, 2, Text("AAAA"), 320, 240, 0, 9000));
    EXPECT_EQ(m_pipeline.Clock()->Now(), 7000u) << "a running clock is left alone";
    // A discontinuity flushes and so restarts the clock at the frame that carries it.
    PushVideo(Video(true, 3, Text("AAAA"), 320, 240, 1, 20000));
    // Flag 1 marks the discontinuity, and 20000 - 500 = 19500.
    EXPECT_EQ(m_pipeline.Clock()->Now(), 19500u);
    Settle();
}

// ---- flushes

TEST_F(PipelineTest, DiscontinuityFlushesWhatIsQueued) {
    // Closing the gate holds the worker inside the first key frame's decode, so the next three
    // frames stay queued.
    m_log.CloseGate();
    PushVideo(Video(true, 1));
    ASSERT_TRUE(m_log.WaitAtGate());
    for (int i = 0; i < 3; ++i) {
        PushVideo(Video(false, 1));
    }
    // The flush waits for the worker, which is held at the gate.
    std::thread pusher([this] { PushVideo(Video(true, 2, Text("AAAA"), 320, 240, 1)); });
    // Gives the pusher time to reach the flush before the gate opens. Otherwise the worker could
    // decode the three frames before they are dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_log.OpenGate();
    pusher.join();
    Settle();
    EXPECT_EQ(m_log.Decodes(), 2) << "the key frames only: the three queued frames were dropped";
    EXPECT_EQ(m_owner.Pictures(), 2);
}

TEST_F(PipelineTest, FlushThenAudioWaitsForVideoAgain) {
    // Flush(true) resets the taken-video state, so the audio after it is dropped and the non-key
    // frame is skipped. It also closes the decoder, so the next key frame makes a second one.
    PushVideo(Video(true, 1));
    Settle();
    m_pipeline.Flush(true);
    PushAudio(Audio());
    PushVideo(Video(false, 1));
    Settle();
    EXPECT_EQ(m_log.AudioDecodes(), 0);
    EXPECT_EQ(m_log.Decodes(), 1);
    PushVideo(Video(true, 2));
    Settle();
    PushAudio(Audio());
    Settle();
    EXPECT_EQ(m_log.Decodes(), 2);
    EXPECT_EQ(m_log.Made(), 2) << "the flush closed the decoder";
    EXPECT_EQ(m_log.AudioDecodes(), 1);
}

// An owner that answers from a row and logs every call it gets, in order.
class CallLog final : public PipelineOwner {
public:
    CallLog(bool clockMode, bool keyOnly) : m_clockMode(clockMode), m_keyOnly(keyOnly) {}
    std::vector<std::string> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    size_t Count(const std::string& call) {
        const auto calls = Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

private:
    // A call with a foreign id is logged with the id appended, so the test can search for " with
    // id ".
    void Log(const char* call, uint32_t id) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(id == kId ? call : std::string(call) + " with id " + std::to_string(id));
    }
    // The comma operator logs the call first, then yields the answer.
    bool ClockMode(uint32_t id) override { return Log("ClockMode", id), m_clockMode; }
    bool KeyFramesOnly(uint32_t id) override { return Log("KeyFramesOnly", id), m_keyOnly; }
    bool DecodeOn(uint32_t id) override { return Log("DecodeOn", id), true; }
    double PlaySpeed(uint32_t id) override { return Log("PlaySpeed", id), 1.0; }
    uint32_t BusyLimit(uint32_t id) override { return Log("BusyLimit", id), 0u; }
    bool KeepDecoderOpen(uint32_t id) override { return Log("KeepDecoderOpen", id), true; }
    void OnAudio(uint32_t id, const media::PcmBlock&, uint32_t) override { Log("OnAudio", id); }
    void OnPicture(uint32_t id, const media::PictureDesc&, uint32_t) override {
        Log("OnPicture", id);
    }

    const bool m_clockMode;
    const bool m_keyOnly;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

TEST(PipelineOwnerCalls, KeyOnlyIsAskedOnlyWithoutClockModeAndNothingComesAfterStop) {
    struct Row {
        bool clockMode, keyOnly;
        size_t pictures;
        bool keyOnlyAsked;
    };
    // With clock mode off, KeyFramesOnly is asked. When it says yes, the non-key frame gives no
    // picture, so 1 instead of 2. With clock mode on, it is never asked.
    const Row rows[] = {{false, false, 2, true}, {false, true, 1, true}, {true, true, 2, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.clockMode << row.keyOnly);
        CodecLog log;
        CallLog owner(row.clockMode, row.keyOnly);
        platform::ManualClock clock(100'000);
        CMediaPipeline pipeline({}, FakeCodecs(log), clock);
        pipeline.SetOwner(&owner, L"cam0");
        pipeline.Start(kId);
        pipeline.PushVideo(Video(true, 1).data());
        pipeline.PushVideo(Video(false, 1).data());
        ASSERT_TRUE(WaitUntil([&] { return pipeline.Drained() && log.Decodes() >= 1; }));
        ASSERT_TRUE(WaitUntil([&] { return owner.Count("OnPicture") == row.pictures; }));
        pipeline.Stop();
        const std::vector<std::string> calls = owner.Calls();
        for (const std::string& call : calls) {
            EXPECT_EQ(call.find(" with id "), std::string::npos) << call;
        }
        // Each decoded frame was asked about first: on, then clock mode, then the rest.
        const auto picture = std::find(calls.begin(), calls.end(), "OnPicture");
        ASSERT_NE(picture, calls.end());
        EXPECT_NE(std::find(calls.begin(), picture, "DecodeOn"), picture);
        EXPECT_NE(std::find(calls.begin(), picture, "BusyLimit"), picture);
        EXPECT_EQ(owner.Count("KeyFramesOnly") > 0, row.keyOnlyAsked);
        // The call list must not grow in the 30 ms after Stop. Stop returns only once no worker
        // will call the owner again.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(owner.Calls().size(), calls.size()) << "a call came after Stop returned";
    }
}

// The busy limit is a share of the video queue: 9 frames of 200000 bytes behind the held key frame
// fill 85 %, and 10 fill 95 %. Past 90, the worker drops the rest of the sequence and traces Busy
// once. The next video push then flushes, which the audio after it shows by not decoding.
TEST_F(PipelineTest, BusyLimitDropsTheSequenceAndFlushesOnTheNextPush) {
    struct Row {
        int queued;  // 200,000-byte frames behind the held key frame
        bool busy;
    };
    const Row rows[] = {{9, false}, {10, true}};  // 85 % and 95 % of the video queue
    m_owner.busyLimit = 90;
    uint32_t keyCount = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.queued);
        const int decodesBefore = m_log.Decodes();
        const int busyBefore = m_traces.Count(" - cam0 : Busy\r\n");
        // Each row starts a new sequence, so its frames are not taken for the previous row's.
        const uint32_t sequence = ++keyCount;
        m_log.CloseGate();
        PushVideo(Video(true, sequence));
        ASSERT_TRUE(m_log.WaitAtGate());
        for (int i = 0; i < row.queued; ++i) {
            PushVideo(Video(false, sequence, Text("BBBB", 200'000)));
        }
        m_log.OpenGate();
        Settle();
        EXPECT_EQ(m_traces.Count(" - cam0 : Busy\r\n") - busyBefore, row.busy ? 1 : 0);
        // When busy, only the held key frame decodes. Otherwise the key frame and every queued
        // frame do.
        EXPECT_EQ(m_log.Decodes() - decodesBefore, row.busy ? 1 : 1 + row.queued);
        // Audio shows whether the next video push flushed: after a flush it waits for video.
        const int audioBefore = m_log.AudioDecodes();
        PushVideo(Video(false, sequence));
        PushAudio(Audio());
        Settle();
        EXPECT_EQ(m_log.AudioDecodes() - audioBefore, row.busy ? 0 : 1);
    }
    // Every Busy trace must be a timestamp down to the millisecond, then the name given to
    // SetOwner, then the text ending in CRLF.
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} - cam0 : Busy\r\n)");
    for (const std::string& text : m_traces.Lines()) {
        if (text.find("Busy") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(text, line)) << text;
        }
    }
}

// ---- decoder changes

TEST_F(PipelineTest, DecoderFollowsHeaderSizeAndFailures) {
    struct Step {
        const char* what;
        Bytes frame;
        int made, decodes;
        int volTraces, failTraces;
    };
    // A key frame with the same header keeps the decoder. A new header reopens it with a
    // "Different VOL Header" trace, and a new picture size reopens it without one. A failed decode
    // traces once and closes the decoder, so only the next key frame reopens it. Non-key frames of
    // a new size, of an older sequence or after a failure are dropped.
    const Step steps[] = {
        {"first key frame opens", Video(true, 1, Text("AAAA")), 1, 1, 0, 0},
        {"frame of its sequence", Video(false, 1, Text("zzzz")), 1, 2, 0, 0},
        {"key frame, same header", Video(true, 2, Text("AAAA")), 1, 3, 0, 0},
        {"key frame, new header", Video(true, 3, Text("BBBB")), 2, 4, 1, 0},
        {"its sequence goes on", Video(false, 3, Text("zzzz")), 2, 5, 1, 0},
        {"non-key frame of a new size", Video(false, 3, Text("zzzz"), 640, 480), 2, 5, 1, 0},
        {"key frame of the new size", Video(true, 4, Text("BBBB"), 640, 480), 3, 6, 1, 0},
        {"frame of an older sequence", Video(false, 3, Text("zzzz"), 640, 480), 3, 6, 1, 0},
        {"failing frame", Video(true, 5, Text("FAIL"), 640, 480), 4, 6, 2, 1},
        {"after a failure: not a key frame", Video(false, 5, Text("zzzz"), 640, 480), 4, 6, 2, 1},
        {"after a failure: key frame", Video(true, 6, Text("BBBB"), 640, 480), 5, 7, 2, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        PushVideo(step.frame);
        Settle();
        EXPECT_EQ(m_log.Made(), step.made);
        EXPECT_EQ(m_log.Decodes(), step.decodes);
        EXPECT_EQ(m_traces.Count(" - cam0 : Different VOL Header\r\n"), step.volTraces);
        EXPECT_EQ(m_traces.Count(" - cam0 : Video Decode Fail\r\n"), step.failTraces);
    }
}

// ---- Stop

TEST(PipelineStop, StopEndsBlockedWorkersAndLeavesNoThread) {
    struct Row {
        const char* what;
        bool audioWaitingForItsTime;
    };
    const Row rows[] = {{"both waiting for frames", false}, {"audio waiting for its time", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Traces traces;
        CodecLog log;
        Owner owner;
        platform::ManualClock clock(100'000);
        // Start makes two worker threads, so the count must rise by two and then return to this
        // value after Stop.
        const size_t threadsBefore = testing_support::ThreadCount();
        {
            CMediaPipeline pipeline({}, FakeCodecs(log), clock);
            pipeline.SetOwner(owner.Record(), L"cam0");
            pipeline.Start(kId);
            EXPECT_EQ(testing_support::ThreadCount(), threadsBefore + 2)
                << testing_support::ThreadNames();
            if (row.audioWaitingForItsTime) {
                // After a flush the first audio frame is read when the clock says it is due: a
                // minute from now on a clock that does not move.
                pipeline.PushVideo(Video(true, 1).data());
                ASSERT_TRUE(WaitUntil([&] { return pipeline.Drained(); }));
                pipeline.Flush(false);
                pipeline.PushVideo(Video(true, 2, Text("AAAA"), 320, 240, 0, 10'000).data());
                ASSERT_TRUE(WaitUntil([&] { return pipeline.Drained(); }));
                pipeline.PushAudio(Audio(8000, 320, 0, 70'000).data());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // The audio frame is still waiting for its time, so Stop must also wake a worker
                // blocked on the clock.
                EXPECT_FALSE(pipeline.Drained());
            }
            pipeline.Stop();
            EXPECT_EQ(testing_support::ThreadCountAfterJoin(threadsBefore), threadsBefore)
                << testing_support::ThreadNames();
            // Stop clears both the started state and the clock.
            EXPECT_FALSE(pipeline.Started());
            EXPECT_EQ(pipeline.Clock(), nullptr);
        }
        // Checked after the pipeline's scope ends, so its destructor has run as well.
        EXPECT_EQ(traces.Count("did not stop"), 0) << "a worker outlived the stop bound";
    }
}

// The kernel wakes a join a moment before it takes the ending thread out of /proc/self/task:
// counted at once, a joined thread can still be there, which made the count after Stop come out
// one too high now and then on a busy machine.
TEST(PipelineStop, AThreadThatWasJoinedIsNotCounted) {
    const size_t before = testing_support::ThreadCount();
    // 3000 create-and-join rounds. Each must count the same as before the thread existed, which
    // ThreadCountAfterJoin has to wait out.
    for (int i = 0; i < 3000; ++i) {
        std::thread([] {}).join();
        ASSERT_EQ(testing_support::ThreadCountAfterJoin(before), before)
            << "round " << i << ": " << testing_support::ThreadNames();
    }
}

TEST(PipelineStop, PushesRacingStartAndStop) {
    CodecLog log;
    Owner owner;
    // No clock is passed, so this pipeline runs on its own clock.
    CMediaPipeline pipeline({}, FakeCodecs(log));
    pipeline.SetOwner(owner.Record(), L"cam0");
    std::atomic<bool> done{false};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t) {
        // Four threads push key, audio and non-key frames without pause, while the main thread
        // starts, sometimes flushes and stops the pipeline 300 times. The pipeline must end
        // stopped, and every owner call must carry kId.
        pushers.emplace_back([&, t] {
            const Bytes key = Video(true, 1);
            const Bytes next = Video(false, 1, Text("AAAA", 20'000));
            const Bytes sound = Audio(8000, 320, t == 0 ? 1 : 0);
            while (!done) {
                pipeline.PushVideo(key.data());
                pipeline.PushAudio(sound.data());
                pipeline.PushVideo(next.data());
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        pipeline.Start(kId);
        if (round % 3 == 0) {
            pipeline.Flush(round % 2 == 0);
        }
        pipeline.Stop();
    }
    done = true;
    for (std::thread& pusher : pushers) {
        pusher.join();
    }
    EXPECT_FALSE(pipeline.Started());
    EXPECT_EQ(owner.wrongId.load(), 0);
}

// ---- real decoders

class RealPipeline : public ::testing::Test {
protected:
    // Sets up the codec globals once, before any test in the suite makes a real decoder.
    static void SetUpTestSuite() { ASSERT_TRUE(CodecGlobalsInit()); }
};

struct StreamCase {
    const char* name;
    uint32_t fourcc;
    const char* arguments;  // ffmpeg's output options
    size_t frames;
    // A decoder that reorders for B-frames may still hold this many pictures when the input ends.
    size_t heldBack = 0;  // pictures a reordering decoder may still hold at the end
    // Key frames expected in an H.264 or MPEG-4 stream. MJPEG frames are all keys.
    size_t keys = 2;
};

// Key frames: an IDR slice in H.264, an I-VOP in MPEG-4, every JPEG.
bool IsKeyFrame(uint32_t fourcc, const Bytes& frame) {
    // Only H.264 and MPEG-4 need the bitstream read. Every MJPEG frame is a key, and any other
    // fourcc never is.
    if (fourcc == kFourCCH264) {
        return testing_support::IsH264Key(frame);
    }
    if (fourcc == kFourCCMpg4) {
        return testing_support::IsMpeg4Key(frame);
    }
    return fourcc == kFourCCMjpg;
}

TEST_F(RealPipeline, StreamsDecodeToEveryPicture) {
    // Each stream is encoded from ffmpeg's test source, split into frames and pushed with key
    // flags and counts read from the bitstream. With -g 10, 20 frames hold 2 key frames, and with
    // -g 25, 60 frames hold 3.
    const StreamCase cases[] = {
        {"h264", kFourCCH264,
         "-frames:v 20 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 10 "
         "-x264-params aud=1 -f h264",
         20},
        {"mpeg4", kFourCCMpg4, "-frames:v 20 -c:v mpeg4 -g 10 -f m4v", 20},
        {"mjpeg", kFourCCMjpg, "-frames:v 6 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg", 6},
        // B-frames: the decoder holds pictures back for reordering; the last few stay inside.
        {"h264_bframes", kFourCCH264,
         "-frames:v 20 -pix_fmt yuv420p -c:v libx264 -profile:v main -bf 2 -g 10 "
         "-x264-params aud=1 -f h264",
         20, 2},
        {"mpeg4_bframes", kFourCCMpg4, "-frames:v 20 -c:v mpeg4 -bf 2 -g 10 -f m4v", 20, 1},
        // x264's defaults, as cameras send them: three B-frames, some of them references.
        {"h264_default_bframes", kFourCCH264,
         "-frames:v 60 -pix_fmt yuv420p -c:v libx264 -g 25 -x264-params aud=1 -f h264", 60, 2, 3},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchFolder folder;
        const Bytes stream = testing_support::FfmpegEncode(
            folder, c.name, std::string("-f lavfi -i testsrc=size=320x240:rate=25 ") + c.arguments);
        std::vector<Bytes> frames = c.fourcc == kFourCCH264   ? testing_support::SplitH264(stream)
                                    : c.fourcc == kFourCCMpg4 ? testing_support::SplitMpeg4(stream)
                                                              : testing_support::SplitJpeg(stream);
        ASSERT_EQ(frames.size(), c.frames);

        Owner owner;
        Traces traces;
        CMediaPipeline pipeline;
        pipeline.SetOwner(owner.Record(), L"real");
        pipeline.Start(kId);
        uint32_t keyCount = 0;
        uint64_t pts = 1000;
        for (const Bytes& payload : frames) {
            const bool key = IsKeyFrame(c.fourcc, payload);
            keyCount += key ? 1 : 0;
            FrameFields fields;
            fields.fourcc = c.fourcc;
            fields.kind = key ? 1 : 0;
            fields.keyCount = keyCount;
            // Stamps are 40 ms apart, matching 25 frames a second, so the first frame carries
            // 1040.
            fields.pts = pts += 40;
            pipeline.PushVideo(MakeFrame(fields, payload).data());
        }
        EXPECT_EQ(keyCount, c.fourcc == kFourCCMjpg ? c.frames : c.keys);
        ASSERT_TRUE(WaitUntil([&] { return pipeline.Drained(); }));
        pipeline.Stop();
        const std::vector<media::PictureDesc> pictures = owner.PictureList();
        // A decoder may hold back up to heldBack pictures, so the picture count is checked as a
        // range.
        EXPECT_LE(pictures.size(), c.frames);
        EXPECT_GE(pictures.size(), c.frames - c.heldBack);
        for (const media::PictureDesc& picture : pictures) {
            EXPECT_EQ(picture.FourCC(), MakeFourCC("YV12"));
            EXPECT_EQ(picture.Width(), 320);
            EXPECT_EQ(picture.Height(), 240);
        }
        EXPECT_EQ(traces.Count("Fail"), 0);
    }
}

// A single JPEG frame goes first, because audio is only queued once video has been taken. Four
// audio frames follow, in both laws and at two rates. Each must come out as mono 16-bit PCM at two
// bytes per input byte, every sample equal to the table conversion of its code.
TEST_F(RealPipeline, G711FramesComeOutAsPcmBlocks) {
    testing_support::ScratchFolder folder;
    const std::vector<Bytes> jpegs = testing_support::SplitJpeg(testing_support::FfmpegEncode(
        folder, "one.mjpeg", "-f lavfi -i testsrc=size=160x120 -frames:v 1 -c:v mjpeg -f mjpeg"));
    ASSERT_EQ(jpegs.size(), 1u);
    Owner owner;
    CMediaPipeline pipeline;
    pipeline.SetOwner(owner.Record(), L"real");
    pipeline.Start(kId);
    FrameFields fields;
    fields.kind = 1;
    pipeline.PushVideo(MakeFrame(fields, jpegs[0]).data());
    ASSERT_TRUE(WaitUntil([&] { return owner.Pictures() == 1; }));

    struct Row {
        uint16_t law;  // 1 mu-law, 0 A-law
        size_t bytes;
        uint16_t rate;
    };
    const Row rows[] = {{1, 320, 8000}, {1, 1000, 8000}, {0, 160, 8000}, {0, 1024, 16000}};
    Bytes payloads[std::size(rows)];
    for (size_t i = 0; i < std::size(rows); ++i) {
        for (size_t b = 0; b < rows[i].bytes; ++b) {
            // b * 7 + i gives each row different codes and spreads them across the byte range.
            payloads[i].push_back(static_cast<uint8_t>(b * 7 + i));
        }
        pipeline.PushAudio(
            Audio(rows[i].rate, rows[i].bytes, 0, 2000 + i * 200, rows[i].law, &payloads[i])
                .data());
    }
    ASSERT_TRUE(WaitUntil([&] { return pipeline.Drained(); }));
    pipeline.Stop();
    const std::vector<AudioCopy> blocks = owner.AudioList();
    ASSERT_EQ(blocks.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const AudioCopy& block = blocks[i];
        EXPECT_EQ(block.channels, 1u);
        EXPECT_EQ(block.bits, 16u);
        EXPECT_EQ(block.rate, rows[i].rate);
        EXPECT_EQ(block.bytes, rows[i].bytes * 2);
        ASSERT_EQ(block.samples.size(), rows[i].bytes);
        // The source header carries the pushed frame's fourcc and payload length.
        EXPECT_EQ(block.source.fourcc, kFourCCG711);
        EXPECT_EQ(block.source.length, rows[i].bytes);
        for (size_t s = 0; s < rows[i].bytes; ++s) {
            const uint8_t code = payloads[i][s];
            ASSERT_EQ(block.samples[s],
                      rows[i].law ? media::MuLawToLinear(code) : media::ALawToLinear(code))
                << "sample " << s;
        }
    }
}

}  // namespace
}  // namespace control

// The channel object over fakes: a scripted camera socket, a recording pipeline and recorder, a
// sound card that counts, a microphone that delivers when told and a window in memory. The GUI
// thread is the test's own, posted tasks run when the test says.
#include "viewer/app/view_channel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/fake_capture.h"
#include "platform/ui/manual_dispatcher.h"
#include "testing/recording_fakes.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"
#include "viewer/core/frame_record.h"
#include "viewer/core/media_codecs.h"

namespace viewer {
namespace {

using platform::audio::FakeCapture;
using platform::video::MemoryPresenter;
using platform::video::Rect;

struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    size_t IndexOf(const std::string& event) {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == event) {
                return i;
            }
        }
        return SIZE_MAX;
    }
};

struct Record {
    MEDIA_FRAME_HEADER header{};
    std::vector<uint8_t> payload;
};

Record Split(const uint8_t* record, size_t length) {
    Record r;
    std::memcpy(&r.header, record, sizeof r.header);
    r.payload.assign(record + sizeof r.header, record + length);
    return r;
}

// A frame handed on, as its byte form holds it.
Record Split(const MediaFrame& frame) {
    std::vector<uint8_t> bytes(FrameRecordBytes(frame));
    WriteFrameRecord(frame, bytes.data());
    return Split(bytes.data(), bytes.size());
}

struct FakeCamera {
    Log* log = nullptr;
    int useAudio = 1;
    unsigned twoWayInfo = 2;  // 2: a format is known
    std::vector<int> twoWaySwitches;
    void* user = nullptr;
    MediaCallback callback = nullptr;

    // The camera tells the client it supports talk-back and nobody holds it.
    void TalkBackFree() {
        int kind = 1;
        int mode = 2;
        uint32_t ssrc = 7;
        int status = -1;
        callback(user, &kind, &mode, &ssrc, &status);
    }
};

FakeCamera MakeCamera(Log& log) {
    FakeCamera camera;
    camera.log = &log;
    return camera;
}

class FakeSocket final : public IRtspSocket {
public:
    FakeSocket(FakeCamera& camera, void* user, MediaCallback callback) : m_camera(camera) {
        camera.user = user;
        camera.callback = callback;
    }
    void SetViewer() override {}
    int Connect(const char*, unsigned, const char*, const char*, const char*) override { return 1; }
    void Close() override { m_camera.log->Add("socket closed"); }
    int UseAudio() override { return m_camera.useAudio; }
    unsigned TwoWayInfo(unsigned* fourcc, unsigned* rate, unsigned* bits) override {
        *fourcc = kFourCCPcmu;
        *rate = 8000;
        *bits = 16;
        return m_camera.twoWayInfo;
    }
    void TwoWayOnOff(int on) override { m_camera.twoWaySwitches.push_back(on); }
    int TwoWaySend(uint8_t*, unsigned) override { return 1; }
    void GetError(unsigned long* code, char* text) override {
        *code = 0;
        text[0] = '\0';
    }

private:
    FakeCamera& m_camera;
};

struct Sink {
    std::mutex mutex;
    std::vector<Record> audio, video, talk;
    size_t Count(std::vector<Record> Sink::*list) {
        std::lock_guard lock(mutex);
        return (this->*list).size();
    }
};

class FakePipeline final : public ChannelPipeline {
public:
    FakePipeline(Sink& sink, Log& log, std::shared_ptr<FakeCapture> mic)
        : m_sink(sink), m_log(log), m_mic(std::move(mic)) {}
    int Start(uint32_t) override { return 1; }
    void Stop() override {
        m_log.Add(m_mic->Running() ? "pipeline stopped, capturing" : "pipeline stopped");
    }
    int PushAudio(const MediaFrame& f) override { return Add(m_sink.audio, f); }
    int PushVideo(const MediaFrame& f) override { return Add(m_sink.video, f); }
    int PushTalk(const MediaFrame& f) override { return Add(m_sink.talk, f); }

private:
    int Add(std::vector<Record>& list, const MediaFrame& f) {
        std::lock_guard lock(m_sink.mutex);
        list.push_back(Split(f));
        return 1;
    }
    Sink& m_sink;
    Log& m_log;
    std::shared_ptr<FakeCapture> m_mic;
};

class FakeRecorder final : public ChannelRecorder {
public:
    FakeRecorder(Sink& sink, Log& log) : m_sink(sink), m_log(log) {}
    int Start() override { return 1; }
    void Stop() override { m_log.Add("recorder stopped"); }
    void SetFolder(const std::string&) override {}
    void SetSources(bool manual, bool, bool) override {
        m_log.Add(manual ? "sources on" : "sources off");
    }
    int SwitchSource(int, bool) override { return 1; }
    int PushAudio(const MediaFrame& f) override {
        std::lock_guard lock(m_sink.mutex);
        m_sink.audio.push_back(Split(f));
        return 1;
    }
    int PushVideo(const MediaFrame& f) override {
        std::lock_guard lock(m_sink.mutex);
        m_sink.video.push_back(Split(f));
        return 1;
    }

private:
    Sink& m_sink;
    Log& m_log;
};

class CountingAudio final : public AudioOutput {
public:
    explicit CountingAudio(std::atomic<int>& blocks) : m_blocks(blocks) {}
    int Open(QWidget*, int, int, int) override { return 1; }
    void Close() override {}
    void Push(const uint8_t*, size_t, bool) override { ++m_blocks; }

private:
    std::atomic<int>& m_blocks;
};

// A loudspeaker whose start failed (no sound server): it plays nothing.
class DeadAudio final : public AudioOutput {
public:
    int Open(QWidget*, int, int, int) override { return 0; }
    void Close() override {}
    void Push(const uint8_t*, size_t, bool) override {}
};

class FakeHost final : public ChannelHost {
public:
    QWidget* VideoParent() override { return nullptr; }
    Rect ClientRect() override {
        threads.push_back(std::this_thread::get_id());
        return {0, 0, 800, 500};
    }
    void RedrawFrame() override {
        threads.push_back(std::this_thread::get_id());
        ++redraws;
    }
    std::vector<std::thread::id> threads;
    int redraws = 0;
};

class RecordingOpener final : public platform::UrlOpener {
public:
    bool Open(std::string_view url) override {
        opened.emplace_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

struct Fixture {
    Log log;
    Sink pipelineSink, recorderSink;
    FakeCamera camera = MakeCamera(log);
    std::shared_ptr<FakeCapture> mic = std::make_shared<FakeCapture>();
    testing_support::RecordingPrompt prompt;
    platform::ManualDispatcher dispatcher;
    MemoryPresenter window{{800, 500}};
    FakeHost host;
    RecordingOpener opener;
    std::atomic<int> speakerBlocks{0};
    uint64_t wallMs = 1'700'000'000'000;
    testing_support::TempFolder folder;
    AudioOutputFactory audio;  // set before Init: the loudspeaker instead of a counting one
    std::unique_ptr<CViewChannel> channel;

    enum class Recorder {
        kFake,      // a recorder that logs what it is given
        kReadOnly,  // the channel's own, on a folder that takes no file
        kReal,      // the channel's own, writing files
    };
    // tickMs: the watchdog's step; by default the tests step nothing by time.
    // below: a path under the test's folder for Record/ and Snapshot/.
    explicit Fixture(int watchdogTickMs = 3'600'000, Recorder recorder = Recorder::kFake,
                     const std::string& below = "") {
        ViewChannelParts parts;
        parts.prompt = &prompt;
        parts.dispatcher = &dispatcher;
        parts.presenter = &window;
        parts.audio = [this]() -> std::unique_ptr<AudioOutput> {
            if (audio) {
                return audio();
            }
            return std::make_unique<CountingAudio>(speakerBlocks);
        };
        parts.sockets = [this](void* user, MediaCallback callback) {
            return std::make_unique<FakeSocket>(camera, user, callback);
        };
        parts.watchdog.tickMs = watchdogTickMs;
        parts.microphone = [this]() -> std::shared_ptr<platform::audio::CaptureDevice> {
            return mic;
        };
        parts.pipeline = [this](StreamPipelineOwner&) {
            return std::make_unique<FakePipeline>(pipelineSink, log, mic);
        };
        if (recorder == Recorder::kReadOnly) {
            parts.recording.createFile = [](media::AviRecordFile&, const std::string&,
                                            const char*) { return EROFS; };
        } else if (recorder == Recorder::kFake) {
            parts.recorder = [this] { return std::make_unique<FakeRecorder>(recorderSink, log); };
        }
        parts.baseFolder = folder.Path() + below;
        parts.urlOpener = &opener;
        parts.wallClockMs = [this] { return wallMs; };
        channel = MakeViewChannel(nullptr, std::move(parts));
    }
    void Init() {
        ASSERT_EQ(channel->Init(&host, {0, 0, 800, 500}), 1);
        channel->SetDisplayReady(5);
    }
    void Connect() {
        Init();
        _CHANNEL_INFO block{};
        block.Init();
        SetField(block.host, "127.0.0.1");
        SetField(block.stream, "stream1");
        block.port = 554;
        block.channelCount = 1;
        ASSERT_EQ(channel->Connect(&block), 0);
    }
    std::string TextLine(int line) {
        CVideoWindow* w = channel->Outputs()->Window(0);
        return w != nullptr ? w->TextLine(line) : "(no window)";
    }
};

std::vector<uint8_t> Frame(uint16_t medium, uint16_t kind, uint32_t payload, uint64_t timestamp,
                           uint16_t width = 1280, uint16_t height = 720) {
    std::vector<uint8_t> bytes(sizeof(MEDIA_FRAME_HEADER) + payload, 0x5A);
    MEDIA_FRAME_HEADER h{};
    h.kind = kind;
    h.medium = medium;
    h.length = payload;
    if (medium == 1) {
        h.fourcc = kFourCCPcmu;
        h.heightOrFormat = 16;
        h.widthOrRate = 8000;
        h.channels = 1;
    } else {
        h.fourcc = kFourCCH264;
        h.heightOrFormat = height;
        h.widthOrRate = width;
    }
    h.timestamp = timestamp;
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

void Feed(CViewChannel& channel, const std::vector<uint8_t>& frame) {
    const MEDIA_FRAME_HEADER* h = reinterpret_cast<const MEDIA_FRAME_HEADER*>(frame.data());
    if (h->medium == 1) {
        channel.OnAudioFrame(frame.data(), static_cast<int>(frame.size()));
    } else {
        channel.OnVideoFrame(frame.data(), static_cast<int>(frame.size()));
    }
}

TEST(ViewChannel, SpeakerOffDropsAudioFromPipelineAndRecorderButNotVideo) {
    Fixture f;
    f.Connect();
    f.channel->SetRecord(1);
    ASSERT_EQ(f.channel->SetSpeaker(0), 0);
    Feed(*f.channel, Frame(1, 1, 160, 8000));
    Feed(*f.channel, Frame(2, 1, 1000, 90000));
    EXPECT_EQ(f.pipelineSink.Count(&Sink::audio), 0u);
    EXPECT_EQ(f.recorderSink.Count(&Sink::audio), 0u);
    EXPECT_EQ(f.pipelineSink.Count(&Sink::video), 1u);
    EXPECT_EQ(f.recorderSink.Count(&Sink::video), 1u);

    ASSERT_EQ(f.channel->SetSpeaker(1), 0);
    Feed(*f.channel, Frame(1, 1, 160, 8160));
    EXPECT_EQ(f.pipelineSink.Count(&Sink::audio), 1u);
    EXPECT_EQ(f.recorderSink.Count(&Sink::audio), 1u);
}

// A loudspeaker that could not start is refused with the device code and never shown as on.
TEST(ViewChannel, SpeakerWithoutSoundOutputIsRefusedAndItsIconStaysOff) {
    Fixture f;
    f.audio = [] { return std::make_unique<DeadAudio>(); };
    f.Connect();
    EXPECT_FALSE(f.channel->Outputs()->CanPlaySound(0));
    const std::vector<uint8_t> before = f.window.Pixels();
    EXPECT_EQ(f.channel->SetSpeaker(1), CViewChannel::kSpeakerUnavailable);
    EXPECT_EQ(f.channel->SetSpeaker(0), 0);
    f.channel->Outputs()->Window(0)->Redraw();
    EXPECT_EQ(f.window.Pixels(), before) << "no speaker icon";

    Fixture playing;
    playing.Connect();
    EXPECT_TRUE(playing.channel->Outputs()->CanPlaySound(0));
    EXPECT_EQ(playing.channel->SetSpeaker(1), 0);
}

TEST(ViewChannel, SpeakerAnswersWithoutConnectionOrAudio) {
    Fixture f;
    f.Init();
    EXPECT_EQ(f.channel->SetSpeaker(0), 1);
    f.camera.useAudio = 0;
    f.Connect();
    EXPECT_EQ(f.channel->HasAudio(), 0);
    EXPECT_EQ(f.channel->SetSpeaker(0), 2);
    EXPECT_TRUE(f.channel->SpeakerOn());
}

// A speaker switched off stays off across a disconnect and the next connect.
TEST(ViewChannel, DisconnectKeepsTheSpeakerSetting) {
    Fixture f;
    f.Connect();
    ASSERT_EQ(f.channel->SetSpeaker(0), 0);
    EXPECT_EQ(f.channel->Disconnect(), 1);
    EXPECT_FALSE(f.channel->Connected());
    EXPECT_FALSE(f.channel->SpeakerOn());
    f.Connect();
    Feed(*f.channel, Frame(1, 1, 160, 8000));
    EXPECT_EQ(f.pipelineSink.Count(&Sink::audio), 0u);
}

// The library hands its own buffer: the bodies' time rewrites go into copies.
TEST(ViewChannel, FrameBodiesRewriteTimesInCopiesOnly) {
    Fixture f;
    f.Connect();
    f.channel->SetRecord(1);
    for (uint16_t medium : {1, 2}) {
        SCOPED_TRACE(medium);
        const auto frame = Frame(medium, 1, 400, 900'000);
        const auto before = frame;
        Feed(*f.channel, frame);
        EXPECT_EQ(frame, before);
    }
    std::lock_guard lock(f.pipelineSink.mutex);
    ASSERT_EQ(f.pipelineSink.video.size(), 1u);
    EXPECT_EQ(f.pipelineSink.video[0].header.timestamp, 10'000u);  // 90 kHz ticks to ms
    EXPECT_EQ(f.pipelineSink.audio[0].header.timestamp, 900'000u);
    EXPECT_EQ(f.pipelineSink.video[0].payload, std::vector<uint8_t>(400, 0x5A));
    std::lock_guard recorded(f.recorderSink.mutex);
    ASSERT_EQ(f.recorderSink.audio.size(), 1u);
    EXPECT_EQ(f.recorderSink.audio[0].header.timestamp, f.wallMs);
}

TEST(ViewChannel, StatisticsLineOncePerSecondOfStreamTime) {
    struct Case {
        bool on;
        const char* line;
    };
    for (const Case& c : {Case{true, " 1280X720, 25fps, 0781kbps"}, Case{false, ""}}) {
        SCOPED_TRACE(c.on);
        Fixture f;
        f.Connect();
        if (c.on) {
            f.channel->ToggleStatistics();
        }
        // 25 frames of 4,000 bytes within one second, then the first frame of the next.
        for (int i = 0; i < 25; ++i) {
            Feed(*f.channel, Frame(2, i == 0 ? 1 : 0, 4000, i * 3600));
        }
        EXPECT_EQ(f.TextLine(3), "");
        Feed(*f.channel, Frame(2, 0, 4000, 90'000));
        EXPECT_EQ(f.TextLine(3), c.line);
        // Counting restarted with the new second either way: one frame in it so far.
        f.channel->ToggleStatistics();
        if (!c.on) {
            Feed(*f.channel, Frame(2, 0, 4000, 180'000));
            EXPECT_EQ(f.TextLine(3), " 1280X720, 1fps, 0031kbps");
        } else {
            EXPECT_EQ(f.TextLine(3), "");  // switched off: the line goes
        }
    }
}

// A frame is read once as it comes: one whose header declares more payload than came is
// neither decoded, recorded nor counted, whichever its medium.
TEST(ViewChannel, AFrameShorterThanItsHeaderSaysGoesNowhere) {
    Fixture f;
    f.Connect();
    f.channel->SetRecord(1);
    f.channel->ToggleStatistics();
    for (uint16_t medium : {1, 2}) {
        SCOPED_TRACE(medium);
        auto frame = Frame(medium, 1, 400, 900'000);
        frame.pop_back();
        Feed(*f.channel, frame);
    }
    EXPECT_EQ(f.pipelineSink.Count(&Sink::audio), 0u);
    EXPECT_EQ(f.pipelineSink.Count(&Sink::video), 0u);
    EXPECT_EQ(f.recorderSink.Count(&Sink::audio), 0u);
    EXPECT_EQ(f.recorderSink.Count(&Sink::video), 0u);
    EXPECT_EQ(f.TextLine(3), "");

    Feed(*f.channel, Frame(2, 1, 400, 900'000));
    EXPECT_EQ(f.pipelineSink.Count(&Sink::video), 1u);
    EXPECT_EQ(f.recorderSink.Count(&Sink::video), 1u);
    EXPECT_EQ(f.TextLine(3), " 1280X720, 0fps, 0000kbps");
}

TEST(ViewChannel, FramesNinetyThousandTicksApartGiveOneLine) {
    Fixture f;
    f.Connect();
    f.channel->ToggleStatistics();
    Feed(*f.channel, Frame(2, 1, 100, 90'000));
    EXPECT_EQ(f.TextLine(3), " 1280X720, 0fps, 0000kbps");  // the first second since connect
    Feed(*f.channel, Frame(2, 0, 100, 180'000));
    EXPECT_EQ(f.TextLine(3), " 1280X720, 1fps, 0000kbps");
}

TEST(ViewChannel, RecordedVideoTimesAtLeastThirtyMsApart) {
    Fixture f;
    f.Connect();
    f.channel->SetRecord(1);
    const uint64_t start = f.wallMs;
    for (uint64_t step : {0, 10, 10, 100}) {
        f.wallMs += step;
        Feed(*f.channel, Frame(2, 1, 10, 90'000));
    }
    std::lock_guard lock(f.recorderSink.mutex);
    ASSERT_EQ(f.recorderSink.video.size(), 4u);
    const uint64_t want[] = {start, start + 30, start + 60, start + 120};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.recorderSink.video[i].header.timestamp, want[i]) << i;
    }
}

TEST(ViewChannel, RecordingShowsTheCaptionAndStopsWithTheSwitch) {
    Fixture f;
    f.Connect();
    f.channel->SetRecord(1);
    Feed(*f.channel, Frame(2, 1, 10, 90'000));
    EXPECT_EQ(f.TextLine(2), "EVENT : Cr");
    EXPECT_EQ(f.channel->FormatEventCaption(), "EVENT : Cr");
    EXPECT_NE(f.channel->RecordFolder().find(f.folder.Path()), std::string::npos);
    f.channel->SetRecord(0);
    EXPECT_EQ(f.TextLine(2), "");
    Feed(*f.channel, Frame(2, 1, 10, 180'000));
    std::lock_guard lock(f.recorderSink.mutex);
    EXPECT_EQ(f.recorderSink.video.size(), 1u);
}

// The first picture after a connect sizes the letterbox; the window is changed on the GUI
// thread, never from the decode thread that brought the picture.
TEST(ViewChannel, FirstPictureSetsTheLetterboxOnTheGuiThread) {
    Fixture f;
    f.Connect();
    std::vector<uint8_t> pixels(static_cast<size_t>(PictureBytes(kFourCCYuy2, 640, 480)), 0x80);
    PictureBlock picture;
    picture.picture.format = kFourCCYuy2;
    picture.picture.width = 640;
    picture.picture.height = 480;
    picture.buffer = pixels.data();
    std::thread decode([&] {
        f.channel->OnPicture(picture);
        f.channel->OnPicture(picture);
    });
    decode.join();
    EXPECT_TRUE(f.host.threads.empty());
    EXPECT_EQ(f.dispatcher.RunPending(), 1u);
    EXPECT_EQ(f.host.redraws, 1);
    for (std::thread::id id : f.host.threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(f.channel->Outputs()->Window(0)->DisplayRect(), (Rect{67, 0, 733, 500}));
    PictureRect box;
    ASSERT_EQ(f.channel->GetLetterbox(&box), 0);
    EXPECT_EQ(box, (PictureRect{67, 0, 733, 500}));
    EXPECT_EQ(f.channel->PicturesShown(), 2u);
}

// Pixels of the window's last picture that differ between two presentations, in a box.
int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, Rect box) {
    int count = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const size_t at =
                (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            count += std::memcmp(&a[at], &b[at], 4) != 0 ? 1 : 0;
        }
    }
    return count;
}

// A camera that stops sending: the last picture stays on screen marked as not live (over the
// picture, top right) from the watchdog's third step without a frame, and the first new picture
// takes the mark away.
TEST(ViewChannel, FrozenPictureIsMarkedNotLiveUntilTheNextPicture) {
    Fixture f(200);
    f.Connect();
    std::vector<uint8_t> pixels(static_cast<size_t>(PictureBytes(kFourCCYuy2, 640, 480)), 0x80);
    PictureBlock picture;
    picture.picture.format = kFourCCYuy2;
    picture.picture.width = 640;
    picture.picture.height = 480;
    picture.buffer = pixels.data();
    const auto frame = Frame(2, 1, 1000, 90000);
    auto cameraSends = [&] {
        int kind = 0;
        int length = static_cast<int>(frame.size());
        f.camera.callback(f.camera.user, &kind, const_cast<uint8_t*>(frame.data()), &length,
                          nullptr);
        f.channel->OnPicture(picture);
    };
    cameraSends();
    f.dispatcher.RunPending();  // the letterbox
    cameraSends();
    ASSERT_TRUE(f.channel->PictureLive());
    const std::vector<uint8_t> live = f.window.Pixels();
    const int width = f.window.Shown().width;
    const int height = f.window.Shown().height;
    ASSERT_GT(width, 0);

    // No frame from here on: the watchdog's steps mark the picture.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return f.TextLine(1) == CViewChannel::kNotLiveReconnecting; }));
    EXPECT_FALSE(f.channel->PictureLive());
    const std::vector<uint8_t> marked = f.window.Pixels();
    ASSERT_EQ(marked.size(), live.size());
    EXPECT_GT(Differing(live, marked, width, {width / 2, 0, width, height / 4}), 0)
        << "the mark is drawn over the picture's top right";
    EXPECT_EQ(Differing(live, marked, width, {0, height / 4, width, height}), 0)
        << "the rest of the picture is the frozen one";

    // Given up, the mark says so.
    f.channel->OnFramesStopped(false);
    EXPECT_EQ(f.TextLine(1), CViewChannel::kNotLiveDisconnected);

    // The camera is back: its first picture clears the mark.
    cameraSends();
    EXPECT_TRUE(f.channel->PictureLive());
    EXPECT_EQ(f.TextLine(1), "");
    EXPECT_EQ(f.window.Pixels(), live);
}

// Before the first picture there is nothing to take for live, and a disconnect ends the mark.
TEST(ViewChannel, NotLiveMarkOnlyOverAPictureAndNotAfterADisconnect) {
    Fixture f;
    f.Connect();
    f.channel->OnFramesStopped(true);
    EXPECT_TRUE(f.channel->PictureLive());
    EXPECT_EQ(f.TextLine(1), "");
    std::vector<uint8_t> pixels(static_cast<size_t>(PictureBytes(kFourCCYuy2, 64, 48)), 0x80);
    PictureBlock picture;
    picture.picture.format = kFourCCYuy2;
    picture.picture.width = 64;
    picture.picture.height = 48;
    picture.buffer = pixels.data();
    f.channel->OnPicture(picture);
    f.channel->OnFramesStopped(true);
    EXPECT_FALSE(f.channel->PictureLive());
    f.channel->Disconnect();
    EXPECT_TRUE(f.channel->PictureLive());
    EXPECT_EQ(f.TextLine(1), "");
}

TEST(ViewChannel, PictureArrivingAfterReleaseNeverReachesTheWindow) {
    Fixture f;
    f.Connect();
    PictureBlock picture;
    picture.picture.format = kFourCCYuy2;
    picture.picture.width = 640;
    picture.picture.height = 480;
    std::vector<uint8_t> pixels(PictureBytes(kFourCCYuy2, 640, 480), 0x80);
    picture.buffer = pixels.data();
    f.channel->OnPicture(picture);
    f.channel->Release();
    f.dispatcher.RunPending();
    EXPECT_EQ(f.host.redraws, 0);
    EXPECT_TRUE(f.host.threads.empty());
}

TEST(ViewChannel, MicrophoneAnswers) {
    struct Case {
        const char* name;
        bool init;
        bool free;
        unsigned twoWayInfo;
        int result;
    };
    for (const Case& c : {
             Case{"no connection manager", false, true, 2, 1},
             Case{"talk-back not offered", true, false, 2, 3},
             Case{"no format", true, true, 0, 4},
             Case{"granted", true, true, 2, 0},
         }) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.camera.twoWayInfo = c.twoWayInfo;
        if (c.init) {
            f.Connect();
            if (c.free) {
                f.camera.TalkBackFree();
            }
        }
        EXPECT_EQ(f.channel->SetMic(1), c.result);
        EXPECT_EQ(f.mic->Running(), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(f.channel->SetMic(0), 0);
            EXPECT_FALSE(f.mic->Running());
        }
    }
}

// A camera that gave no format leaves talk-back free for the next try, not stuck on.
TEST(ViewChannel, FailedFormatSwitchesTalkBackOffAgain) {
    Fixture f;
    f.camera.twoWayInfo = 0;
    f.Connect();
    f.camera.TalkBackFree();
    ASSERT_EQ(f.channel->SetMic(1), 4);
    EXPECT_EQ(f.camera.twoWaySwitches, (std::vector<int>{1}));
    f.camera.twoWayInfo = 2;
    EXPECT_EQ(f.channel->SetMic(1), 0);
    EXPECT_TRUE(f.mic->Running());
}

TEST(ViewChannel, MicrophoneBuffersGoToTheTalkQueueBehindTheirHeader) {
    Fixture f;
    f.Connect();
    f.camera.TalkBackFree();
    ASSERT_EQ(f.channel->SetMic(1), 0);
    ASSERT_TRUE(f.mic->Deliver(1));
    std::lock_guard lock(f.pipelineSink.mutex);
    ASSERT_EQ(f.pipelineSink.talk.size(), 1u);
    const Record& r = f.pipelineSink.talk[0];
    uint8_t h[48];
    std::memcpy(h, &r.header, sizeof h);
    const uint8_t want[24] = {1,  0, 1,    0,    'g', '7', '1', '1', 0xD0, 0x07, 0, 0,
                              16, 0, 0x40, 0x1F, 0,   0,   0,   0,   1,    0,    1, 0};
    EXPECT_EQ(std::vector<uint8_t>(h, h + 24), std::vector<uint8_t>(want, want + 24));
    EXPECT_EQ(std::vector<uint8_t>(h + 24, h + 48), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(r.payload.size(), 2000u);  // an eighth of a second at 8 kHz, 16 bits
}

TEST(ViewChannel, OversizedMicrophoneBufferIsCutToTheFrame) {
    Fixture f;
    f.Connect();
    std::vector<uint8_t> big(CViewChannel::kTalkPayloadBytes + 4096, 0x11);
    CViewChannel::OnMicData(f.channel.get(), big.data(), static_cast<uint32_t>(big.size()));
    std::lock_guard lock(f.pipelineSink.mutex);
    ASSERT_EQ(f.pipelineSink.talk.size(), 1u);
    EXPECT_EQ(f.pipelineSink.talk[0].header.length, CViewChannel::kTalkPayloadBytes);
    EXPECT_EQ(f.pipelineSink.talk[0].payload.size(), CViewChannel::kTalkPayloadBytes);
}

// Release: the connection ends, the capture stops before what it feeds, then the pipeline and
// the recorder; nothing is called afterwards.
TEST(ViewChannel, ReleaseOrder) {
    Fixture f;
    f.Connect();
    f.camera.TalkBackFree();
    f.channel->SetRecord(1);
    ASSERT_EQ(f.channel->SetMic(1), 0);
    EXPECT_EQ(f.channel->Release(), 1);
    EXPECT_FALSE(f.mic->Running());
    const size_t closed = f.log.IndexOf("socket closed");
    const size_t recordOff = f.log.IndexOf("sources off");
    const size_t pipeline = f.log.IndexOf("pipeline stopped");
    const size_t recorder = f.log.IndexOf("recorder stopped");
    ASSERT_NE(pipeline, SIZE_MAX) << "the capture still ran when the pipeline stopped";
    EXPECT_LT(closed, recordOff);
    EXPECT_LT(recordOff, pipeline);
    EXPECT_LT(pipeline, recorder);
    EXPECT_EQ(f.channel->Outputs()->Window(0), nullptr);
    // Late calls find nothing to act on.
    EXPECT_EQ(f.channel->SetMic(1), 1);
    f.channel->TakeSnapshot();
    EXPECT_EQ(f.channel->Release(), 1);
}

TEST(ViewChannel, ConnectRefusesMissingBlockAndNoChannels) {
    Fixture f;
    f.Init();
    EXPECT_EQ(f.channel->Connect(nullptr), -1);
    _CHANNEL_INFO block{};
    block.Init();
    SetField(block.host, "127.0.0.1");
    EXPECT_EQ(f.channel->Connect(&block), -1);
    EXPECT_FALSE(f.channel->Connected());
}

TEST(ViewChannel, WebPageOpensOnlyPlainHosts) {
    struct Case {
        const char* host;
        int result;
        const char* url;  // null: nothing opened
    };
    for (const Case& c : {Case{"", 0, nullptr}, Case{"192.168.0.90", 1, "http://192.168.0.90"},
                          Case{"cam.example:8080", 1, "http://cam.example:8080"},
                          Case{"evil.example/x?y", 0, nullptr}, Case{"a b", 0, nullptr},
                          Case{"host\n--help", 0, nullptr}, Case{"user@host", 0, nullptr}}) {
        SCOPED_TRACE(c.host);
        Fixture f;
        EXPECT_EQ(f.channel->OpenWebPage(c.host), c.result);
        if (c.url != nullptr) {
            EXPECT_EQ(f.opener.opened, std::vector<std::string>{c.url});
        } else {
            EXPECT_TRUE(f.opener.opened.empty());
        }
    }
}

// A recording that cannot write is off and says why: a folder that cannot be made at once, one
// that takes no file (a read-only mount) at the first key frame; once for each switch-on.
TEST(ViewChannel, ARecordingThatCannotWriteIsOffAndSaysWhy) {
    struct Case {
        const char* name;
        bool fileInTheWay;
        const char* reason;
    };
    for (const Case& c : {Case{"a file where the folder goes", true, "Not a directory"},
                          Case{"a read-only folder", false, "Read-only file system"}}) {
        SCOPED_TRACE(c.name);
        Fixture f(3'600'000, Fixture::Recorder::kReadOnly);
        f.Connect();
        if (c.fileInTheWay) {
            std::ofstream(f.folder.Path("Record")) << "x";
        }
        f.channel->SetRecord(1);
        for (int i = 0; i < 3; ++i) {
            Feed(*f.channel, Frame(2, 1, 100, 90 * 40 * i));
        }
        EXPECT_TRUE(testing_support::WaitUntil([&] {
            f.dispatcher.RunPending();
            return !f.prompt.shown.empty();
        }));
        // Later key frames tell nothing more.
        Feed(*f.channel, Frame(2, 1, 100, 90 * 40 * 3));
        f.dispatcher.RunPending();
        const std::string text =
            "Can't record in " + f.folder.Path("Record") + ": " + c.reason + ".";
        EXPECT_EQ(f.prompt.shown, std::vector<std::string>{text});
        // The mark is off and nothing more goes to the recorder.
        EXPECT_EQ(f.TextLine(2), "");
        EXPECT_EQ(f.channel->FormatEventCaption(), "EVENT : ");
    }
}

// A record folder removed while it records is noticed within a second of recording, as the
// control notices it: the recording stops, its mark goes and the user is told; nothing is made
// in its place until the user records again.
TEST(ViewChannel, ARecordFolderRemovedWhileRecordingEndsTheRecordingAndSaysSo) {
    Fixture f(3'600'000, Fixture::Recorder::kReal);
    f.Connect();
    const std::string folder = f.folder.Path("Record");
    f.channel->SetRecord(1);
    ASSERT_TRUE(f.channel->Recording());
    uint32_t ts = 0;
    const auto feedFor = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            f.wallMs += 100;
            ts += 9000;
            Feed(*f.channel, Frame(2, 1, 100, ts));
        }
    };
    feedFor(3);
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return std::filesystem::exists(folder) && !std::filesystem::is_empty(folder); }));
    std::filesystem::remove_all(folder);
    // A second and a half of frames: the loss is seen at the next second's check.
    feedFor(15);
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        f.dispatcher.RunPending();
        return !f.prompt.shown.empty();
    }));
    EXPECT_EQ(f.prompt.shown, std::vector<std::string>{"Recording stopped : " + folder +
                                                       " was removed or moved away."});
    EXPECT_FALSE(f.channel->Recording());
    EXPECT_EQ(f.TextLine(2), "");
    EXPECT_EQ(f.channel->FormatEventCaption(), "EVENT : ");
    feedFor(15);
    f.dispatcher.RunPending();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(f.prompt.shown.size(), 1u);

    // Recording again makes the folder and a file in it.
    f.channel->SetRecord(1);
    feedFor(3);
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return std::filesystem::exists(folder) && !std::filesystem::is_empty(folder); }));
    f.channel->SetRecord(0);
}

TEST(ViewChannel, SnapshotsInOneSecondNeverReplaceOneAnother) {
    setenv("TZ", "UTC0", 1);
    tzset();
    Fixture f;
    f.Connect();
    f.wallMs = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
    std::vector<uint8_t> pixels(PictureBytes(kFourCCYuy2, 320, 240), 0x80);
    PictureBlock picture;
    picture.picture = {kFourCCYuy2, 320, 240, {}};
    picture.buffer = pixels.data();
    f.channel->OnPicture(picture);
    f.dispatcher.RunPending();
    for (int i = 0; i < 4; ++i) {
        f.channel->TakeSnapshot();
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(f.folder.Path("Snapshot"))) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"2023-11-14-221320 (2).jpg", "2023-11-14-221320 (3).jpg",
                                        "2023-11-14-221320 (4).jpg", "2023-11-14-221320.jpg"}));
    EXPECT_TRUE(f.prompt.shown.empty());

    // A folder that cannot be made: the user is told.
    std::filesystem::remove_all(f.folder.Path("Snapshot"));
    std::ofstream(f.folder.Path("Snapshot")) << "x";
    f.channel->TakeSnapshot();
    EXPECT_EQ(f.prompt.shown,
              std::vector<std::string>{"Can't save the snapshot in " + f.folder.Path("Snapshot") +
                                       ": Not a directory."});
}

// "/d...d/d...d" of length bytes, no name longer than a file system takes.
std::string LongPath(size_t length) {
    std::string path;
    while (path.size() < length) {
        size_t name = std::min<size_t>(200, length - path.size() - 1);
        if (length - path.size() - (name + 1) == 1) {
            --name;
        }
        path += "/" + std::string(name, 'd');
    }
    return path;
}

// A snapshot path is as long as the file system takes it: one of 1,024 bytes is saved, and one
// past the system's limit is refused with the message other failed snapshots give.
TEST(ViewChannel, LongSnapshotPathsAreSavedOrTheUserIsTold) {
    setenv("TZ", "UTC0", 1);
    tzset();
    const std::string name = "/Snapshot/2023-11-14-221320.jpg";
    struct Case {
        const char* what;
        size_t pathBytes;  // of the snapshot's full path
        bool saved;
    };
    const Case cases[] = {{"1,024 bytes", 1024, true}, {"past the system's limit", 4100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempFolder probe;
        const std::string below = LongPath(c.pathBytes - probe.Path().size() - name.size());
        Fixture f(3'600'000, Fixture::Recorder::kFake, below);
        const std::string folder = f.folder.Path() + below + "/Snapshot";
        ASSERT_EQ(f.folder.Path().size(), probe.Path().size());
        ASSERT_EQ((folder + name.substr(9)).size(), c.pathBytes);
        f.Connect();
        f.wallMs = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
        std::vector<uint8_t> pixels(PictureBytes(kFourCCYuy2, 320, 240), 0x80);
        PictureBlock picture;
        picture.picture = {kFourCCYuy2, 320, 240, {}};
        picture.buffer = pixels.data();
        f.channel->OnPicture(picture);
        f.dispatcher.RunPending();
        f.channel->TakeSnapshot();
        std::error_code ignored;
        const bool written =
            std::filesystem::is_regular_file(folder + "/2023-11-14-221320.jpg", ignored);
        EXPECT_EQ(written, c.saved);
        if (c.saved) {
            EXPECT_TRUE(f.prompt.shown.empty());
        } else {
            EXPECT_EQ(f.prompt.shown, std::vector<std::string>{"Can't save the snapshot in " +
                                                               folder + ": File name too long."});
        }
    }
}

TEST(ViewChannel, SnapshotNamedByLocalTimeInTheSnapshotFolder) {
    setenv("TZ", "UTC0", 1);
    tzset();
    Fixture f;
    f.Connect();
    f.wallMs = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
    std::vector<uint8_t> pixels(PictureBytes(kFourCCYuy2, 320, 240), 0x80);
    PictureBlock picture;
    picture.picture = {kFourCCYuy2, 320, 240, {}};
    picture.buffer = pixels.data();
    f.channel->OnPicture(picture);
    f.dispatcher.RunPending();
    f.channel->TakeSnapshot();
    EXPECT_EQ(f.channel->SnapshotFolder(), f.folder.Path() + "/Snapshot");
    const std::string file = f.folder.Path() + "/Snapshot/2023-11-14-221320.jpg";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    std::ifstream in(file, std::ios::binary);
    char magic[3] = {};
    in.read(magic, 3);
    EXPECT_EQ(std::string(magic, 3), "\xFF\xD8\xFF");
}

}  // namespace
}  // namespace viewer

// The channel playing GStreamer's RTSP server (camsim.py: H.264 and PCMU, interleaved over
// Mirrasol) into a window on a private Xvfb, its sound into a private sound server, both started
// here and stopped by their pids: the picture on screen beside FFmpeg's decode of the same
// stream, the tone at the null sink's monitor, a recording and a snapshot that ffprobe reads, a
// server killed and started again mid-view, and connect/disconnect cycles that leak nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qt/qt_dispatcher.h"
#include "testing/ffmpeg_frame.h"
#include "testing/heard_tone.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/private_x_server.h"
#include "testing/screen_shot.h"
#include "testing/scripted_peer.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"
#include "viewer/app/view_channel.h"
#include "viewer/core/stream_pipeline.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;
using testing_support::CommandOutput;
using testing_support::FolderEntries;
using testing_support::PeerProcess;
using testing_support::PrivatePulse;
using testing_support::PulseRecorder;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

template <class Done>
bool ProcessUntil(Done done, std::chrono::milliseconds bound) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < bound.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

void ProcessFor(std::chrono::milliseconds span) {
    ProcessUntil([] { return false; }, span);
}

std::unique_ptr<PeerProcess> Camera(int port = 0, bool unshared = false) {
    std::vector<std::string> args{
        "--port", std::to_string(port), "--mount", "/cam=h264+pcmu", "--width",
        "320",    "--height",           "240",     "--lifetime",     "600"};
    if (unshared) {
        args.push_back("--unshared");
    }
    return std::make_unique<PeerProcess>("camsim.py", args);
}

class NoPrompt final : public platform::Prompt {
public:
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// The main window's client area, frameless at the screen's origin.
class HostWindow final : public ChannelHost {
public:
    HostWindow() {
        m_widget.setWindowFlag(Qt::FramelessWindowHint);
        m_widget.setGeometry(0, 0, kWidth, kHeight);
        m_widget.setStyleSheet("background: black");
        m_widget.show();
        ProcessUntil([&] { return m_widget.isVisible(); }, 10s);
    }
    QWidget* VideoParent() override { return &m_widget; }
    platform::video::Rect ClientRect() override {
        return {0, 0, m_widget.width(), m_widget.height()};
    }
    void RedrawFrame() override { ++redraws; }
    QWidget& Widget() { return m_widget; }
    int redraws = 0;

private:
    QWidget m_widget;
};

struct Live {
    NoPrompt prompt;
    platform::QtDispatcher dispatcher;
    HostWindow host;
    testing_support::TempFolder folder{"vchannel"};
    std::unique_ptr<CViewChannel> channel;

    std::atomic<int> sockets{0};

    explicit Live(
        int tickMs = 1000,
        std::function<std::unique_ptr<ChannelPipeline>(StreamPipelineOwner&)> pipeline = {}) {
        ViewChannelParts parts;
        parts.pipeline = std::move(pipeline);
        parts.sockets = [this](void* user, MediaCallback callback) {
            ++sockets;
            return MakeMirrasolSocket(user, callback);
        };
        parts.prompt = &prompt;
        parts.dispatcher = &dispatcher;
        parts.baseFolder = folder.Path();
        parts.watchdog.tickMs = tickMs;
        channel = MakeViewChannel(nullptr, std::move(parts));
        EXPECT_EQ(channel->Init(&host, host.ClientRect()), 1);
        channel->SetWindowOrigin(0, 0);
        channel->SetDisplayReady(5);
        channel->ShowVideo();
    }
    ~Live() {
        channel->SetDisplayReady(0);
        channel->Release();
        dispatcher.Close();
    }
    int Connect(int port, const char* stream = "cam") {
        _CHANNEL_INFO block{};
        block.Init();
        SetField(block.host, "127.0.0.1");
        SetField(block.stream, stream);
        SetField(block.user, "user");
        SetField(block.password, "pass");
        block.port = static_cast<uint32_t>(port);
        block.channelCount = 1;
        const int result = channel->Connect(&block);
        EXPECT_EQ(result, 0) << block.errorText;
        return result;
    }
};

std::vector<std::string> FilesIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            files.push_back(name);
        }
    }
    return files;
}

std::string Probe(const std::string& path, const std::string& entries) {
    return CommandOutput("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path +
                         "'")
        .value_or("(ffprobe failed)");
}

PrivatePulse* g_pulse = nullptr;

TEST(ViewChannelPeer, PictureSoundRecordingAndSnapshotOfACamera) {
    ASSERT_TRUE(g_pulse->Ready()) << g_pulse->Log();
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    const std::string soundPath = testing_support::TempPath("vchannel.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "s16le", soundPath);
    ASSERT_TRUE(recorder.Started());
    Live live;
    ASSERT_EQ(live.Connect(camera->Port()), 0);
    EXPECT_NE(live.channel->HasAudio(), 0);
    live.channel->SetRecord(1);

    ASSERT_TRUE(ProcessUntil([&] { return live.channel->PicturesShown() >= 50; }, 30s));
    EXPECT_EQ(live.host.redraws, 1);
    ProcessFor(1s);

    // The picture on screen matches FFmpeg's over the bars and the strip below them (the
    // pattern's bottom right is moving noise).
    const QImage shot = live.host.Widget()
                            .screen()
                            ->grabWindow(0, 0, 0, kWidth, kHeight)
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const std::vector<uint8_t> expected = testing_support::FfmpegFrame(
        "rtsp://127.0.0.1:" + std::to_string(camera->Port()) + "/cam", kWidth, kHeight);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    EXPECT_LT(platform::video::testing::MeanError(shot, expected,
                                                  QRect(0, 20, kWidth, kHeight * 3 / 4 - 20)),
              10.0);

    // The camera's 440 Hz tone reached the sound server.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return testing_support::ReadFileBytes(soundPath).size() > 8000 * 2 * 3; }, 20s));
    const std::vector<uint8_t> sound = testing_support::ReadFileBytes(soundPath);
    const testing_support::HeardTone heard =
        testing_support::HearS16(sound, sound.size() / 2 - 8000, 8000, 8000);
    EXPECT_GT(heard.soundingRms, 1000.0);
    EXPECT_NEAR(heard.hertz, 440.0, 45.0);
    // Gaps of a player starved under load are judged apart from the pitch.
    EXPECT_LT(heard.silentShare, 0.5);
    recorder.Stop();

    // A snapshot at the picture's size.
    live.channel->TakeSnapshot();
    const std::string snapshots = live.folder.Path() + "/Snapshot";
    ASSERT_EQ(FilesIn(snapshots, ".jpg").size(), 1u);
    EXPECT_EQ(Probe(FilesIn(snapshots, ".jpg")[0], "stream=codec_name,width,height"),
              "mjpeg,320,240\n");

    // The recording ends with the switch and holds the camera's video and sound.
    ProcessFor(2s);
    live.channel->SetRecord(0);
    const std::string records = live.folder.Path() + "/Record";
    ASSERT_TRUE(ProcessUntil([&] { return !FilesIn(records, ".avi").empty(); }, 20s));
    EXPECT_EQ(Probe(FilesIn(records, ".avi")[0], "stream=codec_type,codec_name"),
              "h264,video\npcm_s16le,audio\n");
    EXPECT_EQ(live.channel->Disconnect(), 1);
    EXPECT_TRUE(live.prompt.shown.empty());
}

TEST(ViewChannelPeer, ServerKilledAndStartedAgainPicturesReturn) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    const int port = camera->Port();
    Live live(50);
    ASSERT_EQ(live.Connect(port), 0);
    ASSERT_TRUE(ProcessUntil([&] { return live.channel->PicturesShown() >= 25; }, 30s));

    EXPECT_TRUE(live.channel->PictureLive());
    const int socketsBefore = live.sockets.load();
    camera->Stop();
    camera.reset();
    // The last picture stays, marked as not live, while the watchdog's attempts fail.
    CVideoWindow* window = live.channel->Outputs()->Window(0);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(ProcessUntil(
        [&] { return window->TextLine(1) == CViewChannel::kNotLiveReconnecting; }, 20s));
    EXPECT_FALSE(live.channel->PictureLive());
    ASSERT_TRUE(ProcessUntil([&] { return live.sockets.load() > socketsBefore; }, 20s));
    ProcessFor(500ms);
    EXPECT_FALSE(live.channel->PictureLive());
    const uint32_t before = live.channel->PicturesShown();
    camera = Camera(port);
    ASSERT_TRUE(camera->Ready());
    ASSERT_EQ(camera->Port(), port);
    EXPECT_TRUE(ProcessUntil([&] { return live.channel->PicturesShown() >= before + 25; }, 60s))
        << live.channel->PicturesShown() - before << " pictures since the restart";
    EXPECT_TRUE(live.channel->Connected());
    // Live again: the mark went with the first new picture.
    EXPECT_TRUE(live.channel->PictureLive());
    EXPECT_EQ(window->TextLine(1), "");
}

// What went into the channel's pipeline and what came out of it: the video frames pushed, and the
// luma of every picture handed back (YUY2, as the channel decodes without a system environment).
struct PipelineTap {
    std::mutex lock;
    size_t frames = 0;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint32_t> formats;
};

// The channel's own pipeline with a tap between it and the channel.
class TappedPipeline final : public ChannelPipeline, public StreamPipelineOwner {
public:
    TappedPipeline(StreamPipelineOwner& channel, PipelineTap& tap)
        : m_channel(channel), m_tap(tap), m_pipeline(*this) {}
    int Start(uint32_t format) override {
        m_pipeline.Create();
        return m_pipeline.Start(format);
    }
    void Stop() override { m_pipeline.Destroy(); }
    int PushAudio(const MediaFrame& frame) override { return m_pipeline.PushAudio(frame); }
    int PushVideo(const MediaFrame& frame) override {
        const int queued = m_pipeline.PushVideo(frame);
        std::lock_guard<std::mutex> hold(m_tap.lock);
        m_tap.frames += queued;
        return queued;
    }
    int PushTalk(const MediaFrame& frame) override { return m_pipeline.PushTalk(frame); }
    void OnDecodedAudio(const AudioBlock& block) override { m_channel.OnDecodedAudio(block); }
    void OnPicture(const PictureBlock& block) override {
        {
            std::lock_guard<std::mutex> hold(m_tap.lock);
            m_tap.formats.push_back(block.picture.format);
            const DecodedPicture& p = block.picture;
            if (p.format == kFourCCYv12) {
                m_tap.pictures.push_back(
                    testing_support::LumaCopy(p.yv12.Y(), p.yv12.YStride(), p.width, p.height));
            } else if (p.format == kFourCCYuy2 && block.buffer != nullptr) {
                m_tap.pictures.push_back(
                    testing_support::LumaCopy(block.buffer, block.stride, p.width, p.height, 2));
            }
        }
        m_channel.OnPicture(block);
    }
    void TwoWaySend(const uint8_t* data, size_t bytes) override {
        m_channel.TwoWaySend(data, bytes);
    }

private:
    StreamPipelineOwner& m_channel;
    PipelineTap& m_tap;
    CStreamPipeline m_pipeline;
};

// A camera sending B-frames (its pictures reordered): every frame the decoder takes gives its
// picture, in presentation order, each the same as FFmpeg's decode of that frame. The stream is
// a file camsim plays once from its start, so every frame of it is received.
class ViewChannelBFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(ViewChannelBFrames, EveryPictureIsShownInOrderAsFfmpegDecodesIt) {
    const std::string codec = GetParam();
    testing_support::TempFolder folder("vchannel-bframes");
    const std::string file = folder.Path() + "/" + codec + ".mkv";
    ASSERT_TRUE(testing_support::MakeBFrameVideo(file, codec, kWidth, kHeight, 3));
    ASSERT_GT(testing_support::BFrameCount(file), 10u);
    const auto reference = testing_support::FfmpegLumaPlanes(file, kWidth, kHeight);
    ASSERT_EQ(reference.size(), 75u);
    auto camera = std::make_unique<PeerProcess>(
        "camsim.py", std::vector<std::string>{"--port", "0", "--mount", "/file=file:" + file,
                                              "--lifetime", "600"});
    ASSERT_TRUE(camera->Ready());

    PipelineTap tap;
    Live live(1000, [&](StreamPipelineOwner& channel) {
        return std::make_unique<TappedPipeline>(channel, tap);
    });
    ASSERT_EQ(live.Connect(camera->Port(), "file"), 0);
    // The file lasts 3 s; then nothing more comes, and the pictures have time to be drawn.
    auto frames = [&] {
        std::lock_guard<std::mutex> hold(tap.lock);
        return tap.frames;
    };
    EXPECT_TRUE(ProcessUntil([&] { return frames() >= reference.size(); }, 30s));
    ProcessFor(1s);
    const size_t received = frames();
    const uint32_t drawn = live.channel->PicturesShown();
    EXPECT_EQ(live.channel->Disconnect(), 1);
    std::lock_guard<std::mutex> hold(tap.lock);
    std::printf("%s with B-frames: %u pictures drawn of %zu frames received\n", codec.c_str(),
                drawn, received);
    EXPECT_EQ(received, reference.size());
    EXPECT_GE(drawn * 100, received * 95) << drawn << " pictures drawn of " << received;
    ASSERT_EQ(tap.pictures.size(), tap.formats.size()) << "pictures handed on as YV12 or YUY2";
    EXPECT_EQ(tap.pictures.size(), drawn);
    const testing_support::PictureOrder order =
        testing_support::MatchInOrder(tap.pictures, reference);
    EXPECT_EQ(order.first, 0);
    EXPECT_EQ(order.inOrder, tap.pictures.size()) << "pictures the same as FFmpeg's, in order";
    EXPECT_TRUE(live.prompt.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, ViewChannelBFrames, ::testing::Values("h264", "mpeg4"),
                         [](const auto& info) { return std::string(info.param); });

// Talk-back over Mirrasol to a scripted camera that offers its back channel free and grants it:
// the camera receives mu-law of the private sound server's 440 Hz sine until the switch goes off.
TEST(ViewChannelPeer, TheCameraHearsTheMicrophoneUntilItIsSwitchedOff) {
    ASSERT_TRUE(g_pulse->Ready()) << g_pulse->Log();
    const std::string sdp =
        "v=0\r\ns=x\r\ni=ba:2\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=control:v\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n";
    auto ok = [](const std::string& extra) {
        return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + extra + "\r\n";
    };
    // Once the stream plays: a receiver report and the back-channel reply saying it is free, on
    // the audio medium's RTCP channel.
    const std::string free =
        "2404001c80c90001000000098fcc00040000000949435641"
        "00a00004ffffffff";
    testing_support::ScriptedPeer camera(
        std::vector<testing_support::ScriptStep>{
            {ok(""), "", ""},
            {"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\n"
             "Content-Length: " +
                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
             "", ""},
            {ok("Session: 5\r\nTransport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n"), "", ""},
            {ok("Session: 5\r\nTransport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n"), "", ""},
            {ok(""), "", ""},
            {"", "", "\"raw\": true, \"delay_ms\": 200, \"hex\": \"" + free + "\""},
        },
        "vchannel-talk", {"--log-frames", "--grant-talkback"});
    ASSERT_TRUE(camera.Ready());
    Live live;
    ASSERT_EQ(live.Connect(camera.Port()), 0);
    // Busy (3) until the camera has said its back channel is free.
    int answer = 3;
    ASSERT_TRUE(ProcessUntil(
        [&] {
            if (answer == 3) {
                answer = live.channel->SetMic(1);
            }
            return answer != 3;
        },
        20s));
    ASSERT_EQ(answer, 0);
    ASSERT_TRUE(ProcessUntil(
        [&] { return testing_support::LoggedFrames(camera.Log(), 3).size() >= 12; }, 20s));
    EXPECT_EQ(live.channel->SetMic(0), 0);
    ProcessFor(300ms);
    const size_t atOff = testing_support::LoggedFrames(camera.Log(), 3).size();
    ProcessFor(500ms);
    EXPECT_EQ(testing_support::LoggedFrames(camera.Log(), 3).size(), atOff);

    std::vector<int> samples;
    const std::vector<std::string> frames = testing_support::LoggedFrames(camera.Log(), 3);
    for (size_t i = 2; i < frames.size(); ++i) {
        ASSERT_GT(frames[i].size(), 12u);
        EXPECT_EQ(static_cast<uint8_t>(frames[i][1]) & 0x7F, 96);  // the back channel's type
        for (size_t k = 12; k < frames[i].size(); ++k) {
            samples.push_back(testing_support::MuLawToLinear(static_cast<uint8_t>(frames[i][k])));
        }
    }
    ASSERT_FALSE(samples.empty());
    int peak = 0;
    for (int sample : samples) {
        peak = std::max(peak, std::abs(sample));
    }
    const testing_support::HeardTone sent = testing_support::Hear(samples, 8000);
    EXPECT_NEAR(sent.hertz, 440.0, 22.0);
    EXPECT_LT(sent.silentShare, 0.5);
    EXPECT_GT(peak, 2000);
}

TEST(ViewChannelPeer, HundredConnectDisconnectCyclesLeakNothing) {
    auto camera = Camera(0, true);
    ASSERT_TRUE(camera->Ready());
    Live live;
    auto cycle = [&] {
        const uint32_t pictures = live.channel->PicturesShown();
        if (live.Connect(camera->Port()) != 0) {
            return;
        }
        EXPECT_TRUE(ProcessUntil([&] { return live.channel->PicturesShown() > pictures; }, 20s));
        EXPECT_EQ(live.channel->Disconnect(), 1);
    };
    // The first few settle what the libraries keep for good (decoder tables, font caches).
    for (int i = 0; i < 5; ++i) {
        cycle();
    }
    ProcessFor(200ms);
    const size_t fds = FolderEntries("/proc/self/fd");
    const size_t threads = testing_support::ThreadCountOutsideQtPool();
    for (int i = 0; i < 100 && !HasFailure(); ++i) {
        cycle();
    }
    ProcessFor(200ms);
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        return testing_support::ThreadCountOutsideQtPool() <= threads &&
               FolderEntries("/proc/self/fd") <= fds;
    }));
    // Fewer is no leak: a connection from the warm-up cycles may still have been closing when
    // the counts were taken.
    EXPECT_LE(FolderEntries("/proc/self/fd"), fds) << testing_support::DescriptorTargets();
    EXPECT_LE(testing_support::ThreadCountOutsideQtPool(), threads)
        << testing_support::ThreadNames();
}

}  // namespace
}  // namespace viewer

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::PrivateXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    server.UseForQt();
    // Every channel of this program plays into it, never into a sound server of the machine's.
    testing_support::PrivatePulse pulse;
    viewer::g_pulse = &pulse;
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}

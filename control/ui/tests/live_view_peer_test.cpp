// The video window playing GStreamer's RTSP server (camsim.py, H.264 and PCMU) on a private Xvfb
// with a private sound server, both started here and stopped by their pids: the camera's picture
// on screen beside FFmpeg's own decode of the same stream, its sound at the null sink's monitor,
// the stream line drawn over the picture, and a Stop that leaves nothing running. Failures of
// the camera reach the page as the right report; many live views one after another leak nothing.
#include <gtest/gtest.h>

#include <csignal>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/core/camera_services.h"
#include "control/core/cnet_parlow.h"
#include "control/ui/kestrin_wnd.h"
#include "testing/ffmpeg_frame.h"
#include "testing/heard_tone.h"
#include "testing/loopback_listener.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"
#include "testing/screen_shot.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace control::ui {
namespace {

using namespace std::chrono_literals;
using testing_support::CommandOutput;
using testing_support::FolderEntries;
using testing_support::PeerProcess;
using testing_support::PrivatePulse;
using testing_support::ProcessUntil;
using testing_support::PulseRecorder;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr char kConnectError[] = "RTSP SOCKET : CONNECT ERROR";

const bool kOwnPortRange = [] {
    const testing_support::PortRange range = testing_support::OwnPortRange();
    _Tolvane_SetPortRange(range.low, range.high);
    return true;
}();

void ProcessFor(std::chrono::milliseconds span) {
    ProcessUntil([] { return false; }, span);
}

struct PageEvent {
    int device;
    uint32_t code;
    std::string text;
};

class Page : public VideoWindowOwner {
public:
    void OnErrorMessage(int device, uint32_t code, const std::string& text) override {
        events.push_back({device, code, text});
    }
    std::vector<PageEvent> events;
};

std::unique_ptr<PeerProcess> Camera(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--port", "0",        "--mount", "/cam=h264+pcmu", "--width",
                                  "320",    "--height", "240",     "--lifetime",     "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("camsim.py", args);
}

// The window as the control makes it, with the connection's watchdog ticking ten times as fast
// so a silent camera is noticed within seconds.
std::unique_ptr<CKestrin_Wnd> MakeWindow(Page& page) {
    VideoWindowParts parts;
    parts.makeConnection = [] {
        return std::make_unique<Cnet_parlow>(DefaultCameraServices(), CameraTiming{100ms, 1000ms});
    };
    // A loaded machine holds the pipeline's audio back for half a second at times: a deeper live
    // target than the default keeps the tone measured below free of gaps.
    parts.render.parts.makePlayer = [](platform::video::Presenter& window) {
        SoundPlayerTiming timing;
        timing.live.target = 2s;
        return MakeSoundPlayer(window, timing);
    };
    auto window = std::make_unique<CKestrin_Wnd>(&page, nullptr, std::move(parts));
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->setGeometry(0, 0, kWidth, kHeight);
    window->show();
    ProcessUntil([&] { return window->RenderChild()->ClientSize().width == kWidth; }, 10s);
    return window;
}

bool ShowsLiveVideo(CKestrin_Wnd& window) {
    return window.Facade()->Renderer()->WithView(
        [](RenderViewState& v) { return v.sourceIndex == RenderViewState::kLiveVideo; });
}

QImage Screenshot(CKestrin_Wnd& window) {
    return window.screen()
        ->grabWindow(0, 0, 0, kWidth, kHeight)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

size_t SinkInputs() {
    const auto out = CommandOutput("pactl list short sink-inputs");
    return out ? static_cast<size_t>(std::count(out->begin(), out->end(), '\n')) : 0;
}

PrivatePulse* g_pulse = nullptr;

TEST(LiveViewPeer, ThePictureSoundAndStreamLineOfACameraThenAStopThatLeavesNothing) {
    ASSERT_TRUE(g_pulse->Ready()) << g_pulse->Log();
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Page page;
    auto window = MakeWindow(page);
    ASSERT_TRUE(window->Facade()->HasSoundPlayer());
    const std::string soundPath = testing_support::TempPath("liveview.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "s16le", soundPath);
    ASSERT_TRUE(recorder.Started());
    ProcessFor(500ms);
    const size_t fds = FolderEntries("/proc/self/fd");
    const size_t threads = testing_support::ThreadCount();
    const size_t streams = SinkInputs();

    window->SetOSD(0, 1);
    ASSERT_EQ(window->Play("127.0.0.1", static_cast<uint32_t>(camera->Port()), 80, "", "", "cam"),
              1);
    window->SetSpeakerOn(true);
    // Live, with the figures of a whole second in the stream line.
    ASSERT_TRUE(ProcessUntil(
        [&] {
            const ChannelFigures f = window->Channels().Figures(0);
            return ShowsLiveVideo(*window) && f.framesPerSecond > 0 && f.bitsPerSecond > 0;
        },
        20s));
    EXPECT_EQ(window->Channels().Figures(0).pictureSize, (320u << 16) | 240u);
    ProcessFor(2s);
    const QImage shot = Screenshot(*window);
    const std::vector<uint8_t> expected = testing_support::FfmpegFrame(
        "rtsp://127.0.0.1:" + std::to_string(camera->Port()) + "/cam", kWidth, kHeight);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kWidth) * kHeight * 4);

    // The picture matches FFmpeg's: the bars and the strip below them (the test pattern's
    // bottom right is moving noise, and the overlay's lines sit in the corners).
    EXPECT_LT(platform::video::testing::MeanError(shot, expected,
                                                  QRect(0, 20, kWidth, kHeight * 3 / 4 - 20)),
              6.0);
    // The stream line "320X240,25fps,...": white text bottom right, far more white there than
    // the pattern alone has.
    int drawn = 0;
    for (int y = kHeight - 30; y < kHeight; ++y) {
        for (int x = kWidth - 200; x < kWidth; ++x) {
            const uint8_t* e = &expected[(static_cast<size_t>(y) * kWidth + x) * 4];
            drawn += (shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
            drawn -= e[0] == 0xFF && e[1] == 0xFF && e[2] == 0xFF;
        }
    }
    EXPECT_GT(drawn, 300);

    // The camera's 440 Hz tone reached the sound server.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return testing_support::ReadFileBytes(soundPath).size() > 8000 * 2 * 2; }, 20s));
    QElapsedTimer stopClock;
    stopClock.start();
    window->Stop();
    const auto stopMs = stopClock.elapsed();
    const size_t stoppedAt = testing_support::ReadFileBytes(soundPath).size() / 2;
    const testing_support::HeardTone heard = testing_support::HearS16(
        testing_support::ReadFileBytes(soundPath), stoppedAt - 8000, 8000, 8000);
    EXPECT_GT(heard.soundingRms, 1000.0);
    EXPECT_NEAR(heard.hertz, 440.0, 45.0);
    // Gaps of a player starved under load are judged apart from the pitch.
    EXPECT_LT(heard.silentShare, 0.5);
    // Generous against the one second each worker is given to end.
    EXPECT_LT(stopMs, 5000);

    // After the stop: silence, and nothing of the live view left running or open.
    ProcessFor(1500ms);
    const std::vector<uint8_t> after = testing_support::ReadFileBytes(soundPath);
    const size_t quietFrom = stoppedAt + 8000;  // what was already on its way has been played
    ASSERT_GT(after.size() / 2, quietFrom + 2000);
    EXPECT_LT(testing_support::HearS16(after, quietFrom, after.size() / 2 - quietFrom, 8000).rms,
              50.0);
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        return testing_support::ThreadCount() <= threads && FolderEntries("/proc/self/fd") <= fds;
    }));
    EXPECT_EQ(testing_support::ThreadCount(), threads);
    EXPECT_EQ(FolderEntries("/proc/self/fd"), fds);
    EXPECT_LE(SinkInputs(), streams);
    EXPECT_FALSE(ShowsLiveVideo(*window));
    recorder.Stop();
}

std::u16string StreamLineShown(CKestrin_Wnd& window) {
    return window.Facade()->Renderer()->WithView(
        [](RenderViewState& v) { return std::u16string(LineText(v.lines[3])); });
}

// A camera that freezes with its connection open: its last picture is marked not live within
// seconds, long before the connection's own watchdog gives up, and the mark goes with the next
// picture.
TEST(LiveViewPeer, AFrozenPictureIsMarkedNotLiveUntilPicturesComeAgain) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Page page;
    VideoWindowParts parts;
    parts.liveWatch.notLiveAfterMs = 1500;
    auto window = std::make_unique<CKestrin_Wnd>(&page, nullptr, std::move(parts));
    window->setGeometry(0, 0, kWidth, kHeight);
    window->show();
    window->SetOSD(0, 1);
    ASSERT_EQ(window->Play("127.0.0.1", static_cast<uint32_t>(camera->Port()), 80, "", "", "cam"),
              1);
    ASSERT_TRUE(ProcessUntil(
        [&] {
            return ShowsLiveVideo(*window) &&
                   StreamLineShown(*window).find(u"fps") != std::u16string::npos;
        },
        20s))
        << QString::fromStdU16String(StreamLineShown(*window)).toStdString();

    camera->Signal(SIGSTOP);
    const bool marked =
        ProcessUntil([&] { return StreamLineShown(*window) == u"Not live: reconnecting..."; }, 8s);
    const bool stillLive = ShowsLiveVideo(*window);
    camera->Signal(SIGCONT);
    EXPECT_TRUE(marked) << QString::fromStdU16String(StreamLineShown(*window)).toStdString();
    EXPECT_TRUE(stillLive) << "the frozen picture itself stays, marked";

    EXPECT_TRUE(ProcessUntil(
        [&] { return StreamLineShown(*window).find(u"fps") != std::u16string::npos; }, 20s))
        << QString::fromStdU16String(StreamLineShown(*window)).toStdString();
    window->Stop();
    EXPECT_TRUE(page.events.empty());
}

// A camera sending B-frames (its pictures reordered): every frame the decoder takes gives its
// picture, in presentation order, each the same as FFmpeg's decode of that frame. The stream is
// a file camsim plays once from its start, so every frame of it is received.
struct BFrameCase {
    const char* codec;  // "h264": x264's defaults; "mpeg4": two B-frames
};

class LiveViewBFrames : public ::testing::TestWithParam<BFrameCase> {};

TEST_P(LiveViewBFrames, EveryPictureIsShownInOrderAsFfmpegDecodesIt) {
    const BFrameCase& c = GetParam();
    testing_support::TempFolder folder("liveview-bframes");
    const std::string file = folder.Path() + "/" + c.codec + ".mkv";
    ASSERT_TRUE(testing_support::MakeBFrameVideo(file, c.codec, kWidth, kHeight, 3));
    ASSERT_GT(testing_support::BFrameCount(file), 10u);
    const auto reference = testing_support::FfmpegLumaPlanes(file, kWidth, kHeight);
    ASSERT_EQ(reference.size(), 75u);
    auto camera = Camera({"--mount", "/file=file:" + file});
    ASSERT_TRUE(camera->Ready());

    std::mutex lock;
    std::vector<std::vector<uint8_t>> pictures;
    VideoWindowParts parts;
    parts.pictureTap = [&](const media::PictureDesc& picture) {
        if (picture.Width() != kWidth || picture.Height() != kHeight) {
            return;
        }
        auto plane = testing_support::LumaCopy(picture.Y(), picture.YStride(), kWidth, kHeight);
        std::lock_guard<std::mutex> hold(lock);
        pictures.push_back(std::move(plane));
    };
    Page page;
    CKestrin_Wnd window(&page, nullptr, std::move(parts));
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, kWidth, kHeight);
    window.show();
    ASSERT_EQ(window.Play("127.0.0.1", static_cast<uint32_t>(camera->Port()), 80, "", "", "file"),
              1);
    // The file lasts 3 s; then nothing more comes, and the pictures have time to be drawn.
    EXPECT_TRUE(
        ProcessUntil([&] { return window.VideoFramesReceived() >= reference.size(); }, 30s));
    ProcessFor(1s);
    const uint64_t received = window.VideoFramesReceived();
    window.Stop();
    const uint64_t drawn = window.PicturesDrawn();
    std::lock_guard<std::mutex> hold(lock);
    std::printf("%s with B-frames: %llu pictures drawn of %llu frames received\n", c.codec,
                static_cast<unsigned long long>(drawn), static_cast<unsigned long long>(received));
    EXPECT_EQ(received, reference.size());
    EXPECT_GE(drawn * 100, received * 95) << drawn << " pictures drawn of " << received;
    EXPECT_EQ(pictures.size(), drawn);
    const testing_support::PictureOrder order = testing_support::MatchInOrder(pictures, reference);
    EXPECT_EQ(order.first, 0);
    EXPECT_EQ(order.inOrder, pictures.size()) << "pictures the same as FFmpeg's, in order";
    EXPECT_TRUE(page.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, LiveViewBFrames,
                         ::testing::Values(BFrameCase{"h264"}, BFrameCase{"mpeg4"}),
                         [](const auto& info) { return std::string(info.param.codec); });

struct FailureCase {
    const char* what;
    std::vector<std::string> cameraArgs;
    const char* password;
    bool closedPort;
    bool killMidView;
    uint32_t code;
    std::string text;  // the report's text contains this
    // Also right: a reconnect that goes out at once may still reach the dying server, which
    // takes the connection and closes it on the first request.
    uint32_t otherCode = 0;
    std::string otherText;
};

class LiveViewFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LiveViewFailure, ReachesThePageAndEndsTheLiveView) {
    const FailureCase& c = GetParam();
    std::unique_ptr<PeerProcess> camera;
    if (!c.closedPort) {
        camera = Camera(c.cameraArgs);
        ASSERT_TRUE(camera->Ready());
    }
    const int port = camera ? camera->Port() : testing_support::ClosedPort();
    Page page;
    auto window = MakeWindow(page);
    ASSERT_EQ(window->Play("127.0.0.1", static_cast<uint32_t>(port), 80, "user", c.password, "cam"),
              1);
    if (c.killMidView) {
        ASSERT_TRUE(ProcessUntil([&] { return ShowsLiveVideo(*window); }, 20s));
        camera->Stop();
    }
    ASSERT_TRUE(ProcessUntil([&] { return !window->HasConnection(); }, 40s));
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].device, 0);
    const auto reads = [&](uint32_t code, const std::string& text) {
        return page.events[0].code == code && page.events[0].text.find(text) != std::string::npos;
    };
    EXPECT_TRUE(reads(c.code, c.text) || (c.otherCode != 0 && reads(c.otherCode, c.otherText)))
        << page.events[0].code << " " << page.events[0].text;
    EXPECT_FALSE(ShowsLiveVideo(*window));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveViewFailure,
    ::testing::Values(
        FailureCase{
            "wrong password", {"--auth", "digest"}, "wrong", false, false, 401, "401", 0, ""},
        FailureCase{"closed port", {}, "pass", true, false, 1, kConnectError, 0, ""},
        FailureCase{"server killed mid-view",
                    {},
                    "pass",
                    false,
                    true,
                    1,
                    kConnectError,
                    2,
                    "RTSP SOCKET : OPTIONS RECEIVE ERROR"}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

size_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

TEST(LiveViewPeer, HundredPlayStopCyclesLeakNothing) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Page page;
    auto window = MakeWindow(page);
    auto cycle = [&] {
        EXPECT_EQ(
            window->Play("127.0.0.1", static_cast<uint32_t>(camera->Port()), 80, "", "", "cam"), 1);
        EXPECT_TRUE(ProcessUntil([&] { return window->Channels().Active(); }, 20s));
        window->Stop();
    };
    // The first few settle what the libraries keep for good (decoder tables, font caches).
    for (int i = 0; i < 5; ++i) {
        cycle();
    }
    ProcessFor(200ms);
    const size_t fds = FolderEntries("/proc/self/fd");
    const size_t threads = testing_support::ThreadCount();
    const size_t rss = ResidentKiB();
    for (int i = 0; i < 100 && !HasFailure(); ++i) {
        cycle();
    }
    ProcessFor(200ms);
    EXPECT_TRUE(page.events.empty());
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        return testing_support::ThreadCount() <= threads && FolderEntries("/proc/self/fd") <= fds;
    }));
    EXPECT_EQ(FolderEntries("/proc/self/fd"), fds);
    EXPECT_EQ(testing_support::ThreadCount(), threads);
    // Generous: ASan's quarantine alone holds freed blocks for a while.
    EXPECT_LT(ResidentKiB(), rss + 256 * 1024);
}

}  // namespace
}  // namespace control::ui

int main(int argc, char** argv) {
    // Every window of this program plays into it, never into a sound server of the machine's.
    std::optional<testing_support::PrivatePulse> pulse;
    return testing_support::RunTestsOnPrivateXServer(
        argc, argv,
        [&](testing_support::PrivateXServer&) { control::ui::g_pulse = &pulse.emplace(); });
}

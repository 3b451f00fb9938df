// The video window recording and taking snapshots of GStreamer's RTSP server (camsim.py, H.264
// and PCMU) on a private Xvfb, in a temporary home: the AVI files of both plans read by ffprobe
// with the media each plan asks for, and snapshots during the live view that show the picture
// on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/core/camera_services.h"
#include "control/core/cnet_parlow.h"
#include "control/ui/kestrin_wnd.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"
#include "testing/recording_files.h"
#include "testing/rtp_camera.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace control::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::CommandOutput;
using testing_support::PeerProcess;
using testing_support::ProcessUntil;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

const bool kOwnPortRange = [] {
    const testing_support::PortRange range = testing_support::OwnPortRange();
    _Tolvane_SetPortRange(range.low, range.high);
    return true;
}();

class NoPage : public VideoWindowOwner {
public:
    void OnErrorMessage(int, uint32_t, const std::string&) override {}
};

// "codec_type,codec_name" per stream, as ffprobe reads the file.
std::string Streams(const std::string& path) {
    const auto out = CommandOutput(
        "ffprobe -v error -show_entries stream=codec_type,codec_name "
        "-of csv=p=0 '" +
        path + "'");
    return out ? *out : std::string("ffprobe failed");
}

// Mean difference per colour over the bars (above the moving noise, clear of the overlay's
// corners) between a snapshot and the window, scaled to the snapshot's size.
double BarsDifference(const QImage& snapshot, const QImage& screen, int width, int height) {
    const QImage scaled =
        screen.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double error = 0;
    size_t count = 0;
    for (int y = height / 10; y < height * 3 / 5; ++y) {
        for (int x = 4; x < width - 4; ++x) {
            const QRgb a = snapshot.pixel(x, y);
            const QRgb b = scaled.pixel(x, y);
            error += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                     std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    }
    return count != 0 ? error / static_cast<double>(count) : 1e9;
}

// The recordings and snapshots go under home, as a user's Documents folder.
void UseHome(testing_support::TempFolder& home) {
    ::setenv("HOME", home.Path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    fs::create_directories(home.Path("Documents"));
}

// A video window on the screen, with no sound player and no mixer.
std::unique_ptr<CKestrin_Wnd> ShownWindow(NoPage& page) {
    VideoWindowParts parts;
    parts.makeConnection = [] { return std::make_unique<Cnet_parlow>(); };
    parts.openMixer = [] { return nullptr; };
    parts.render.parts.makePlayer = [](platform::video::Presenter&) { return nullptr; };
    auto window = std::make_unique<CKestrin_Wnd>(&page, nullptr, std::move(parts));
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->setGeometry(0, 0, kWidth, kHeight);
    window->show();
    return window;
}

TEST(RecordPeer, BothPlansRecordWhatTheyAskAndSnapshotsShowTheScreen) {
    testing_support::TempFolder home("recordpeer");
    UseHome(home);

    auto camera = std::make_unique<PeerProcess>(
        "camsim.py", std::vector<std::string>{"--port", "0", "--mount", "/cam=h264+pcmu", "--width",
                                              "320", "--height", "240", "--lifetime", "600"});
    ASSERT_TRUE(camera->Ready());
    NoPage page;
    auto window = ShownWindow(page);
    ASSERT_EQ(window->GetRecPath(), home.Path("Documents"));

    ASSERT_EQ(window->Play("127.0.0.1", static_cast<uint32_t>(camera->Port()), 80, "", "", "cam"),
              1);
    ASSERT_TRUE(ProcessUntil(
        [&] {
            return window->Channels().Active() && window->Channels().Figures(0).framesPerSecond > 0;
        },
        20s));
    ProcessUntil([] { return false; }, 1s);

    // Snapshots while the camera plays, beside the window as the screen shows it.
    const QImage screen = window->screen()
                              ->grabWindow(0, 0, 0, kWidth, kHeight)
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(window->SetSnapShot(false), 1);
    ASSERT_EQ(window->SetSnapShot(true), 1);
    const std::string shots = home.Path("Documents/BMP Files");
    for (const char* extension : {".bmp", ".jpg"}) {
        const std::vector<std::string> files = testing_support::FilesIn(shots, extension);
        ASSERT_EQ(files.size(), 1u) << extension;
        const QImage snapshot(QString::fromStdString(files[0]));
        ASSERT_FALSE(snapshot.isNull()) << files[0];
        EXPECT_EQ(snapshot.height(), 240);
        EXPECT_EQ(snapshot.width(), 320);
        EXPECT_LT(BarsDifference(snapshot, screen, 320, 240), 12.0) << extension;
        EXPECT_EQ(Streams(files[0]),
                  std::string(extension == std::string(".bmp") ? "bmp" : "mjpeg") + ",video\n");
    }

    // One recording per plan, each stopped by plan 0.
    const std::string recordings = home.Path("Documents/AVI Files");
    struct Plan {
        int32_t plan;
        std::string streams;
    };
    const std::vector<Plan> plans = {{2, "h264,video\npcm_s16le,audio\n"}, {1, "h264,video\n"}};
    std::vector<std::string> seen;
    for (const Plan& p : plans) {
        window->SetRecPlan(p.plan);
        ASSERT_EQ(window->GetRecPlan(), p.plan);
        ASSERT_TRUE(ProcessUntil(
            [&] {
                const uint32_t media = window->Channels().Figures(0).recordedMedia;
                return media == (p.plan >= 2 ? 3u : 2u);
            },
            20s))
            << "plan " << p.plan;
        ProcessUntil([] { return false; }, 3s);
        window->SetRecPlan(0);
        EXPECT_EQ(window->GetRecPlan(), 0);
        // The file is finished behind the call, under its own name once it is whole.
        std::vector<std::string> files;
        ProcessUntil(
            [&] {
                files = testing_support::FinishedRecordings(recordings);
                std::erase_if(files, [&](const std::string& f) {
                    return std::find(seen.begin(), seen.end(), f) != seen.end();
                });
                return !files.empty();
            },
            20s);
        ASSERT_EQ(files.size(), 1u) << "plan " << p.plan;
        seen.push_back(files[0]);
        EXPECT_EQ(Streams(files[0]), p.streams) << files[0];
        const auto duration = CommandOutput(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + files[0] + "'");
        ASSERT_TRUE(duration);
        EXPECT_GT(std::atof(duration->c_str()), 1.5) << files[0];
    }
    window->Stop();
    EXPECT_EQ(window->GetRecPlan(), 0);
}

// "width,height" of the video stream and the number of its key frames, as ffprobe reads a file.
std::string SizeAndKeys(const std::string& path) {
    const auto size = CommandOutput(
        "ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" +
        path + "'");
    const auto keys = CommandOutput(
        "ffprobe -v error -select_streams v -show_entries "
        "packet=flags -of csv=p=0 '" +
        path + "' | grep -c K");
    return (size ? *size : std::string("?\n")) + (keys ? *keys : std::string("?"));
}

// The key frames SizeAndKeys counted.
int KeysIn(const std::string& sizeAndKeys) {
    const size_t line = sizeAndKeys.find('\n');
    return line == std::string::npos ? 0 : std::atoi(sizeAndKeys.c_str() + line + 1);
}

// The camera's picture size changes from 640x480 to 320x240 in the middle of the session: a
// recording running through the change goes on in a new file at the new size, and one started
// after it writes its file; each file has key frames in its index.
TEST(RecordPeer, APictureSizeChangeStartsAFileAtTheNewSize) {
    testing_support::TempFolder home("recordsize");
    UseHome(home);
    const std::string log = home.Path("camera.log");
    auto camera = testing_support::RtpCamera(
        {"--h264", testing_support::RtpCameraH264("testsrc", "640x480"), "--then-h264",
         testing_support::RtpCameraH264() + "@8", "--log", log, "--lifetime", "120"});
    ASSERT_TRUE(camera->Ready());
    NoPage page;
    auto window = ShownWindow(page);
    ASSERT_EQ(window->Play("127.0.0.1", static_cast<uint32_t>(camera->Port()), 80, "", "", "cam"),
              1);
    ASSERT_TRUE(ProcessUntil(
        [&] {
            return window->Channels().Active() && window->Channels().Figures(0).framesPerSecond > 0;
        },
        20s));
    const auto recording = [&] { return window->Channels().Figures(0).recordedMedia == 2u; };
    const auto changed = [&] {
        return testing_support::ReadFile(log).find("\nmedia ") != std::string::npos;
    };
    const std::string recordings = home.Path("Documents/AVI Files");

    // Through the change: recording before it, then two key frames of the new size.
    window->SetRecPlan(1);
    ASSERT_TRUE(ProcessUntil(recording, 30s));
    ASSERT_FALSE(changed()) << "the recording began after the change";
    ASSERT_TRUE(ProcessUntil(changed, 30s));
    ProcessUntil([] { return false; }, 2500ms);
    window->SetRecPlan(0);
    ASSERT_TRUE(ProcessUntil(
        [&] { return testing_support::FinishedRecordings(recordings).size() >= 2; }, 20s));
    const std::vector<std::string> through = testing_support::FinishedRecordings(recordings);
    ASSERT_EQ(through.size(), 2u);
    // Named by their times: the older one first.
    EXPECT_TRUE(SizeAndKeys(through[0]).starts_with("640,480\n")) << SizeAndKeys(through[0]);
    EXPECT_TRUE(SizeAndKeys(through[1]).starts_with("320,240\n")) << SizeAndKeys(through[1]);
    for (const std::string& file : through) {
        EXPECT_GE(KeysIn(SizeAndKeys(file)), 2) << file;
    }

    // After the change: a recording of its own at the new size.
    window->SetRecPlan(1);
    ASSERT_EQ(window->GetRecPlan(), 1);
    ASSERT_TRUE(ProcessUntil(recording, 20s));
    ProcessUntil([] { return false; }, 2500ms);
    window->SetRecPlan(0);
    ASSERT_TRUE(ProcessUntil(
        [&] { return testing_support::FinishedRecordings(recordings).size() >= 3; }, 20s));
    std::vector<std::string> after = testing_support::FinishedRecordings(recordings);
    std::erase_if(after, [&](const std::string& f) {
        return std::find(through.begin(), through.end(), f) != through.end();
    });
    ASSERT_EQ(after.size(), 1u);
    const std::string read = SizeAndKeys(after[0]);
    EXPECT_TRUE(read.starts_with("320,240\n")) << read;
    EXPECT_GE(KeysIn(read), 2) << read;
    window->Stop();
}

}  // namespace
}  // namespace control::ui

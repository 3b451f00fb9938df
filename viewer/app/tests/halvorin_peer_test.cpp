// Halvorin end to end on a private Xvfb and a private sound server: the main window connects
// through its connect dialog, filled in as a user would, to GStreamer's RTSP server (camsim.py,
// H.264 and mu-law sound), shows the camera's picture, plays its sound, records and takes a
// snapshot, and disconnects.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qt/ip_address_edit.h"
#include "testing/ffmpeg_frame.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"
#include "testing/recording_fakes.h"
#include "testing/temp_folder.h"
#include "viewer/app/connect_dlg.h"
#include "viewer/app/halvorin_app.h"
#include "viewer/app/halvorin_dlg.h"
#include "viewer/app/skin_store.h"
#include "viewer/app/view_channel_factory.h"

namespace viewer {
namespace {

using testing_support::CommandOutput;
using testing_support::RecordingPrompt;
namespace cmd = halvorin_cmd;
namespace cid = connect_id;
using testing_support::ProcessUntil;

// The predicate never becomes true, so ProcessUntil spends the whole of the given time processing
// events.
void ProcessFor(std::chrono::milliseconds time) {
    ProcessUntil([] { return false; }, time);
}

// Searches the folder and every folder beneath it; with the error_code form of the iterator, a
// folder that cannot be opened gives an empty list instead of an exception.
std::vector<std::filesystem::path> FilesEndingIn(const std::string& folder, const char* suffix) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().string().ends_with(suffix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// With p=0 and nk=1, ffprobe prints each stream as a bare "name|type" line, such as "h264|video";
// if the command gives nothing, the result is an empty string.
std::string Probe(const std::filesystem::path& file) {
    return CommandOutput(
               "ffprobe -v error -show_entries stream=codec_type,codec_name -of "
               "compact=p=0:nk=1 '" +
               file.string() + "'")
        .value_or("");
}

TEST(HalvorinEndToEnd, ConnectDialogToPictureSoundRecordingAndSnapshot) {
    // Port 0 goes to camsim.py, and every later address is built from camera.Port().
    testing_support::PeerProcess camera(
        "camsim.py", {"--port", "0", "--mount", "/stream1=h264+pcmu", "--width", "640", "--height",
                      "480", "--lifetime", "300"});
    ASSERT_TRUE(camera.Ready());
    testing_support::TempFolder folder("halvorin-e2e");
    const std::string soundPath = testing_support::TempPath("halvorin-sink.raw");
    // Captures what the private sound server plays, as 8000 Hz signed 16-bit little-endian
    // samples, into soundPath; those bytes are read back at the end.
    testing_support::PulseRecorder sink(testing_support::PrivatePulse::kSinkMonitor, 8000, "s16le",
                                        soundPath);
    ASSERT_TRUE(sink.Started());

    RecordingPrompt prompt;
    HalvorinDlgSetup setup;
    // The channel and the sessions both use the temp folder, so the recording and snapshot
    // searches below look in the one place they can appear.
    setup.channel = MakeViewChannelFactory(folder.Path());
    setup.prompt = &prompt;
    setup.sessions.baseFolder = folder.Path();
    CHalvorinDlg window(std::move(setup));
    window.move(0, 0);
    window.show();
    // The window must be exposed before anything grabs the screen or opens the dialog.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.Channel(), nullptr);

    // The connect dialog, filled in by its controls' names.
    bool filled = false;
    // RunCommand(kConnect) does not return while the modal dialog is up, so this timer fills the
    // dialog from inside its loop; filled makes it act only on the first tick that finds the
    // dialog.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CConnectDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || filled) {
            return;
        }
        filled = true;
        // Each control is found by its object name, which is its id in decimal.
        dialog->findChild<platform::IpAddressEdit*>(QString::number(cid::kAddress))
            ->SetOctets(Octets{127, 0, 0, 1});
        dialog->findChild<QLineEdit*>(QString::number(cid::kPort))
            ->setText(QString::number(camera.Port()));
        dialog->findChild<QComboBox*>(QString::number(cid::kStream))->setCurrentIndex(0);
        dialog->findChild<QLineEdit*>(QString::number(cid::kId))->setText("user");
        dialog->findChild<QLineEdit*>(QString::number(cid::kPassword))->setText("pass");
        dialog->findChild<QPushButton*>(QString::number(cid::kRun))->click();
    });
    poll.start(20);
    window.RunCommand(cmd::kConnect);
    poll.stop();
    ASSERT_TRUE(filled);
    // On failure this shows the first message the prompt received, if there was one.
    ASSERT_TRUE(window.Controller().Connected()) << (prompt.shown.empty() ? "" : prompt.shown[0]);
    EXPECT_TRUE(window.Controller().AudioAvailable());
    EXPECT_EQ(window.CaptionText().toStdString(),
              "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/stream1");

    // The picture: the test pattern's colour bars where FFmpeg has them.
    const QWidget* client = window.ClientArea();
    const QSize area = client->size();
    // FFmpeg's own decode of the same stream gives 4 bytes per pixel, read below as blue, green,
    // red.
    const std::vector<uint8_t> expected = testing_support::FfmpegFrame(
        "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/stream1", 640, 480);
    ASSERT_EQ(expected.size(), 640u * 480 * 4);
    auto barError = [&] {
        const QPoint origin = client->mapToGlobal(QPoint(0, 0));
        const QImage shot = window.screen()
                                ->grabWindow(0, origin.x(), origin.y(), area.width(), area.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        // The window is wider than the picture's shape: the picture spans its width, and row 100
        // lies in the bars whatever the band above the picture.
        double error = 0;
        int count = 0;
        for (int bar = 0; bar < 7; ++bar) {
            // This samples the middle of each of the 7 bars: for bar 0 on a 1280-wide area, x =
            // 1280/14 = 91 on screen and px = 640/14 = 45 in the frame.
            const int x = (2 * bar + 1) * area.width() / 14;
            const int px = (2 * bar + 1) * 640 / 14;
            const QRgb got = shot.pixel(x, 100);
            const uint8_t* want = &expected[(static_cast<size_t>(90) * 640 + px) * 4];
            error += std::abs(qBlue(got) - want[0]) + std::abs(qGreen(got) - want[1]) +
                     std::abs(qRed(got) - want[2]);
            count += 3;
        }
        // Mean absolute difference over 7 bars × 3 channels = 21 values, in 0..255.
        return error / count;
    };
    // The screen is grabbed again until the decoded picture shows up; on failure the last error is
    // printed.
    EXPECT_TRUE(ProcessUntil([&] { return barError() < 12.0; }, std::chrono::seconds(20)))
        << barError();
    // Saves a picture of the window to the temp path.
    window.grab().save(QString::fromStdString(testing_support::TempPath("halvorin-e2e.png")));

    // Record a few seconds, then a snapshot.
    window.RunCommand(cmd::kRecord);
    EXPECT_TRUE(window.Controller().RecordMark());
    ProcessFor(std::chrono::seconds(4));
    window.RunCommand(cmd::kRecord);
    window.RunCommand(cmd::kSnapshot);
    std::vector<std::filesystem::path> recordings;
    std::vector<std::filesystem::path> snapshots;
    // Files may show up some time after the commands, so the search repeats for up to 20 s until
    // both kinds exist.
    EXPECT_TRUE(ProcessUntil(
        [&] {
            recordings = FilesEndingIn(folder.Path(), ".avi");
            snapshots = FilesEndingIn(folder.Path(), ".jpg");
            return !recordings.empty() && !snapshots.empty();
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(recordings.size(), 1u);
    const std::string recorded = Probe(recordings[0]);
    EXPECT_NE(recorded.find("h264|video"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("audio"), std::string::npos) << recorded;
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_NE(Probe(snapshots[0]).find("mjpeg|video"), std::string::npos);

    // The camera's tone reached the sound server.
    EXPECT_TRUE(
        ProcessUntil([&] { return testing_support::ReadFileBytes(soundPath).size() > 8000 * 2; },
                     std::chrono::seconds(20)));
    // The wait above needs more than 8000 × 2 = 16000 bytes, one second of 16-bit samples at 8000
    // Hz on one channel, before capture stops.
    const std::vector<uint8_t> sound = sink.Stop();
    double energy = 0;
    // Samples are little-endian byte pairs; an odd last byte is skipped by the i + 1 bound.
    for (size_t i = 0; i + 1 < sound.size(); i += 2) {
        const auto sample = static_cast<int16_t>(sound[i] | (sound[i + 1] << 8));
        energy += static_cast<double>(sample) * sample;
    }
    // Root mean square of the samples; max(1, …) avoids dividing by zero when nothing was
    // captured, and 500 is on the 16-bit scale where full scale is 32767.
    EXPECT_GT(std::sqrt(energy / std::max<size_t>(1, sound.size() / 2)), 500.0);

    window.RunCommand(cmd::kDisconnect);
    EXPECT_FALSE(window.Controller().Connected());
    EXPECT_EQ(window.CaptionText().toStdString(), "Halvorin v1.1.0");
    // gtest streams the message only when the check fails, that is only when shown is not empty,
    // so shown[0] is then valid.
    EXPECT_TRUE(prompt.shown.empty()) << prompt.shown[0];
}

}  // namespace
}  // namespace viewer

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::PrivateXServer server;
    // The display and the sound server must be up before QApplication is made, because Qt connects
    // to the display when it starts.
    if (!server.Start("1280x1024x24")) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    server.UseForQt();
    testing_support::UseNoSessionBus();
    testing_support::PrivatePulse pulse;
    if (!pulse.Ready()) {
        std::fprintf(stderr, "the private sound server did not start:\n%s\n", pulse.Log().c_str());
        return 1;
    }
    int result = 0;
    {
        // The inner scope destroys QApplication before pulse and server, which were declared
        // earlier and so are destroyed later.
        QApplication app(argc, argv);
        // The window draws with the shared skin store, so its bitmaps, icons and every colour are
        // loaded before the tests, and released while the application still exists.
        viewer::CGlobal& store = viewer::CGlobal::Instance();
        store.LoadBitmaps(viewer::DrawSkinBitmap);
        store.LoadIcons(viewer::DrawSkinIcon);
        for (int i = 0; i < viewer::kSkinColourCount; ++i) {
            store.SetColour(i, viewer::kStartColours[i]);
        }
        result = RUN_ALL_TESTS();
        store.Release();
    }
    return result;
}

// Halvorin keeps its recording however it ends: recording GStreamer's RTSP server (camsim.py,
// H.264 and mu-law sound) on a private Xvfb and sound server, ended by SIGTERM it finishes and
// names the file as Stop does; killed, the next start of halvorin finishes and names it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/peer_process.h"
#include "testing/playable_recording.h"
#include "testing/private_pulse.h"
#include "testing/private_x_server.h"
#include "testing/program_run.h"
#include "testing/slow_disk.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"
#include "testing/x_window_hand.h"

namespace {

using namespace std::chrono_literals;
using testing_support::DescribeWaitStatus;
using testing_support::ProgramRun;

constexpr auto kRecordFor = 8s;
constexpr auto kStartLimit = 120s;  // a sanitized program on a loaded machine
constexpr auto kEndLimit = 60s;

std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "(nothing)" : text;
}

// The folder holds one recording, finished and named as Stop names it, and nothing else.
bool HoldsOneFinishedRecording(const std::string& folder) {
    static const std::regex kFinalName(R"(\d{4}-\d{2}-\d{2}-\d{6}\.avi)");
    const std::vector<std::string> names = FileNames(folder);
    return names.size() == 1 && std::regex_match(names[0], kFinalName);
}

// What ffprobe makes of the folder's one recording: AVI, H.264 video and sound, at least as long
// as it was recorded less the camera's first key frame and the program's start and end.
void ExpectOnePlayableRecording(const std::string& folder, std::chrono::milliseconds recorded) {
    const std::vector<std::string> names = FileNames(folder);
    ASSERT_EQ(names.size(), 1u) << Joined(names);
    testing_support::ExpectPlayableRecording(folder + "/" + names[0], recorded);
}

class HalvorinEndedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_camera.Ready());
        ASSERT_FALSE(m_home.Path().empty());
        std::filesystem::create_directories(m_home.Path("run"));
        std::filesystem::permissions(m_home.Path("run"), std::filesystem::perms::owner_all);
    }

    // The recording halvorin makes where a user's would go, under the test's own data folder.
    std::string RecordFolder() const { return m_home.Path("data/halvorin/Record"); }

    std::vector<std::string> Environment() const {
        return {"HOME=" + m_home.Path(), "XDG_DATA_HOME=" + m_home.Path("data"),
                "XDG_CONFIG_HOME=" + m_home.Path("config"), "XDG_RUNTIME_DIR=" + m_home.Path("run"),
                testing_support::kNoSessionBus};
    }

    // halvorin-demo connected to the camera and recording; how long it was left recording.
    // beforeSignal: what the test does to the program just before the signal.
    // extra: more of the program's environment.
    std::chrono::milliseconds RecordThen(int signal, std::optional<int>& status,
                                         const std::function<void()>& beforeSignal = {},
                                         const std::vector<std::string>& extra = {}) {
        std::vector<std::string> environment = Environment();
        environment.insert(environment.end(), extra.begin(), extra.end());
        ProgramRun demo({HALVORIN_DEMO, "--camera", "127.0.0.1", "--port",
                         std::to_string(m_camera.Port()), "--keep-recording"},
                        environment, m_home.Path("demo.log"));
        EXPECT_TRUE(demo.WaitForLine("halvorin-demo: recording", kStartLimit)) << demo.Log();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kRecordFor);
        if (beforeSignal) {
            beforeSignal();
        }
        const auto recorded = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        demo.Signal(signal);
        status = demo.Wait(kEndLimit);
        // Nothing it started outlives it.
        m_groupGone = status.has_value() &&
                      testing_support::WaitUntil([&] { return demo.GroupGone(); }, kEndLimit);
        m_demoLog = demo.Log();
        return recorded;
    }

    // Ended as Exit ends it: status 0, nothing it started left, the recording finished and named.
    void ExpectEndedAsExit(const std::optional<int>& status, std::chrono::milliseconds recorded) {
        ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeWaitStatus(status) << "\n"
                                                  << m_demoLog;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << m_demoLog;
        EXPECT_TRUE(m_groupGone);
        EXPECT_TRUE(HoldsOneFinishedRecording(RecordFolder())) << Joined(FileNames(RecordFolder()));
        ExpectOnePlayableRecording(RecordFolder(), recorded);
    }

    testing_support::PeerProcess m_camera{
        "camsim.py",
        {"--port", "0", "--mount", "/stream1=h264+pcmu", "--width", "640", "--height", "480",
         "--lifetime", "600"}};
    testing_support::TempFolder m_home{"halvorin-ended"};
    std::string m_demoLog;
    bool m_groupGone = false;
};

TEST_F(HalvorinEndedTest, SigtermFinishesAndNamesTheRecording) {
    std::optional<int> status;
    const auto recorded = RecordThen(SIGTERM, status);
    ExpectEndedAsExit(status, recorded);
}

// The right-click menu runs a loop of its own (the keyboard's menu key opens the same menu): the
// signal ends the menu, then the program as Exit does.
TEST_F(HalvorinEndedTest, SigtermWithTheMenuOpenFinishesAndNamesTheRecording) {
    std::optional<int> status;
    bool menuShown = false;
    const auto recorded = RecordThen(SIGTERM, status, [&] {
        testing_support::XWindowHand x;
        ASSERT_TRUE(x.Open());
        // Playing, the window is titled with the stream's address.
        const unsigned long window = x.Find("rtsp://127.0.0.1:" + std::to_string(m_camera.Port()));
        ASSERT_NE(window, 0u);
        x.MenuKey(window);
        menuShown = testing_support::WaitUntil([&] { return x.PopupShown(); }, kStartLimit);
    });
    EXPECT_TRUE(menuShown);
    ExpectEndedAsExit(status, recorded);
}

// Without a sound server the window's making tells so in a box, before the window shows: the
// signal ends the box, then the program as Exit does, not as the signal would.
TEST_F(HalvorinEndedTest, SigtermDuringTheStartUpBoxEndsAsExit) {
    std::vector<std::string> environment = Environment();
    environment.push_back("PULSE_SERVER=unix:" + m_home.Path("no-sound-server"));
    ProgramRun halvorin({HALVORIN}, environment, m_home.Path("halvorin.log"));
    testing_support::XWindowHand x;
    ASSERT_TRUE(x.Open());
    // The box has the program's name for its title; the window's goes on with its version.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return x.Find("Halvorin") != 0 && x.Find("Halvorin v") == 0; }, kStartLimit))
        << halvorin.Log();
    halvorin.Signal(SIGTERM);
    const std::optional<int> ended = halvorin.Wait(kEndLimit);
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended) << "\n" << halvorin.Log();
    EXPECT_EQ(WEXITSTATUS(*ended), 0) << halvorin.Log();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return halvorin.GroupGone(); }, kEndLimit));
}

// On a disk that holds every flush, SIGTERM ends the program without waiting for the held one:
// the file is whole on disk, frames and index, and the next start names it.
TEST_F(HalvorinEndedTest, SigtermWhileTheDiskHoldsTheFlushEndsWithoutIt) {
    testing_support::SlowDisk disk(/*heldBytes=*/0, /*holdMs=*/120000);
    std::optional<int> status;
    const auto recorded = RecordThen(SIGTERM, status, {}, {"LD_PRELOAD=" SLOW_FSYNC_PRELOAD});
    ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeWaitStatus(status) << "\n" << m_demoLog;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << m_demoLog;
    EXPECT_GE(disk.Held(), 1);
    EXPECT_EQ(disk.Ended(), 0) << "the end waited for the disk";
    const std::vector<std::string> left = FileNames(RecordFolder());
    ASSERT_EQ(left.size(), 1u) << Joined(left);
    EXPECT_TRUE(left[0].ends_with(".avi.part")) << left[0];
    disk.Release();

    ProgramRun halvorin({HALVORIN}, Environment(), m_home.Path("halvorin.log"));
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return HoldsOneFinishedRecording(RecordFolder()); }, kStartLimit))
        << Joined(FileNames(RecordFolder())) << "\n"
        << halvorin.Log();
    halvorin.Signal(SIGTERM);
    EXPECT_TRUE(halvorin.Wait(kEndLimit).has_value()) << halvorin.Log();
    ExpectOnePlayableRecording(RecordFolder(), recorded);
}

TEST_F(HalvorinEndedTest, KilledRecordingIsFinishedAtTheNextStart) {
    std::optional<int> status;
    const auto recorded = RecordThen(SIGKILL, status);
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
        << DescribeWaitStatus(status) << "\n"
        << m_demoLog;
    const std::vector<std::string> left = FileNames(RecordFolder());
    ASSERT_EQ(left.size(), 1u) << Joined(left);
    EXPECT_TRUE(left[0].ends_with(".avi.part")) << left[0];

    // halvorin itself, started the way a user starts it, finishes the file before its window.
    ProgramRun halvorin({HALVORIN}, Environment(), m_home.Path("halvorin.log"));
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return HoldsOneFinishedRecording(RecordFolder()); }, kStartLimit))
        << Joined(FileNames(RecordFolder())) << "\n"
        << halvorin.Log();
    // Its window is up (the signal handler with it): then SIGTERM ends it as Exit does.
    testing_support::XWindowHand x;
    ASSERT_TRUE(x.Open());
    EXPECT_TRUE(testing_support::WaitUntil([&] { return x.Find("Halvorin v") != 0; }, kStartLimit))
        << halvorin.Log();
    halvorin.Signal(SIGTERM);
    const std::optional<int> ended = halvorin.Wait(kEndLimit);
    EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
        << DescribeWaitStatus(ended) << "\n"
        << halvorin.Log();
    ExpectOnePlayableRecording(RecordFolder(), recorded);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::PrivateXServer server;
    if (!server.Start("1280x1024x24")) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // The programs started here inherit the display and the sound server.
    server.UseForQt();
    testing_support::UseNoSessionBus();
    testing_support::PrivatePulse pulse;
    if (!pulse.Ready()) {
        std::fprintf(stderr, "the private sound server did not start:\n%s\n", pulse.Log().c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}

// kestrin-host keeps the control's recording however it ends: a page plays GStreamer's RTSP
// server (camsim.py, H.264 and mu-law sound) on a private Xvfb and sound server and records with
// SetRecPlan(2); ended by SIGTERM the host finishes and names the file as Stop does; killed, the
// file is finished and named when the control next starts recording into that folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/command_output.h"
#include "testing/peer_process.h"
#include "testing/playable_recording.h"
#include "testing/private_pulse.h"
#include "testing/private_x_server.h"
#include "testing/program_run.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace {

using testing_support::ExpectPlayableRecording;

using namespace std::chrono_literals;
using testing_support::DescribeWaitStatus;
using testing_support::ProgramRun;

constexpr auto kRecordFor = 8s;
constexpr auto kStartLimit = 180s;  // a sanitized browser engine on a loaded machine
constexpr auto kEndLimit = 90s;
constexpr const char* kRecording = "console: recording 2";

std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "(nothing)" : text;
}

// Recordings named as Stop names them (their first and last frames' local times), oldest first.
std::vector<std::string> Finished(const std::string& folder) {
    static const std::regex kFinalName(R"(\d{8} \d{6} - \d{8} \d{6}\.avi)");
    std::vector<std::string> names = FileNames(folder);
    std::erase_if(names,
                  [](const std::string& name) { return !std::regex_match(name, kFinalName); });
    return names;
}

class HostEndedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_camera.Ready());
        ASSERT_TRUE(m_web.Ready());
        ASSERT_FALSE(m_home.Path().empty());
        for (const char* folder : {"Documents", "config", "run"}) {
            std::filesystem::create_directories(m_home.Path(folder));
        }
        std::filesystem::permissions(m_home.Path("run"), std::filesystem::perms::owner_all);
        ProgramRun registration({KESTRIN_HOST, "--regserver", KESTRIN_WEB_LIBRARY}, Environment(),
                                m_home.Path("regserver.log"));
        const std::optional<int> status = registration.Wait(kEndLimit);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << DescribeWaitStatus(status) << "\n"
            << registration.Log();
        // Plays the camera and switches recording on as soon as the control has a channel.
        testing_support::WriteFile(
            m_home.Path("page.html"),
            std::string("<!doctype html><html><head><meta charset=utf-8></head><body>"
                        "<object id='cam' classid='clsid:70FD023E-B9E0-4793-B058-7316FB2F5F7A' "
                        "width='320' height='240'></object><script>\n"
                        "window.addEventListener('load', function () {\n"
                        "  console.log('play ' + cam.Play('127.0.0.1', ") +
                std::to_string(m_camera.Port()) + ", " + std::to_string(m_web.Port()) +
                ", '', '', 'cam'));\n"
                "  var tries = setInterval(function () {\n"
                "    cam.SetRecPlan(2);\n"
                "    if (cam.GetRecPlan() == 2) {\n"
                "      clearInterval(tries);\n"
                "      console.log('recording ' + cam.GetRecPlan());\n"
                "    }\n"
                "  }, 250);\n"
                "});\n"
                "</script></body></html>\n");
    }

    std::string RecordFolder() const { return m_home.Path("Documents/AVI Files"); }

    std::vector<std::string> Environment() const {
        return {"HOME=" + m_home.Path(),
                "CAMSUITE_REGISTRY=" + m_home.Path("registry"),
                "XDG_DOCUMENTS_DIR=" + m_home.Path("Documents"),
                "XDG_CONFIG_HOME=" + m_home.Path("config"),
                "XDG_RUNTIME_DIR=" + m_home.Path("run"),
                testing_support::kNoSessionBus};
    }

    std::unique_ptr<ProgramRun> StartPage(const std::string& log) const {
        return std::make_unique<ProgramRun>(
            std::vector<std::string>{KESTRIN_HOST, m_home.Path("page.html")}, Environment(),
            m_home.Path(log));
    }

    // The page recording for a while, then the host signalled; how long it recorded.
    std::chrono::milliseconds RecordThen(int signal, std::optional<int>& status, std::string& log) {
        const std::unique_ptr<ProgramRun> host = StartPage("host.log");
        EXPECT_TRUE(host->WaitForLine(kRecording, kStartLimit)) << host->Log();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kRecordFor);
        const auto recorded = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        host->Signal(signal);
        status = host->Wait(kEndLimit);
        // Nothing it started outlives it.
        m_groupGone = status.has_value() &&
                      testing_support::WaitUntil([&] { return host->GroupGone(); }, kEndLimit);
        log = host->Log();
        return recorded;
    }

    testing_support::PeerProcess m_camera{"camsim.py",
                                          {"--port", "0", "--mount", "/cam=h264+pcmu", "--width",
                                           "320", "--height", "240", "--lifetime", "900"}};
    testing_support::PeerProcess m_web{"camhttp.py", {"--port", "0", "--lifetime", "900"}};
    testing_support::TempFolder m_home{"host-ended"};
    bool m_groupGone = false;
};

TEST_F(HostEndedTest, SigtermFinishesAndNamesTheRecording) {
    std::optional<int> status;
    std::string log;
    const auto recorded = RecordThen(SIGTERM, status, log);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << DescribeWaitStatus(status) << "\n"
        << log;
    EXPECT_TRUE(m_groupGone);
    const std::vector<std::string> names = FileNames(RecordFolder());
    ASSERT_EQ(names.size(), 1u) << Joined(names);
    ASSERT_EQ(Finished(RecordFolder()), names) << Joined(names);
    ExpectPlayableRecording(RecordFolder() + "/" + names[0], recorded);
}

TEST_F(HostEndedTest, KilledRecordingIsFinishedWhenThePageRecordsAgain) {
    std::optional<int> status;
    std::string log;
    const auto recorded = RecordThen(SIGKILL, status, log);
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
        << DescribeWaitStatus(status) << "\n"
        << log;
    // The engine's helpers go with the host they served.
    EXPECT_TRUE(m_groupGone);
    const std::vector<std::string> left = FileNames(RecordFolder());
    ASSERT_EQ(left.size(), 1u) << Joined(left);
    EXPECT_TRUE(Finished(RecordFolder()).empty()) << Joined(left);

    // The page again: its new recording starts by finishing the one the killed host left.
    const std::unique_ptr<ProgramRun> host = StartPage("host-again.log");
    ASSERT_TRUE(host->WaitForLine(kRecording, kStartLimit)) << host->Log();
    EXPECT_TRUE(
        testing_support::WaitUntil([&] { return Finished(RecordFolder()).size() == 1; }, kEndLimit))
        << Joined(FileNames(RecordFolder()));
    const std::vector<std::string> recovered = Finished(RecordFolder());
    ASSERT_EQ(recovered.size(), 1u) << Joined(FileNames(RecordFolder()));
    ExpectPlayableRecording(RecordFolder() + "/" + recovered[0], recorded);

    // A new recording under way, ended by SIGTERM.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return FileNames(RecordFolder()).size() == 2; },
                                           kEndLimit))
        << Joined(FileNames(RecordFolder()));
    std::this_thread::sleep_for(3s);
    host->Signal(SIGTERM);
    const std::optional<int> ended = host->Wait(kEndLimit);
    EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
        << DescribeWaitStatus(ended) << "\n"
        << host->Log();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return host->GroupGone(); }, kEndLimit));
    // The new recording beside it, finished too, and nothing unfinished.
    const std::vector<std::string> names = FileNames(RecordFolder());
    EXPECT_EQ(names.size(), 2u) << Joined(names);
    EXPECT_EQ(Finished(RecordFolder()), names) << Joined(names);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::PrivateXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // The hosts started here inherit the display, its software drawing and the sound server.
    setenv("DISPLAY", server.Display().c_str(), 1);
    testing_support::UseNoSessionBus();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    setenv("QT_ACCESSIBILITY", "0", 1);
    if (geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    testing_support::PrivatePulse pulse;
    if (!pulse.Ready()) {
        std::fprintf(stderr, "the private sound server did not start:\n%s\n", pulse.Log().c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}

// The video window's record folder, recording plan and snapshots in a temporary home, on the
// offscreen platform with a connection the test reports through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/core/cap_net_client.h"
#include "control/core/record_folder.h"
#include "control/ui/kestrin_wnd.h"
#include "control/ui/tests/record_window_parts.h"
#include "media/avi_record_file.h"
#include "media/time_zone_clock.h"
#include "platform/avi/avi_formats.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace control::ui {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class KestrinWndRecordTest : public ::testing::Test {
protected:
    KestrinWndRecordTest() { UseHomeWithDocuments(m_home); }

    std::unique_ptr<CKestrin_Wnd> MakeWindow() {
        VideoWindowParts parts = ReportingWindowParts(m_connection);
        parts.chooseFolder = [this](QWidget* owner, const std::string& initial) {
            m_dialogInitial = initial;
            m_dialogOwnerEnabled = owner->isEnabled();
            return m_picked;
        };
        if (m_driveType) {
            parts.driveType = [this](const std::string&) { return *m_driveType; };
        }
        parts.localTime = [this] { return m_now; };
        parts.recorderLimits.freeBytes = [this](const std::string&) {
            return std::optional<uint64_t>(m_freeBytes);
        };
        // A folder on a read-only mount: files stop being made after the first few.
        parts.recorderLimits.createFile = [this](media::AviRecordFile& file,
                                                 const std::string& prefix, const char* suffix) {
            if (m_creationsLeft.fetch_sub(1) <= 0) {
                return EROFS;
            }
            return file.Create(prefix, suffix) ? 0 : file.LastError();
        };
        auto window = std::make_unique<CKestrin_Wnd>(&m_page, nullptr, std::move(parts));
        window->resize(352, 288);
        window->show();
        return window;
    }

    std::string Documents() const { return m_home.Path("Documents"); }
    uint32_t PlanBits(CKestrin_Wnd& window) {
        return const_cast<ChannelTable&>(window.Channels()).Record(0)->recordPlan.load();
    }

    TempFolder m_home{"kestrinrec"};
    RecordingPage m_page;
    ReportingConnection* m_connection = nullptr;
    std::optional<std::string> m_picked;
    std::optional<uint32_t> m_driveType;
    std::string m_dialogInitial;
    bool m_dialogOwnerEnabled = true;
    platform::SYSTEMTIME m_now{2026, 12, 6, 12, 21, 30, 5, 0};
    std::atomic<uint64_t> m_freeBytes{uint64_t{1} << 40};
    std::atomic<int> m_creationsLeft{1 << 30};
};

TEST_F(KestrinWndRecordTest, PlanStartsOnlyWithAConnectedCameraAndFollowsItsCalls) {
    auto window = MakeWindow();
    ASSERT_EQ(window->GetRecPath(), Documents());
    window->SetRecPlan(1);
    EXPECT_EQ(window->GetRecPlan(), 0);
    ASSERT_EQ(window->Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
    window->SetRecPlan(1);
    EXPECT_EQ(window->GetRecPlan(), 0) << "connecting is not connected";
    EXPECT_FALSE(Exists(Documents() + "/AVI Files"));

    m_connection->ReportConnected();
    window->SetRecPlan(1);
    EXPECT_EQ(window->GetRecPlan(), 1);
    EXPECT_TRUE(Exists(Documents() + "/AVI Files"));
    // Video only, as the writer's start notice sets it.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return PlanBits(*window) != 0; }));
    EXPECT_EQ(PlanBits(*window), 2u);
    // A running recording keeps the media it started with.
    window->SetRecPlan(2);
    EXPECT_EQ(window->GetRecPlan(), 2);
    EXPECT_EQ(PlanBits(*window), 2u);
    window->SetRecPlan(0);
    EXPECT_EQ(window->GetRecPlan(), 0);
    EXPECT_EQ(PlanBits(*window), 0u);

    // Video and audio from the start.
    window->SetRecPlan(3);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return PlanBits(*window) != 0; }));
    EXPECT_EQ(PlanBits(*window), 3u);
    window->Stop();
    EXPECT_EQ(window->GetRecPlan(), 0);
}

// What a killed run left in the record folder is finished when the control starts, with no
// recording asked for.
TEST_F(KestrinWndRecordTest, TheControlsStartFinishesWhatAKilledRunLeft) {
    const std::string folder = Documents() + "/AVI Files";
    fs::create_directories(folder);
    const std::string stem = "20260101 000000 - 20260101 000001";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        media::AviRecordFile left;
        const uint32_t tag = platform::MakeFourCC("MJPG");
        const std::vector<uint8_t> bitmap =
            platform::AviBitmapFormat(40, 64, 48, 24, tag, 64 * 48 * 3);
        const bool made = left.Create(folder + "/QofTemp-", ".avi") && left.SetFinalStem(stem) &&
                          left.CreateVideoStream(tag, 64, 48, bitmap) &&
                          left.WriteVideo(0, std::vector<uint8_t>(100, 1), true);
        _exit(made ? 0 : 1);  // no destructor finishes the file
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto window = MakeWindow();
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return Names(folder) == std::vector<std::string>{stem + ".avi"}; }));
    EXPECT_EQ(window->GetRecPlan(), 0);
}

TEST_F(KestrinWndRecordTest, ADiskRunningLowEndsThePlanOnTheWindowsThread) {
    // Just above the recorder's 1-MiB floor: the first frame written takes it below.
    m_freeBytes = 0x100000 + 4096;
    auto window = MakeWindow();
    ASSERT_EQ(window->Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
    m_connection->ReportConnected();
    window->SetRecPlan(1);
    ASSERT_EQ(window->GetRecPlan(), 1);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return PlanBits(*window) != 0; }));
    const uint64_t now = media::CTimeZoneClock::kUnixEpochMs + 1'700'000'000'000ull;
    m_connection->ReportVideoFrame(now, 8000);
    m_connection->ReportVideoFrame(now + 40, 8000);
    EXPECT_TRUE(ProcessUntil([&] { return window->GetRecPlan() == 0; }));
    EXPECT_EQ(PlanBits(*window), 0u);
    // The next plan starts a new recording.
    m_freeBytes = uint64_t{1} << 40;
    window->SetRecPlan(1);
    EXPECT_EQ(window->GetRecPlan(), 1);
    window->Stop();
}

// A recording into a folder that takes no file is off, as one whose folder cannot be made:
// refused at once, or ended on the window's thread when the mount turns read-only later.
TEST_F(KestrinWndRecordTest, AFolderThatTakesNoFileLeavesThePlanOff) {
    fs::create_directories(Documents() + "/AVI Files");
    auto window = MakeWindow();
    ASSERT_EQ(window->Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
    m_connection->ReportConnected();
    m_creationsLeft = 0;
    window->SetRecPlan(2);
    EXPECT_EQ(window->GetRecPlan(), 0);
    EXPECT_EQ(PlanBits(*window), 0u);

    // The start's own try works; the first file does not.
    m_creationsLeft = 1;
    window->SetRecPlan(2);
    ASSERT_EQ(window->GetRecPlan(), 2);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return PlanBits(*window) != 0; }));
    const uint64_t now = media::CTimeZoneClock::kUnixEpochMs + 1'700'000'000'000ull;
    m_connection->ReportVideoFrame(now, 8000);
    EXPECT_TRUE(ProcessUntil([&] { return window->GetRecPlan() == 0; }));
    EXPECT_EQ(PlanBits(*window), 0u);
    EXPECT_TRUE(Names(Documents() + "/AVI Files").empty());
    window->Stop();
}

// A Documents folder the user's settings name but that does not exist is made at the first
// recording or snapshot, with its missing parents, as Halvorin makes its own. Where there is
// none to make, or it cannot be made, the page hears why and nothing lands anywhere else.
TEST_F(KestrinWndRecordTest, AMissingDocumentsFolderIsMadeAtFirstUseOrThePageHearsWhyNot) {
    fs::remove(Documents());
    const std::string file = m_home.Path("file");
    { std::ofstream(file) << "a file in the way"; }
    struct Case {
        const char* what;
        std::string home;
        std::optional<std::string> documentsVariable;
        std::optional<std::string> userDirs;  // the user-dirs file's documents line
        std::string recPath;                  // empty: none
        std::string problem;                  // empty: recording and snapshots work
    };
    const std::vector<Case> cases = {
        {"no Documents folder", m_home.Path(), std::nullopt, std::nullopt, Documents(), ""},
        {"user-dirs names a missing one", m_home.Path(), std::nullopt,
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", m_home.Path("Dokumente"), ""},
        {"the variable names one with missing parents", m_home.Path(), m_home.Path("a/b/Docs"),
         std::nullopt, m_home.Path("a/b/Docs"), ""},
        {"a file where a parent goes", file + "/home", std::nullopt, std::nullopt,
         file + "/home/Documents", "No record folder: Not a directory " + file},
        {"user-dirs turns it off", m_home.Path(), std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/\"", "",
         "No record folder: the user's folder settings name no Documents folder"},
    };
    const bool rootHadAvi = Exists("/AVI Files");
    const bool rootHadBmp = Exists("/BMP Files");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("HOME", c.home.c_str(), 1);
        if (c.documentsVariable) {
            ::setenv("XDG_DOCUMENTS_DIR", c.documentsVariable->c_str(), 1);
        } else {
            ::unsetenv("XDG_DOCUMENTS_DIR");
        }
        fs::remove_all(m_home.Path(".config"));
        if (c.userDirs) {
            fs::create_directories(m_home.Path(".config"));
            std::ofstream(m_home.Path(".config/user-dirs.dirs")) << *c.userDirs << "\n";
        }
        m_page.events.clear();
        auto window = MakeWindow();
        EXPECT_EQ(window->GetRecPath(), c.recPath);
        ASSERT_EQ(window->Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
        m_connection->ReportConnected();
        window->SetRecPlan(2);
        const std::string event = "3 1 " + c.problem;
        if (c.problem.empty()) {
            EXPECT_EQ(window->GetRecPlan(), 2);
            EXPECT_TRUE(Exists(c.recPath + "/AVI Files"));
            EXPECT_TRUE(m_page.events.empty());
        } else {
            EXPECT_EQ(window->GetRecPlan(), 0);
            EXPECT_EQ(m_page.events, std::vector<std::string>{event});
        }
        window->Stop();
        m_page.events.clear();
        EXPECT_EQ(window->SetSnapShot(true), c.problem.empty() ? 1 : 0);
        if (c.problem.empty()) {
            EXPECT_EQ(Names(c.recPath + "/BMP Files"),
                      std::vector<std::string>{"20261212213005.jpg"});
            EXPECT_TRUE(m_page.events.empty());
        } else {
            EXPECT_EQ(m_page.events, std::vector<std::string>{event});
        }
    }
    EXPECT_EQ(Exists("/AVI Files"), rootHadAvi);
    EXPECT_EQ(Exists("/BMP Files"), rootHadBmp);
    // A failing run cleans up what it made at the root.
    std::error_code ignored;
    if (!rootHadAvi) {
        fs::remove_all("/AVI Files", ignored);
    }
    if (!rootHadBmp) {
        fs::remove_all("/BMP Files", ignored);
    }
}

TEST_F(KestrinWndRecordTest, SnapshotsNamedByTheClockAndNeverReplaceOneAnother) {
    auto window = MakeWindow();
    window->Stop();  // the stopped plate is on show
    GrabRequest size;
    ASSERT_EQ(window->Facade()->Grab(&size), 1);
    ASSERT_GT(size.width, 0);
    const std::string folder = Documents() + "/BMP Files";
    // Four in one second, as a page calling in a row: four files.
    ASSERT_EQ(window->SetSnapShot(false), 1);
    ASSERT_EQ(window->SetSnapShot(false), 1);
    ASSERT_EQ(window->SetSnapShot(false), 1);
    ASSERT_EQ(window->SetSnapShot(true), 1);
    std::vector<std::string> names = Names(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"20261212213005 (2).bmp", "20261212213005 (3).bmp",
                                               "20261212213005.bmp", "20261212213005.jpg"}));
    for (const std::string& name : names) {
        if (name.ends_with(".bmp")) {
            EXPECT_EQ(fs::file_size(folder + "/" + name),
                      58 + GrabBufferBytes(size.width, size.height) - 40)
                << name;
        }
    }
    m_now.wSecond = 6;
    ASSERT_EQ(window->SetSnapShot(true), 1);
    EXPECT_TRUE(Exists(folder + "/20261212213006.jpg"));

    // A folder that cannot be made saves nothing, and says so.
    fs::remove_all(folder);
    { std::ofstream(folder) << "a file in the way"; }
    EXPECT_TRUE(m_page.events.empty());
    EXPECT_EQ(window->SetSnapShot(false), 0);
    EXPECT_EQ(m_page.events,
              std::vector<std::string>{"3 1 No record folder: Not a directory " + folder});
}

TEST_F(KestrinWndRecordTest, FolderChoiceKeptForTheNextStartOnlyOnAFixedDrive) {
    fs::create_directories(m_home.Path("picked"));
    const std::string picked = m_home.Path("picked");
    const std::string tooLong = "/" + std::string(kRecordFolderMax, 'p');
    struct Case {
        const char* what;
        std::optional<std::string> picked;
        std::optional<uint32_t> driveType;  // nothing: the machine's own drive table
        std::string now;
        std::string nextStart;
    };
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, std::nullopt, Documents(), Documents()},
        {"network drive", picked, 4u, Documents(), Documents()},
        {"optical drive", picked, 5u, Documents(), Documents()},
        {"too long", tooLong, 3u, Documents(), Documents()},
        {"removable drive", picked + "/", 2u, picked, Documents()},
        // A temporary folder on this machine's own file systems must count as fixed.
        {"fixed drive", picked, std::nullopt, picked, picked},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_home.Path(".config"));
        m_picked = c.picked;
        m_driveType = c.driveType;
        auto window = MakeWindow();
        EXPECT_EQ(window->GetRecFolder(), c.now) << c.what;
        EXPECT_EQ(m_dialogInitial, Documents()) << c.what;
        EXPECT_FALSE(m_dialogOwnerEnabled) << c.what;
        EXPECT_TRUE(window->isEnabled()) << c.what;
        EXPECT_EQ(window->GetRecPath(), c.now) << c.what;
        window.reset();
        EXPECT_EQ(MakeWindow()->GetRecPath(), c.nextStart) << c.what;
    }
}

}  // namespace
}  // namespace control::ui

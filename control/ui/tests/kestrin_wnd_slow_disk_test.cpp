// The video window's recordings on a disk that takes its time over flushing a file (the
// slow_fsync shim, preloaded): nothing the page calls waits for the disk, and every file is still
// finished, whole and playable, behind the call.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/ui/kestrin_wnd.h"
#include "control/ui/tests/record_window_parts.h"
#include "media/time_zone_clock.h"
#include "testing/playable_recording.h"
#include "testing/slow_disk.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace control::ui {
namespace {

namespace fs = std::filesystem;
using testing_support::SlowDisk;

constexpr size_t kFrameBytes = 20000;
// Every flush is held, whatever the file's size: the small file that tries the folder too.
constexpr uint64_t kHeldBytes = 0;
constexpr int kHoldMs = 30000;
constexpr auto kLongWait = std::chrono::seconds(30);

class KestrinWndSlowDiskTest : public ::testing::Test {
protected:
    KestrinWndSlowDiskTest() { UseHomeWithDocuments(m_home); }

    // With the window's own default closer, the one the page's calls hand their files to.
    std::unique_ptr<CKestrin_Wnd> MakeWindow(RecorderLimits limits) {
        VideoWindowParts parts = ReportingWindowParts(m_connection);
        parts.recorderLimits = std::move(limits);
        auto window = std::make_unique<CKestrin_Wnd>(&m_page, nullptr, std::move(parts));
        window->resize(352, 288);
        window->show();
        return window;
    }

    // Plays, connects and records video; the writer's start notice has come.
    void StartRecording(CKestrin_Wnd& window) {
        ASSERT_EQ(window.Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
        m_connection->ReportConnected();
        window.SetRecPlan(2);
        ASSERT_EQ(window.GetRecPlan(), 2);
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            return const_cast<ChannelTable&>(window.Channels()).Record(0)->recordPlan.load() != 0;
        }));
    }

    void Feed(int frames) {
        for (int i = 0; i < frames; ++i, ++m_frames) {
            m_connection->ReportVideoFrame(kStart + 40 * m_frames, kFrameBytes);
        }
    }

    std::string Recordings() const { return Documents() + "/AVI Files"; }
    // The finished recordings: under their final names, none left under a temporary one.
    std::vector<std::string> FinishedFiles() const {
        std::vector<std::string> files;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(Recordings(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("QofTemp", 0) == 0) {
                return {};
            }
            files.push_back(entry.path().string());
        }
        return files;
    }
    // The video packets ffprobe reads from the file's index (its last line: the frames are no
    // real pictures, which it says first), or its own words.
    static std::string VideoPackets(const std::string& file) {
        std::string out = testing_support::Ffprobe(
            "-select_streams v -count_packets -show_entries stream=nb_read_packets", file);
        while (!out.empty() && (out.back() == '\n' || out.back() == ',')) {
            out.pop_back();
        }
        return out.substr(out.find_last_of('\n') + 1);
    }

    std::string Documents() const { return m_home.Path("Documents"); }

    static constexpr uint64_t kStart = media::CTimeZoneClock::kUnixEpochMs + 1'700'000'000'000ull;
    testing_support::TempFolder m_home{"kestrinslow"};
    RecordingPage m_page;
    ReportingConnection* m_connection = nullptr;
    int m_frames = 0;
};

// Every page call that ends a recording returns while the disk still holds the file's flush; the
// file is finished behind it, whole, even when the window itself is gone by then.
TEST_F(KestrinWndSlowDiskTest, APageCallThatEndsARecordingDoesNotWaitForTheDisk) {
    ASSERT_TRUE(SlowDisk::Preloaded());
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<CKestrin_Wnd>&)> end;
    };
    const Case cases[] = {
        {"SetRecPlan(0)", [](auto& window) { window->SetRecPlan(0); }},
        {"Stop", [](auto& window) { window->Stop(); }},
        {"Play of another camera",
         [](auto& window) { window->Play("127.0.0.2", 554, 80, "", "", "cam"); }},
        {"the control's destruction", [](auto& window) { window.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Recordings());
        m_frames = 0;
        SlowDisk disk(kHeldBytes, kHoldMs);
        auto window = MakeWindow({});
        ASSERT_NO_FATAL_FAILURE(StartRecording(*window));
        Feed(10);
        c.end(window);
        // The flush may not have begun yet, but none may have ended: the call did not wait.
        EXPECT_EQ(disk.Ended(), 0) << "the call waited for the disk";
        if (window) {
            EXPECT_EQ(window->GetRecPlan(), 0);
        }
        EXPECT_TRUE(testing_support::WaitUntil([&] { return disk.Held() >= 1; }, kLongWait));
        disk.Release();
        std::vector<std::string> files;
        EXPECT_TRUE(testing_support::WaitUntil(
            [&] { return (files = FinishedFiles()).size() == 1; }, kLongWait));
        EXPECT_EQ(disk.TimedOut(), 0);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(VideoPackets(files[0]), "10") << files[0];
        window.reset();
    }
}

// Recordings started and stopped one after another while the disk holds every flush: neither
// the start nor the stop waits for it, and each recording is a whole file of its own.
TEST_F(KestrinWndSlowDiskTest, StartsAndStopsWaitForNoFlushAndEachGivesAWholeFile) {
    ASSERT_TRUE(SlowDisk::Preloaded());
    constexpr int kCycles = 20;
    constexpr int kFramesEach = 5;
    SlowDisk disk(kHeldBytes, 4 * kHoldMs);
    auto window = MakeWindow({});
    ASSERT_EQ(window->Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
    m_connection->ReportConnected();
    auto& channels = const_cast<ChannelTable&>(window->Channels());
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        window->SetRecPlan(2);
        ASSERT_EQ(window->GetRecPlan(), 2);
        ASSERT_EQ(disk.Ended(), 0) << "starting the recording waited for the disk";
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] { return channels.Record(0)->recordPlan.load() != 0; }, kLongWait));
        Feed(kFramesEach);
        window->SetRecPlan(0);
        ASSERT_EQ(window->GetRecPlan(), 0);
        ASSERT_EQ(disk.Ended(), 0) << "ending the recording waited for the disk";
    }
    EXPECT_GE(disk.Held(), 1);
    disk.Release();
    std::vector<std::string> files;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return (files = FinishedFiles()).size() == kCycles; }, kLongWait));
    EXPECT_EQ(disk.TimedOut(), 0);
    ASSERT_EQ(files.size(), size_t{kCycles});
    for (const std::string& file : files) {
        EXPECT_EQ(VideoPackets(file), std::to_string(kFramesEach)) << file;
    }
    window.reset();
}

// The disk fills as a split hands the full file over: the page reads the plan ended while that
// file's flush is still held, and the file is finished once the disk lets it go.
TEST_F(KestrinWndSlowDiskTest, ADiskThatFillsAtASplitEndsThePlanWhileTheFlushIsHeld) {
    ASSERT_TRUE(SlowDisk::Preloaded());
    SlowDisk disk(kHeldBytes, 2 * kHoldMs);
    std::atomic<int> asked{0};
    RecorderLimits limits;
    limits.splitBytes = 5 * kFrameBytes;
    // Room at the start and for the first file; the second finds the disk full.
    limits.freeBytes = [&](const std::string&) {
        return std::optional<uint64_t>(asked++ < 2 ? uint64_t{1} << 40 : 0);
    };
    auto window = MakeWindow(std::move(limits));
    ASSERT_NO_FATAL_FAILURE(StartRecording(*window));
    Feed(7);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return disk.Held() >= 1; }, kLongWait));
    EXPECT_TRUE(ProcessUntil([&] { return window->GetRecPlan() == 0; }));
    EXPECT_EQ(disk.Ended(), 0) << "the plan waited for the split file's flush";
    disk.Release();
    std::vector<std::string> files;
    EXPECT_TRUE(testing_support::WaitUntil([&] { return (files = FinishedFiles()).size() == 1; },
                                           kLongWait));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(VideoPackets(files[0]), "5") << files[0];
    window.reset();
}

}  // namespace
}  // namespace control::ui

// Halvorin's camera finder and Sevrano on one computer, each with its own broadcaster: the kernel
// hands a camera's unicast answer to only one socket on port 2999, so each finder may hold the
// port only while it waits for answers. Runs between two namespaces (tools/netns/pair-run).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "discovery/port_holders.h"
#include "finder/core/main_window_controller.h"
#include "platform/ui/manual_dispatcher.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"
#include "testing/quiet_main_window.h"
#include "testing/recording_fakes.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"
#include "viewer/core/session_list_controller.h"

namespace {

using namespace viewer;

using namespace std::chrono_literals;

class QuietSessions final : public SessionListView {
public:
    void SetCaption(std::string_view) override {}
    void InsertItem(int, int, std::string_view) override {}
    void RemoveItem(int) override {}
    void SetItemText(int, std::string_view) override {}
    void SelectItem(int) override {}
    void ExpandRoot() override {}
    void FocusTree() override {}
    void ClearFinderRows() override {}
    void AppendFinderRow(const FinderRow&) override {}
    void SetStatus(std::string_view) override {}
    void ShowStatus() override {}
    void SetFindText(std::string_view) override {}
    void EndDialog(bool) override {}
};

class NoSessionDialogs final : public SessionListDialogs {
public:
    std::optional<ConnectValues> RunConnectDialog(ConnectMode, const ConnectValues&,
                                                  bool) override {
        return std::nullopt;
    }
    bool AskYesNo(std::string_view) override { return false; }
    void ShowMessage(std::string_view) override {}
    FinderChoice ShowFinderMenu() override { return FinderChoice::kNone; }
    ConflictChoice ChooseVersion(std::string_view) override { return ConflictChoice{}; }
};

class TwoFindersNetnsTest : public testing_support::NetnsPairTest<> {};

TEST_F(TwoFindersNetnsTest, EachFinderHearsEveryCameraInTurn) {
    testing_support::TempFolder folder("two-finders");
    const std::string config = folder.Path() + "/fleet.json";
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:61", "ip": "198.51.100.61"},
      {"mac": "00:1A:2B:00:00:62", "ip": "198.51.100.62"},
      {"mac": "00:1A:2B:00:00:63", "ip": "198.51.100.63"}
    ]})");
    // Answers by unicast to the asking socket's address and port, as the cameras do.
    testing_support::PeerProcess fleet("camfleet.py", {"--bind", "0.0.0.0", "--port", "2999",
                                                       "--config", config, "--lifetime", "60"});
    ASSERT_TRUE(fleet.Ready());

    platform::ManualDispatcher dispatcher;
    testing_support::RecordingPrompt prompt;
    discovery::CBroadCaster sevranoCaster(dispatcher, prompt);
    discovery::CBroadCaster halvorinCaster(dispatcher, prompt,
                                           discovery::BroadCasterOptions::Halvorin());
    platform::ManualTimerService sevranoTimers, halvorinTimers;
    testing_support::QuietMainWindow window;
    testing_support::NoSetupDialogs dialogs;
    testing_support::RecordingUrlOpener urls;
    finder::MainWindowController sevrano(window, sevranoCaster, sevranoTimers, prompt, urls,
                                         dialogs);
    sevrano.OnInitDialog(400);
    QuietSessions sessionsView;
    NoSessionDialogs sessionDialogs;
    CSessionStore store(folder.Path());
    SessionListController halvorin(sessionsView, sessionDialogs, store, halvorinCaster,
                                   halvorinTimers);
    halvorin.OnInitDialog();

    // Once a Find has ended, neither finder holds the port: each rebinds at its next Find, so
    // only this shows that the other finder's answers were its own to take.
    auto portFree = [] { return discovery::ForeignInodes(discovery::BROADCAST_PORT, {}).empty(); };
    // Each Find runs its ten seconds on its own timers, after the answers had time to come.
    auto sevranoFind = [&] {
        sevrano.OnFind();
        testing_support::WaitUntil(
            [&] {
                dispatcher.RunPending();
                return sevrano.Rows().size() == 3;
            },
            3s);
        sevranoTimers.Advance(12000);
        EXPECT_FALSE(sevrano.Searching());
        EXPECT_FALSE(sevranoCaster.IsRunning()) << "Sevrano still receives after its Find";
        EXPECT_TRUE(portFree()) << "port 2999 still held after Sevrano's Find";
        return sevrano.Rows().size();
    };
    auto halvorinFind = [&] {
        halvorin.OnFind();
        testing_support::WaitUntil(
            [&] {
                dispatcher.RunPending();
                return halvorin.FinderRows().size() == 3;
            },
            3s);
        halvorinTimers.Advance(12000);
        EXPECT_TRUE(halvorin.Done());
        EXPECT_FALSE(halvorinCaster.IsRunning()) << "Halvorin still receives after its Find";
        EXPECT_TRUE(portFree()) << "port 2999 still held after Halvorin's Find";
        return halvorin.FinderRows().size();
    };
    EXPECT_EQ(halvorinFind(), 3u) << "Halvorin's first Find";
    EXPECT_EQ(sevranoFind(), 3u) << "Sevrano's Find with the Sessions dialog still open";
    EXPECT_EQ(halvorinFind(), 3u) << "Halvorin's Find with Sevrano still open";
    EXPECT_EQ(sevranoFind(), 3u) << "Sevrano's Find again";
    EXPECT_TRUE(prompt.shown.empty());
    halvorin.OnDestroy();
    sevrano.OnDestroy();
}

}  // namespace

// Sevrano ended by SIGTERM, as at logout or shutdown, on a private Xvfb: with its window up, and
// with a dialog open over it, it ends with status 0 and leaves no process behind. It runs only
// between the namespaces tools/netns/pair-run makes, as every test of a finder does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/netns_pair.h"
#include "testing/private_x_server.h"
#include "testing/program_run.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"
#include "testing/x_window_hand.h"

namespace {

using namespace std::chrono_literals;
using testing_support::DescribeWaitStatus;
using testing_support::ProgramRun;

// kStartLimit bounds the wait for the window and the dialog to appear; kEndLimit bounds the wait
// for the exit and for the process group to be gone.
constexpr auto kStartLimit = 120s;
constexpr auto kEndLimit = 60s;

class SevranoEndedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the namespace pair, the test is skipped with a note on how to run it.
        if (!testing_support::InsideNetnsPair()) {
            GTEST_SKIP() << "run through tools/netns/pair-run";
        }
        ASSERT_TRUE(m_x.Open());
    }

    // Each call starts the program with HOME and XDG_RUNTIME_DIR in the test's temp folder and
    // with no session bus. Its output goes to sevrano.log in that folder.
    std::unique_ptr<ProgramRun> Start() const {
        return std::make_unique<ProgramRun>(
            std::vector<std::string>{SEVRANO},
            std::vector<std::string>{"HOME=" + m_home.Path(), "XDG_RUNTIME_DIR=" + m_home.Path(),
                                     testing_support::kNoSessionBus},
            m_home.Path("sevrano.log"));
    }

    // Polls for a window with the given title until one is found or kStartLimit passes. It returns
    // 0 on timeout, which callers assert against.
    unsigned long WaitForWindow(const std::string& title) {
        unsigned long window = 0;
        testing_support::WaitUntil(
            [&] {
                window = m_x.Find(title);
                return window != 0;
            },
            kStartLimit);
        return window;
    }

    // After SIGTERM, the process must exit normally with status 0, because death by the signal
    // fails WIFEXITED. Its whole process group must also vanish, so any child left running fails
    // the test. The log is attached to a failure.
    static void ExpectEndedCleanly(ProgramRun& sevrano) {
        sevrano.Signal(SIGTERM);
        const std::optional<int> status = sevrano.Wait(kEndLimit);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << DescribeWaitStatus(status) << "\n"
            << sevrano.Log();
        EXPECT_TRUE(testing_support::WaitUntil([&] { return sevrano.GroupGone(); }, kEndLimit));
    }

    testing_support::TempFolder m_home{"sevrano-ended"};
    testing_support::XWindowHand m_x;
};

TEST_F(SevranoEndedTest, SigtermWithTheWindowUpEndsWithStatusZero) {
    const std::unique_ptr<ProgramRun> sevrano = Start();
    ASSERT_NE(WaitForWindow("Sevrano v"), 0ul) << sevrano->Log();
    ExpectEndedCleanly(*sevrano);
}

TEST_F(SevranoEndedTest, SigtermWithADialogOpenEndsWithStatusZero) {
    const std::unique_ptr<ProgramRun> sevrano = Start();
    const unsigned long window = WaitForWindow("Sevrano v");
    ASSERT_NE(window, 0ul) << sevrano->Log();
    // Alt+A: "&About Sevrano...", a modal dialog over the window.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            // Alt+A is sent again after each 2 s in which no "About Sevrano" window has appeared,
            // until kStartLimit.
            m_x.AltKey(window, 'a');
            return testing_support::WaitUntil([&] { return m_x.Find("About Sevrano") != 0; }, 2s);
        },
        kStartLimit))
        << sevrano->Log();
    ExpectEndedCleanly(*sevrano);
}

}  // namespace

// Xvfb is started at 1280x1024x24 before any test runs, and Qt is pointed at it with no session
// bus. If the server cannot start, the program returns 1 without running the tests.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::PrivateXServer server;
    if (!server.Start("1280x1024x24")) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    server.UseForQt();
    testing_support::UseNoSessionBus();
    return RUN_ALL_TESTS();
}

// The halvorin program as a user starts it from a shell: without a display it says so and what
// to set, and an option it does not know is refused with the usage, never ignored.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/program_run.h"
#include "testing/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using testing_support::DescribeWaitStatus;
using testing_support::ProgramRun;

TEST(HalvorinCli, WithoutADisplayOrWithAnUnknownOptionItSaysWhyAndEnds) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"no display",
         {},
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
         1,
         {"halvorin: no display (neither DISPLAY nor WAYLAND_DISPLAY is set). Set "
          "QT_QPA_PLATFORM=offscreen to run without a window.\n"}},
        {"unknown option",
         {"--bogus"},
         {"QT_QPA_PLATFORM=offscreen"},
         2,
         {"halvorin: unknown option --bogus\n", "Usage: halvorin [-h | --help]\n"}},
    };
    testing_support::TempFolder folder("halvorin-cli");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {HALVORIN};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> environment = c.environment;
        // Its own trace and settings, never the user's.
        environment.push_back("HOME=" + folder.Path());
        environment.push_back("XDG_CONFIG_HOME=" + folder.Path());
        environment.push_back("CAM_TRACE");
        ProgramRun run(argv, environment, folder.Path() + "/log");
        ASSERT_TRUE(run.Started());
        const auto status = run.Wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeWaitStatus(status) << "\n"
                                                  << run.Log();
        EXPECT_EQ(WEXITSTATUS(*status), c.status) << run.Log();
        for (const std::string& text : c.said) {
            EXPECT_NE(run.Log().find(text), std::string::npos) << run.Log();
        }
        EXPECT_EQ(run.Log().find("Reinstalling"), std::string::npos) << run.Log();
    }
}

}  // namespace

// kestrin-host's command line: what each form asks for, and what is refused with a reason.
#include "control/host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using control::host::HostCommand;
using control::host::ParseHostCommand;
using Kind = HostCommand::Kind;

TEST(HostCommandLineTest, EachFormAndEachMistake) {
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::string page, png, library, error;
    };
    const Case cases[] = {
        {{"page.html"}, Kind::kOpen, "page.html", "", "", ""},
        {{"http://127.0.0.1:8080/x"}, Kind::kOpen, "http://127.0.0.1:8080/x", "", "", ""},
        {{"--screenshot", "a.png", "page.html"}, Kind::kScreenshot, "page.html", "a.png", "", ""},
        {{"--regserver", "lib.so"}, Kind::kRegister, "", "", "lib.so", ""},
        {{"--unregserver", "lib.so"}, Kind::kUnregister, "", "", "lib.so", ""},
        {{"--help"}, Kind::kHelp, "", "", "", ""},
        {{"-h"}, Kind::kHelp, "", "", "", ""},
        {{}, Kind::kError, "", "", "", "no page given"},
        {{"--frobnicate"}, Kind::kError, "", "", "", "unknown option --frobnicate"},
        {{"--frobnicate", "page.html"}, Kind::kError, "", "", "", "unknown option --frobnicate"},
        {{"a.html", "b.html"}, Kind::kError, "", "", "", "one page only"},
        {{"--regserver"}, Kind::kError, "", "", "", "--regserver takes one library"},
        {{"--unregserver", "a.so", "b.so"},
         Kind::kError,
         "",
         "",
         "",
         "--unregserver takes one library"},
        {{"--screenshot", "a.png"},
         Kind::kError,
         "",
         "",
         "",
         "--screenshot takes a PNG file and a page"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const HostCommand command = ParseHostCommand(c.args);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.page, c.page);
        EXPECT_EQ(command.png, c.png);
        EXPECT_EQ(command.library, c.library);
        EXPECT_EQ(command.error, c.error);
    }
}

}  // namespace

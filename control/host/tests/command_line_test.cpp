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
        EXPECT_TRUE(command.allowedOrigins.empty());
    }
}

// --allow-origin goes with a page, anywhere among its arguments, as often as wanted; what it
// names is an http(s) origin alone, kept in one spelling.
TEST(HostCommandLineTest, AllowedOriginsGoWithAPage) {
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::vector<std::string> origins;
        std::string error;
    };
    // Not repeated: what was given may hold a password.
    const std::string notAnOrigin =
        "--allow-origin takes an http(s) origin alone, such as http://192.168.1.10:8080";
    const Case cases[] = {
        {{"--allow-origin", "http://192.168.1.10:8080", "page.html"},
         Kind::kOpen,
         {"http://192.168.1.10:8080"},
         ""},
        {{"page.html", "--allow-origin", "HTTP://Camera.lan/", "--allow-origin", "https://b"},
         Kind::kOpen,
         {"http://camera.lan:80", "https://b:443"},
         ""},
        {{"--screenshot", "a.png", "--allow-origin", "http://c:81", "page.html"},
         Kind::kScreenshot,
         {"http://c:81"},
         ""},
        {{"--allow-origin", "page.html"}, Kind::kError, {}, notAnOrigin},
        {{"--allow-origin", "http://admin:secret@c", "page.html"}, Kind::kError, {}, notAnOrigin},
        {{"page.html", "--allow-origin"}, Kind::kError, {}, "--allow-origin takes an origin"},
        {{"--allow-origin", "--help"}, Kind::kError, {}, "--allow-origin takes an origin"},
        {{"--allow-origin", "http://c/setup.html", "page.html"}, Kind::kError, {}, notAnOrigin},
        {{"--allow-origin", "file:///tmp/", "page.html"}, Kind::kError, {}, notAnOrigin},
        {{"--allow-origin", "http://c", "--regserver", "lib.so"},
         Kind::kError,
         {},
         "--allow-origin goes with a page"},
        {{"--allow-origin", "http://c"}, Kind::kError, {}, "no page given"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const HostCommand command = ParseHostCommand(c.args);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.error, c.error);
        if (c.kind != Kind::kError) {
            EXPECT_EQ(command.allowedOrigins, c.origins);
            EXPECT_EQ(command.page, "page.html");
        }
    }
}

}  // namespace

#include "platform/trace/notepad_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(NotepadTrace, HookSeesFormattedLinesAndRestoresOnExit) {
    std::vector<std::string> outer;
    ScopedTraceHook outerHook([&](std::string_view line) { outer.emplace_back(line); });
    {
        std::vector<std::string> inner;
        ScopedTraceHook innerHook([&](std::string_view line) { inner.emplace_back(line); });
        NotepadTrace("Get IP Fail : %s\r\n", "cam");
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(inner[0], "Get IP Fail : cam\r\n");
    }
    NotepadTraceText("after");
    EXPECT_EQ(outer, std::vector<std::string>{"after"});
}

TEST(NotepadTrace, LongLinesAreCutNotOverrun) {
    std::string seen;
    ScopedTraceHook hook([&](std::string_view line) { seen = line; });
    std::string big(5000, 'x');
    NotepadTrace("%s", big.c_str());
    EXPECT_EQ(seen.size(), 1023u);
}

TEST(ConsoleLine, GoesToTheStandardOutputOrTheHook) {
    std::vector<std::string> lines;
    {
        ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
        ConsoleLine("Socket Count : %d\n", 2);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"Socket Count : 2\n"});
    ::testing::internal::CaptureStdout();
    ConsoleLine("(IPv4: %s)\n", "198.51.100.2");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(IPv4: 198.51.100.2)\n");
}

}  // namespace
}  // namespace platform

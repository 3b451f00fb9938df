#include "platform/trace/notepad_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// The trace may hold addresses and user names: only its owner reads it, and a link planted at
// its path does not make us write elsewhere.
TEST(NotepadTrace, TheTraceFileIsTheOwnersOnlyAndNeverFollowsALink) {
    char folder[] = "/tmp/trace-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/trace.txt";
    const mode_t previous = ::umask(0022);
    std::FILE* file = OpenTraceFile(path.c_str());
    ::umask(previous);
    ASSERT_NE(file, nullptr);
    std::fputs("line\n", file);
    std::fclose(file);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string victim = std::string(folder) + "/victim.txt";
    const std::string link = std::string(folder) + "/link.txt";
    std::FILE* v = std::fopen(victim.c_str(), "w");
    ASSERT_NE(v, nullptr);
    std::fclose(v);
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(OpenTraceFile(link.c_str()), nullptr);
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    for (const std::string& name : {path, victim, link}) {
        ::unlink(name.c_str());
    }
    ::rmdir(folder);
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

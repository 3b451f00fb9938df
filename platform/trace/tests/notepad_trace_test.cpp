#include "platform/trace/notepad_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/temp_folder.h"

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
    TraceFile trace = OpenTraceFile(path.c_str());
    ::umask(previous);
    ASSERT_NE(trace.file, nullptr) << trace.refusal;
    std::fputs("line\n", trace.file.get());
    trace.file.reset();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string victim = std::string(folder) + "/victim.txt";
    const std::string link = std::string(folder) + "/link.txt";
    std::FILE* v = std::fopen(victim.c_str(), "w");
    ASSERT_NE(v, nullptr);
    std::fclose(v);
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    TraceFile refused = OpenTraceFile(link.c_str());
    EXPECT_EQ(refused.file, nullptr);
    EXPECT_NE(refused.refusal.find("symbolic link"), std::string::npos) << refused.refusal;
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    for (const std::string& name : {path, victim, link}) {
        ::unlink(name.c_str());
    }
    ::rmdir(folder);
}

// Long enough for a sanitized start on a loaded machine; a probe blocked in open() never ends.
constexpr std::chrono::seconds kProbeLimit{30};

std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

mode_t Mode(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What trace_probe printed (standard output and error) with CAM_TRACE set to target; it must
// end by itself within the limit and exit 0.
std::string RunProbe(const testing_support::TempFolder& folder, const std::string& target) {
    testing_support::ProgramRun probe({TRACE_PROBE}, {"CAM_TRACE=" + target},
                                      folder.Path("probe.log"));
    const std::optional<int> status = probe.Wait(kProbeLimit);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << target << ": " << testing_support::DescribeWaitStatus(status) << "\n"
        << probe.Log();
    return probe.Log();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct RefusedCase {
    const char* what;
    const char* reason;  // in the line the program says
    // Makes what CAM_TRACE names in the folder; the check after the run sees it untouched.
    std::function<void(const std::string& path, const std::string& folder)> make;
    std::function<void(const std::string& path, const std::string& folder)> check;
};

void ExpectRefused(const RefusedCase& c) {
    testing_support::TempFolder folder("trace-refused");
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.Path("trace.txt");
    ASSERT_NO_FATAL_FAILURE(c.make(path, folder.Path()));
    const std::string log = RunProbe(folder, path);
    const std::vector<std::string> said = LinesWith(log, path);
    EXPECT_EQ(said.size(), 1u) << log;
    if (!said.empty()) {
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    }
    EXPECT_EQ(LinesWith(log, "probe trace").size(), 0u) << log;
    EXPECT_EQ(LinesWith(log, "probe done").size(), 1u) << log;
    c.check(path, folder.Path());
}

class FifoReader {
public:
    void Open(const std::string& path) { m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK); }
    ~FifoReader() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // What reached the FIFO.
    std::string Drain() {
        std::string got;
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A trace file that is not a regular file of the user's is refused: the program says so once,
// naming the file and why, never blocks on it, writes nothing to it, and goes on untraced.
TEST(TraceFile, WhatIsNotARegularFileOfTheUsersIsRefusedOnceAndTheProgramGoesOn) {
    FifoReader reader;
    const std::vector<RefusedCase> cases = {
        {"a FIFO nobody reads", "not a regular file",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         [](const std::string&, const std::string&) {}},
        {"a FIFO being read", "not a regular file",
         [&](const std::string& path, const std::string&) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
             reader.Open(path);
             ASSERT_GE(reader.fd(), 0);
         },
         [&](const std::string&, const std::string&) { EXPECT_EQ(reader.Drain(), ""); }},
        {"a symbolic link to a file of the user's", "symbolic link",
         [](const std::string& path, const std::string& folder) {
             WriteFile(folder + "/victim", "kept\n", 0644);
             ASSERT_EQ(::symlink((folder + "/victim").c_str(), path.c_str()), 0);
         },
         [](const std::string&, const std::string& folder) {
             EXPECT_EQ(Contents(folder + "/victim"), "kept\n");
             EXPECT_EQ(Mode(folder + "/victim"), 0644u);
         }},
        {"a directory", "not a regular file",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         },
         [](const std::string& path, const std::string&) { EXPECT_EQ(Mode(path), 0700u); }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c);
    }
}

// A file of another user is refused like the rest and left as it was.
TEST(TraceFile, AFileOfAnotherUserIsRefusedAndLeftAsItWas) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    ExpectRefused({"a file of another user", "owned by another user",
                   [](const std::string& path, const std::string&) {
                       const passwd* nobody = ::getpwnam("nobody");
                       ASSERT_NE(nobody, nullptr);
                       WriteFile(path, "kept\n", 0644);
                       ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                   },
                   [](const std::string& path, const std::string&) {
                       EXPECT_EQ(Contents(path), "kept\n");
                       EXPECT_EQ(Mode(path), 0644u);
                   }});
}

// A trace file of the user's is readable by its owner only, whatever mode it had or the umask
// gives, and the trace is appended to it without a word on standard error.
TEST(TraceFile, AFileOfTheUsersIsMadeTheOwnersOnlyAndReceivesTheTrace) {
    struct Case {
        const char* what;
        std::optional<mode_t> existingMode;
        const char* before;
    };
    for (const Case& c :
         {Case{"a new file", std::nullopt, ""}, Case{"an existing 0644 file", 0644, "earlier\n"},
          Case{"an existing 0666 file", 0666, "earlier\n"}}) {
        SCOPED_TRACE(c.what);
        testing_support::TempFolder folder("trace-accepted");
        ASSERT_FALSE(folder.Path().empty());
        const std::string path = folder.Path("trace.txt");
        if (c.existingMode) {
            WriteFile(path, c.before, *c.existingMode);
        }
        const mode_t previous = ::umask(0);
        const std::string log = RunProbe(folder, path);
        ::umask(previous);
        EXPECT_EQ(Mode(path), 0600u);
        EXPECT_EQ(Contents(path), std::string(c.before) + "probe trace 1\nprobe trace 2\n");
        EXPECT_EQ(log, "probe done\n");
    }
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

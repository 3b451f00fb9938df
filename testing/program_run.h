#pragma once
// One of the suite's programs run by a test as a user runs it: its own process, in a process
// group of its own, with extra environment, standard output and error into a log file the test
// reads while it runs, signalled and awaited by its pid. A program still running when the test
// ends is killed and reaped.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class ProgramRun {
public:
    // environment: NAME=VALUE entries set (or, as NAME alone, removed) in the program's.
    ProgramRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::string logPath)
        : m_logPath(std::move(logPath)) {
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        // Made before the fork: the child of a threaded test only execs.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            bool replaced = false;
            for (const std::string& change : environment) {
                replaced = replaced || change.substr(0, change.find('=')) == name;
            }
            if (!replaced) {
                m_environment.push_back(text);
            }
        }
        for (const std::string& change : environment) {
            if (change.find('=') != std::string::npos) {
                m_environment.push_back(change);
            }
        }
        std::vector<char*> envp;
        for (const std::string& entry : m_environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Never outlives a test that died.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            // Whatever it starts stays in this group, so the test can tell it is all gone.
            ::setpgid(0, 0);
            const int log = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) {
                ::dup2(null, 0);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (m_pid > 0) {
            // Either side may come first.
            ::setpgid(m_pid, m_pid);
            m_group = m_pid;
        }
    }
    ~ProgramRun() {
        if (m_pid > 0) {
            // The group is surely the program's while it is not yet reaped.
            ::kill(-m_group, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool Started() const { return m_pid > 0 || m_status.has_value(); }
    pid_t Pid() const { return m_pid; }
    // Once the program ended: no process it started is left in its group.
    bool GroupGone() const { return m_group > 0 && ::kill(-m_group, 0) != 0 && errno == ESRCH; }
    std::string Log() const {
        std::ifstream in(m_logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Until the log holds a line starting with `line`, or false once the program ended or limit
    // passed.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::istringstream log(Log());
            for (std::string got; std::getline(log, got);) {
                if (got.starts_with(line)) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= end || Exited(std::chrono::milliseconds(50))) {
                return false;
            }
        }
    }
    void Signal(int signal) const {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
        }
    }
    // The wait status once the program ended within limit.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        Exited(limit);
        return m_status;
    }

private:
    bool Exited(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                m_status = status;
                m_pid = -1;
                break;
            }
            if (got < 0 || std::chrono::steady_clock::now() >= end) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_pid <= 0;
    }

    std::string m_logPath;
    std::vector<std::string> m_environment;
    pid_t m_pid = -1;
    pid_t m_group = -1;
    std::optional<int> m_status;
};

// "exit status N" or "signal N", for a test's message.
inline std::string DescribeWaitStatus(const std::optional<int>& status) {
    if (!status) {
        return "still running";
    }
    if (WIFEXITED(*status)) {
        return "exit status " + std::to_string(WEXITSTATUS(*status));
    }
    return WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status)) : "stopped";
}

}  // namespace testing_support

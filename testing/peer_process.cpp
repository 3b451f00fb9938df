/*
 * Runs a simulated camera script under python3 as a child wired to two pipes, and reads its stdout
 * byte by byte until a "READY <port>" line gives the port that Ready() and Port() report. When
 * CAMSUITE_PEER_NETNS names a namespace, the command runs through "ip netns exec", so the peer
 * lives on the other host. Stop, also run by the destructor, closes stdin, then ends and reaps the
 * child, then closes stdout.
 */
#include "testing/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args,
                         int readyTimeoutMs) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    std::string path = std::string(CAMSUITE_SOURCE_DIR) + "/tools/camsim/" + script;
    std::vector<std::string> argv = {"/usr/bin/python3", path};
    // On a pair of namespaces made for the test, peers run on the other host.
    if (const char* peerNamespace = std::getenv("CAMSUITE_PEER_NETNS");
        peerNamespace != nullptr && *peerNamespace != '\0') {
        // Prepended, so the command becomes ip netns exec NAME /usr/bin/python3 PATH followed by
        // the args.
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", peerNamespace});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = ::fork();
    // dup2's copies do not carry O_CLOEXEC, so only fds 0 and 1 survive execv.
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::vector<char*> raw;
        for (auto& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Kept even when fork failed, so Stop still closes them.
    m_stdin = in[1];
    m_stdout = out[0];
    if (m_pid < 0) {
        return;
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_stdout, POLLIN, 0};
        // 100 ms slices let the deadline be rechecked while the peer prints nothing.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c;
        // End of file or an error stops the wait with m_port still 0, so Ready() is false.
        if (::read(m_stdout, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            if (line.rfind("READY ", 0) == 0) {
                // "READY 8554" gives 8554; text that is not a number gives 0 and leaves Ready()
                // false.
                m_port = std::atoi(line.c_str() + 6);
                return;
            }
            line.clear();
        } else {
            line += c;
        }
    }
}

PeerProcess::~PeerProcess() {
    Stop();
}

void PeerProcess::Signal(int signal) {
    if (m_pid > 0) {
        ::kill(m_pid, signal);
    }
}

void PeerProcess::Stop() {
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGCONT);  // a frozen peer must be able to end on SIGTERM
        ::kill(m_pid, SIGTERM);
        // 50 tries, 20 ms apart, give about a second before SIGKILL.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
}

std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    // The pid keeps test processes running side by side from sharing a path.
    return std::string(dir ? dir : "/tmp") + "/camsuite-" + std::to_string(::getpid()) + "-" + name;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testing_support

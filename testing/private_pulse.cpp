/*
 * Starts a PulseAudio daemon through a bash script in a fresh temporary folder. It points
 * PULSE_SERVER and PULSE_COOKIE at that daemon, and counts it ready once its unix socket accepts a
 * connection. PulseRecorder forks parec to write a source's raw samples into a file; Heard
 * searches that file while recording, and Stop reads it back and removes it. Both kinds of child
 * get a parent-death signal, so they end with the test.
 */
#include "testing/private_pulse.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "testing/command_output.h"
#include "testing/peer_process.h"

namespace testing_support {
namespace {

// Unset gives nullopt, so a variable set to an empty string is restored as set, not removed.
std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

bool SocketAnswers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps sun_path's last byte zero, so a longer path is cut rather than
    // overrun.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// SIGTERM, a bounded wait, then SIGKILL; always reaped.
void EndChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    // 250 tries, 20 ms apart, allow about five seconds after SIGTERM.
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// In a forked child: a test that crashes or is killed takes the daemon and the recorder with it,
// so neither lives on holding the test runner's output pipes.
void DieWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the child was reparented; it exits at once
    // instead of running unwatched.
    if (::getppid() != parent) {
        ::_exit(127);
    }
}

}  // namespace

PrivatePulse::PrivatePulse() {
    // mkdtemp rewrites the trailing X's in place, so the string's own buffer is passed.
    std::string pattern = TempPath("pulse-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    m_dir = pattern;
    const std::string socket = m_dir + "/native";
    m_server = "unix:" + socket;
    const std::string script = std::string(CAMSUITE_SOURCE_DIR) + "/tools/pulse/private-pulse";
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        DieWithParent(parent);
        // The script's line naming the server is not needed here: this side knows the folder.
        if (FILE* null = std::fopen("/dev/null", "w")) {
            ::dup2(::fileno(null), 1);
        }
        ::execl("/bin/bash", "bash", script.c_str(), "run", m_dir.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // After a failed fork, m_dir is still set for Stop to delete, and the environment is not
    // touched.
    if (m_pid < 0) {
        return;
    }
    // Saved before being overwritten.
    m_savedServer = GetEnv("PULSE_SERVER");
    m_savedCookie = GetEnv("PULSE_COOKIE");
    ::setenv("PULSE_SERVER", m_server.c_str(), 1);
    ::setenv("PULSE_COOKIE", (m_dir + "/cookie").c_str(), 1);
    // Polls every 20 ms for up to 20 seconds. A daemon that exits first is reaped here, with m_pid
    // cleared and Ready() left false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        // Only a successful connect counts, so a socket file that refuses connections is not taken
        // as ready.
        if (SocketAnswers(socket)) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PrivatePulse::~PrivatePulse() {
    Stop();
}

std::string PrivatePulse::Log() const {
    // Empty when the folder was never made or Stop already removed it.
    return m_dir.empty() ? std::string() : ReadFile(m_dir + "/daemon.log");
}

void PrivatePulse::Stop() {
    // The saved variables are put back only while a child pid is still held.
    if (m_pid > 0) {
        EndChild(m_pid);
        m_pid = -1;
        RestoreEnv("PULSE_SERVER", m_savedServer);
        RestoreEnv("PULSE_COOKIE", m_savedCookie);
    }
    if (!m_dir.empty()) {
        std::error_code ignored;
        // Errors are ignored, so a missing or half-removed folder does not throw from the
        // destructor.
        std::filesystem::remove_all(m_dir, ignored);
        m_dir.clear();
    }
    m_ready = false;
}

std::optional<std::string> CommandOutput(const std::string& command) {
    int status = 0;
    std::string output = CaptureOutput(command, status);
    // A status of -1, a child ended by a signal, or any nonzero exit counts as failure; for
    // example, pactl exiting 1 gives nullopt.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

std::string SinkVolume() {
    return CommandOutput(std::string("pactl get-sink-volume ") + PrivatePulse::kSink)
        .value_or("pactl failed");
}

std::string SourceVolume() {
    return CommandOutput(std::string("pactl get-source-volume ") + PrivatePulse::kSource)
        .value_or("pactl failed");
}

bool SetSinkVolume(const std::string& volume) {
    return CommandOutput(std::string("pactl set-sink-volume ") + PrivatePulse::kSink + " " + volume)
        .has_value();
}

bool SetSourceVolume(const std::string& volume) {
    return CommandOutput(std::string("pactl set-source-volume ") + PrivatePulse::kSource + " " +
                         volume)
        .has_value();
}

PulseRecorder::PulseRecorder(const std::string& source, unsigned rate, const char* format,
                             const std::string& path)
    : m_path(path) {
    // Built before the fork, so the child only redirects and execs.
    const std::string device = "--device=" + source;
    const std::string rateArg = "--rate=" + std::to_string(rate);
    const std::string formatArg = std::string("--format=") + format;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    // A failed fork leaves m_pid negative, so Started() is false and Stop only reads the file.
    if (m_pid == 0) {
        DieWithParent(parent);
        if (FILE* null = std::fopen("/dev/null", "w")) {
            ::dup2(::fileno(null), 1);
            ::dup2(::fileno(null), 2);
        }
        ::execlp("parec", "parec", device.c_str(), rateArg.c_str(), formatArg.c_str(),
                 "--channels=1", "--raw", "--latency-msec=20", path.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

PulseRecorder::~PulseRecorder() {
    Stop();
}

bool PulseRecorder::Heard(const std::vector<unsigned char>& bytes) const {
    const std::string recorded = ReadFile(m_path);
    // Compares as unsigned char, so sample bytes above 127 match whatever the signedness of char.
    return std::search(recorded.begin(), recorded.end(), bytes.begin(), bytes.end(),
                       [](char a, unsigned char b) {
                           return static_cast<unsigned char>(a) == b;
                       }) != recorded.end();
}

std::vector<unsigned char> PulseRecorder::Stop() {
    if (m_pid > 0) {
        EndChild(m_pid);
        m_pid = -1;
    }
    // Read after parec has been reaped, then removed, so a second Stop returns an empty vector.
    const std::string bytes = ReadFile(m_path);
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    return {bytes.begin(), bytes.end()};
}

}  // namespace testing_support

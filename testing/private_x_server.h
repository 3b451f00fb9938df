#pragma once
// Xvfb on a free display it picks itself (-displayfd), for tests, benches and demos that need a
// real X server; stopped by its pid, never the user's display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// A D-Bus session bus address that fails at once. With none named, libdbus forks to start a bus,
// and the child of a sanitized program with many threads can hang for good on an allocator lock
// another thread held at the fork, taking its parent's start with it.
inline constexpr const char* kNoSessionBus =
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/camsuite-test-session-bus";

inline void UseNoSessionBus() {
    const std::string entry(kNoSessionBus);
    const size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
}

class PrivateXServer {
public:
    // screen: "WIDTHxHEIGHTxDEPTH".
    bool Start(const std::string& screen = "1024x768x24") {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        const std::string fd = std::to_string(fds[1]);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // Ends with the test however the test ends, and never holds the test runner's
            // output pipes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            close(fds[0]);
            // -noreset: a server that resets when its last client goes refuses the next test's
            // connection for a moment.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string display;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (m_pid > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
            display += c;
        }
        close(fds[0]);
        if (display.empty()) {
            return false;
        }
        m_display = ":" + display;
        return true;
    }
    ~PrivateXServer() { Stop(); }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    const std::string& Display() const { return m_display; }

    // The environment a Qt program needs on it: no session bus, accessibility bridge or desktop
    // theme to look for.
    void UseForQt() const {
        UseNoSessionBus();
        setenv("DISPLAY", m_display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_ACCESSIBILITY", "0", 1);
        setenv("QT_QPA_PLATFORMTHEME", "generic", 1);
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace testing_support

#pragma once
// Starts a test peer from tools/camsim with Debian's python3, waits for its "READY <port>" line
// and stops it when the test is done (closing its stdin, then SIGTERM, then SIGKILL).
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class PeerProcess {
public:
    // script is relative to tools/camsim.
    PeerProcess(const std::string& script, const std::vector<std::string>& args,
                int readyTimeoutMs = 20000);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Ready() const { return m_port > 0; }
    int Port() const { return m_port; }
    void Stop();
    // Sends signal to the peer (SIGSTOP freezes a camera without closing its connections,
    // SIGCONT lets it go on).
    void Signal(int signal);

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
};

// A scratch file path under the test's temporary folder.
std::string TempPath(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace testing_support

#pragma once
// Apache httpd as a test peer: a private configuration, password file, CGI scripts and logs in a
// temporary folder, listening on a loopback port, run in the foreground as a child process that
// is killed when the object goes.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class ApachePeer {
public:
    // scripts: file name (under the Basic-protected folder /basic/) to shell text.
    ApachePeer(const std::string& user, const std::string& password,
               const std::map<std::string, std::string>& scripts);
    ~ApachePeer();
    ApachePeer(const ApachePeer&) = delete;
    ApachePeer& operator=(const ApachePeer&) = delete;

    static bool Installed();
    bool Ready() const { return m_port > 0; }
    int Port() const { return m_port; }
    // Why it did not start: the end of its error log.
    std::string Diagnostics() const;
    // One line per request served so far: the status, a blank, the request line.
    std::vector<std::string> AccessLog() const;

private:
    bool StartOn(int port);
    void Kill();

    std::string m_root;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace testing_support

#include "streaming/http/tests/apache_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "streaming/common/crypto.h"

namespace testing_support {
namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";
constexpr const char* kModules = "/usr/lib/apache2/modules";

void Write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Runs a program to its end with stdout and stderr dropped; true on exit status 0.
bool Run(std::vector<std::string> argv) {
    // Built before the fork: the child of a threaded process must not allocate.
    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string Config(const std::string& root, int port) {
    std::string modules;
    for (const char* name : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user",
                             "auth_basic", "auth_digest", "cgi", "mime", "dir"}) {
        modules +=
            std::string("LoadModule ") + name + "_module " + kModules + "/mod_" + name + ".so\n";
    }
    // Apache refuses to serve as root: the workers run as nobody, which is why the folder is
    // world-readable.
    return "ServerRoot " + root + "\nPidFile " + root + "/logs/httpd.pid\nErrorLog " + root +
           "/logs/error.log\nLogLevel info\nCustomLog " + root +
           "/logs/access.log \"%>s %r\"\nListen 127.0.0.1:" + std::to_string(port) +
           "\nServerName 127.0.0.1\nUser nobody\nGroup nogroup\n" + modules +
           "TypesConfig /dev/null\nKeepAliveTimeout 2\nTimeout 10\n"
           "DocumentRoot " +
           root + "/htdocs\n<Directory " + root +
           "/htdocs>\n  Options +ExecCGI\n  SetHandler cgi-script\n  Require all granted\n"
           "</Directory>\n<Location /basic/>\n  AuthType Basic\n  AuthName \"cam\"\n"
           "  AuthBasicProvider file\n  AuthUserFile " +
           root +
           "/basic.pw\n"
           "  Require valid-user\n</Location>\n"
           // mod_auth_digest offers qop="auth", as many cameras' web servers do.
           "<Location /digest/>\n  AuthType Digest\n  AuthName \"cam\"\n"
           "  AuthDigestProvider file\n  AuthUserFile " +
           root + "/digest.pw\n  Require valid-user\n</Location>\n";
}

}  // namespace

bool ApachePeer::Installed() {
    return ::access(kApache, X_OK) == 0 && ::access(kHtpasswd, X_OK) == 0;
}

ApachePeer::ApachePeer(const std::string& user, const std::string& password,
                       const std::map<std::string, std::string>& scripts) {
    if (!Installed()) {
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/camsuite-apache-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    m_root = pattern;
    ::chmod(m_root.c_str(), 0755);
    for (const char* dir : {"/logs", "/htdocs", "/htdocs/basic", "/htdocs/digest"}) {
        ::mkdir((m_root + dir).c_str(), 0755);
    }
    for (const auto& [name, text] : scripts) {
        Write(m_root + "/htdocs/basic/" + name, text, 0755);
        Write(m_root + "/htdocs/digest/" + name, text, 0755);
    }
    // htdigest's file: user:realm:MD5(user:realm:password).
    Write(m_root + "/digest.pw",
          user + ":cam:" + streaming::Md5Hex(user + ":cam:" + password) + "\n", 0644);
    if (!Run({kHtpasswd, "-bc", m_root + "/basic.pw", user, password})) {
        return;
    }
    ::chmod((m_root + "/basic.pw").c_str(), 0644);
    // Another process may take the port between our probe and Apache's bind: try a few.
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        int port = FreeLoopbackPort();
        if (port > 0 && StartOn(port)) {
            m_port = port;
        }
    }
}

bool ApachePeer::StartOn(int port) {
    std::string config = m_root + "/httpd.conf";
    Write(config, Config(m_root, port), 0644);
    m_pid = ::fork();
    if (m_pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(kApache, kApache, "-f", config.c_str(), "-X", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_pid < 0) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (Accepts(port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    return false;
}

void ApachePeer::Kill() {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

ApachePeer::~ApachePeer() {
    Kill();
    if (!m_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
}

std::vector<std::string> ApachePeer::AccessLog() const {
    std::ifstream in(m_root + "/logs/access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string ApachePeer::Diagnostics() const {
    std::ifstream in(m_root + "/logs/error.log");
    std::stringstream text;
    text << in.rdbuf();
    std::string log = text.str();
    return log.size() > 2000 ? log.substr(log.size() - 2000) : log;
}

}  // namespace testing_support

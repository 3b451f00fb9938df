#pragma once
// A listening socket on 127.0.0.1 with a kernel-chosen port, for socket tests that script the
// peer's side by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/net/unique_fd.h"

namespace testing_support {

class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 8)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd.Get(), backlog);
        socklen_t length = sizeof address;
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }

    uint16_t Port() const { return m_port; }

    // The next connection, or an invalid fd after timeoutMs.
    platform::UniqueFd Accept(int timeoutMs = 5000) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) {
            return platform::UniqueFd();
        }
        return platform::UniqueFd(::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    void Close() { m_fd.Reset(); }

private:
    platform::UniqueFd m_fd;
    uint16_t m_port = 0;
};

inline void Write(int fd, std::string_view text) {
    [[maybe_unused]] ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// What a client sent on fd up to its first blank line, with anything that came in the same reads;
// less when it closes or sends nothing for timeoutMs.
inline std::string ReadRequestHead(int fd, int timeoutMs = 5000) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, timeoutMs) == 1 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0) {
            break;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

// A port on loopback that nothing listens on.
inline uint16_t ClosedPort() {
    LoopbackListener listener;
    uint16_t port = listener.Port();
    listener.Close();
    return port;
}

}  // namespace testing_support

#pragma once
// A camera played by the test on 127.0.0.1: it reads what the broadcaster sends and answers
// with datagrams the test builds, so every byte of a reply is under the test's control.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "discovery/broad_caster.h"
#include "platform/net/unique_fd.h"

namespace testing_support {

struct FindReplyFields {
    std::string mac = "00:1A:2B:00:00:01";
    std::string firmware = "v1.0.0";
    std::string ip = "198.51.100.11";
    std::string mask = "255.255.255.0";
    std::string gateway = "198.51.100.1";
    uint8_t board = 0;  // high nibble of byte 8
    uint8_t byte118 = 0;
    uint8_t byte119 = 1;
    uint16_t streamPort = 554;
    uint16_t webPort = 80;
};

// A find reply packed field by field; length cuts or zero-pads it (its length field follows).
inline std::vector<uint8_t> FindReplyBytes(const FindReplyFields& f, size_t length = 124) {
    std::vector<uint8_t> b(124, 0);
    b[0] = 0x82;
    b[1] = 2;
    b[2] = 0xF1;
    b[3] = 0x01;
    auto text = [&](size_t offset, size_t size, const std::string& t) {
        std::memcpy(&b[offset], t.data(), std::min(size, t.size()));
    };
    b[8] = static_cast<uint8_t>(f.board << 4);
    text(10, 20, f.mac);
    text(50, 20, f.firmware);
    text(70, 16, f.ip);
    text(86, 16, f.mask);
    text(102, 16, f.gateway);
    b[118] = f.byte118;
    b[119] = f.byte119;
    b[120] = static_cast<uint8_t>(f.streamPort >> 8);
    b[121] = static_cast<uint8_t>(f.streamPort);
    b[122] = static_cast<uint8_t>(f.webPort >> 8);
    b[123] = static_cast<uint8_t>(f.webPort);
    b.resize(length, 0);
    if (length >= 6) {
        b[4] = static_cast<uint8_t>((length - 8) >> 8);
        b[5] = static_cast<uint8_t>(length - 8);
    }
    return b;
}

// A broadcaster whose one socket sits on lo at a free port and sends to a camera on 127.0.0.1.
// A dotted IPv4 text as the transport reports where a datagram came from; 0.0.0.0 for another.
inline in_addr SourceAddress(const char* text) {
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    return address;
}

inline discovery::BroadCasterOptions LoopbackOptions(uint16_t cameraPort) {
    discovery::BroadCasterOptions options = discovery::BroadCasterOptions::Sevrano();
    options.port = 0;
    options.destination = htonl(INADDR_LOOPBACK);
    options.destinationPort = cameraPort;
    options.hostNamePass = false;
    // The start returns once the sockets are open; on a loaded machine that can take longer than
    // the product's bound, and a test must not read the table before.
    options.startWait = std::chrono::seconds(5);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    options.adapters = [loopback] {
        return std::optional<std::vector<discovery::Adapter>>(
            std::vector<discovery::Adapter>{{"lo", false, loopback}});
    };
    return options;
}

class LoopbackCamera {
public:
    LoopbackCamera() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t size = sizeof local;
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&local), &size);
        m_port = ntohs(local.sin_port);
    }

    uint16_t Port() const { return m_port; }
    int Fd() const { return m_fd.Get(); }

    struct Received {
        std::vector<uint8_t> bytes;
        uint16_t fromPort;
    };
    std::optional<Received> Receive(int timeoutMs) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) {
            return std::nullopt;
        }
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t n = ::recvfrom(m_fd.Get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) {
            return std::nullopt;
        }
        return Received{std::vector<uint8_t>(buffer, buffer + n), ntohs(from.sin_port)};
    }

    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(m_fd.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }

private:
    platform::UniqueFd m_fd;
    uint16_t m_port = 0;
};

}  // namespace testing_support

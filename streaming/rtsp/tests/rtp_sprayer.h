#pragma once
// A sender that is not the camera's stream, for tests of what a stream keeps out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"

namespace streaming::testing_host {

// A sender that is not the stream: RTP of its own, sprayed at the client's ports from a socket
// of its own until stopped. Its payload is an IDR NAL header and a pattern no camera makes.
class Sprayer {
public:
    struct Aim {
        uint16_t port;
        uint8_t payloadType;
        uint32_t ssrc;
    };
    static constexpr std::string_view kPattern = "NOT-THE-CAMERA:";

    // from: the local address it sends from; to: where the client listens.
    Sprayer(const char* from, std::vector<Aim> aims, const char* to = "127.0.0.1")
        : m_aims(std::move(aims)) {
        ::inet_pton(AF_INET, to, &m_to);
        m_socket.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (!m_socket.Valid() ||
            ::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ADD_FAILURE() << "no socket on " << from << ": " << std::strerror(errno);
            return;
        }
        socklen_t length = sizeof local;
        ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~Sprayer() { Stop(); }

    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    size_t Sent() const { return m_sent.load(); }
    uint16_t Port() const { return m_port; }

private:
    void Run() {
        std::vector<uint8_t> packet(12);
        packet.push_back(0x65);
        while (packet.size() < 400) {
            packet.insert(packet.end(), kPattern.begin(), kPattern.end());
        }
        for (uint32_t n = 0; !m_stop; ++n) {
            for (const Aim& aim : m_aims) {
                packet[0] = 0x80;
                packet[1] = static_cast<uint8_t>((n % 3 == 0 ? 0x80 : 0) | aim.payloadType);
                const uint32_t words[] = {(n & 0xFFFF), n * 3000, aim.ssrc};
                packet[2] = static_cast<uint8_t>(words[0] >> 8);
                packet[3] = static_cast<uint8_t>(words[0]);
                for (int i = 0; i < 4; ++i) {
                    packet[4 + i] = static_cast<uint8_t>(words[1] >> (24 - 8 * i));
                    packet[8 + i] = static_cast<uint8_t>(words[2] >> (24 - 8 * i));
                }
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr = m_to;
                to.sin_port = htons(aim.port);
                if (::sendto(m_socket.Get(), packet.data(), packet.size(), 0,
                             reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
                    ++m_sent;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::vector<Aim> m_aims;
    in_addr m_to{};
    platform::UniqueFd m_socket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_sent{0};
    std::thread m_thread;
};

}  // namespace streaming::testing_host

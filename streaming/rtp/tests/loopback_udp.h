#pragma once
// UDP on the loopback address for tests: a transmitter on a free pair of ports, and a sender.
#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <span>

#include "platform/net/unique_fd.h"
#include "streaming/rtp/rtp_session.h"
#include "streaming/rtp/udp_transmitter.h"

namespace streaming::rtp {

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A transmitter on a free pair of loopback ports; the rest of params as given. Null when none
// was found.
inline std::unique_ptr<UdpTransmitter> OpenOnLoopback(UdpTransmitterParams params = {}) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint16_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random) {
            random = static_cast<uint16_t>(attempt * 7919);
        }
        params.portBase = static_cast<uint16_t>(20000 + (random % 20000) * 2);
        params.bindAddress.s_addr = htonl(INADDR_LOOPBACK);
        auto transmitter = std::make_unique<UdpTransmitter>();
        if (transmitter->Open(params) == kRtpOk) {
            return transmitter;
        }
    }
    return nullptr;
}

}  // namespace streaming::rtp

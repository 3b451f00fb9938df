#pragma once
// A run of UDP ports held bound from the moment a session picks them until its transmitters
// adopt them. Probing a port and binding it later leaves a window in which any other socket
// of the machine (an ephemeral port, another viewer) may take it, and the medium then plays
// without that port.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net/unique_fd.h"

namespace streaming::rtp {

class UdpPortReservation {
public:
    // Every port of [first, first + count) bound on the address, or nothing.
    static std::optional<UdpPortReservation> Bind(uint16_t first, uint16_t count,
                                                  in_addr address = in_addr{INADDR_ANY});

    // The socket bound to the port, handed over once; invalid when the port is not held here
    // or was bound on another address.
    platform::UniqueFd Take(uint16_t port, in_addr address);

    uint16_t First() const { return m_first; }
    size_t Held() const;

private:
    UdpPortReservation(uint16_t first, in_addr address) : m_first(first), m_address(address) {}

    uint16_t m_first = 0;
    in_addr m_address{};
    std::vector<platform::UniqueFd> m_sockets;
};

}  // namespace streaming::rtp

/*
 * Binds a run of consecutive UDP ports up front and keeps each socket until a caller takes it by
 * port and address. The sockets sit in port order, so port first + i is at index i. Take empties a
 * slot and Held counts the slots still filled.
 */
#include "streaming/rtp/udp_port_reservation.h"

#include <sys/socket.h>

#include <algorithm>

namespace streaming::rtp {

std::optional<UdpPortReservation> UdpPortReservation::Bind(uint16_t first, uint16_t count,
                                                           in_addr address) {
    // The end is checked in 32 bits: first 65534 with count 2 reaches 65536 and is accepted, while
    // count 3 is refused.
    if (first == 0 || uint32_t{first} + count > 65536) {
        return std::nullopt;
    }
    UdpPortReservation reservation(first, address);
    reservation.m_sockets.reserve(count);
    for (uint32_t port = first; port < uint32_t{first} + count; ++port) {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = address;
        local.sin_port = htons(static_cast<uint16_t>(port));
        if (!fd.Valid() ||
            ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            return std::nullopt;
        }
        reservation.m_sockets.push_back(std::move(fd));
    }
    return reservation;
}

platform::UniqueFd UdpPortReservation::Take(uint16_t port, in_addr address) {
    if (port < m_first || port - m_first >= static_cast<int>(m_sockets.size()) ||
        address.s_addr != m_address.s_addr) {
        return {};
    }
    return std::move(m_sockets[port - m_first]);
}

size_t UdpPortReservation::Held() const {
    return static_cast<size_t>(
        std::count_if(m_sockets.begin(), m_sockets.end(),
                      [](const platform::UniqueFd& fd) { return fd.Valid(); }));
}

}  // namespace streaming::rtp

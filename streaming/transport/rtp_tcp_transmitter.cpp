/*
 * Carries RTP and RTCP over two TCP connections to the camera, RTP on serverPort and RTCP on the
 * next port, behind the rtp::Transmitter interface. Open must succeed first, because the m_rtpOpen
 * and m_rtcpOpen flags it sets gate waiting, reading and sending. ReadOne clears a flag when the
 * camera ends that connection. WaitForIncomingData watches the wake event and the open sockets,
 * and AbortWait ends such a wait early. Poll then reads at most one chunk per connection into pool
 * buffers, and both sends run under m_sendMutex.
 */
#include "streaming/transport/rtp_tcp_transmitter.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/net/socket_io.h"
#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"

namespace streaming {
namespace {

// The connected socket, or why there is none.
platform::UniqueFd ConnectTo(in_addr server, uint16_t port, int timeoutMs, int bufferBytes,
                             std::string& reason) {
    // Both buffer sizes are set before connecting; any failure here is reported as kFailed with
    // the current errno.
    platform::UniqueFd fd = platform::NewTcpSocket();
    if (!fd.Valid() ||
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes) != 0 ||
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes) != 0) {
        reason = platform::ConnectFailureText(platform::ConnectResult::kFailed, errno);
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = server;
    address.sin_port = htons(port);
    const platform::ConnectResult result = platform::ConnectTimed(fd.Get(), address, timeoutMs);
    if (result != platform::ConnectResult::kConnected) {
        reason = platform::ConnectFailureText(result, errno);
        return {};
    }
    return fd;
}

}  // namespace

std::optional<RTPTCPv4Transmitter::OpenFailure> RTPTCPv4Transmitter::Open(const Params& params) {
    // RTCP needs serverPort + 1, so 65535 is refused: the uint16_t port would wrap to 0.
    if (params.serverPort == 0 || params.serverPort == 65535) {
        return OpenFailure{params.serverPort, "no such port pair"};
    }
    // The port starts as the RTP port so that a failed first connect names it, and becomes the
    // RTCP port before the second attempt.
    OpenFailure failure{params.serverPort, {}};
    m_rtp = ConnectTo(params.server, params.serverPort, params.connectTimeoutMs, params.bufferBytes,
                      failure.reason);
    if (m_rtp.Valid()) {
        failure.port = static_cast<uint16_t>(params.serverPort + 1);
        m_rtcp = ConnectTo(params.server, failure.port, params.connectTimeoutMs, params.bufferBytes,
                           failure.reason);
    }
    // When RTCP fails after RTP connected, the RTP connection is closed too, so nothing stays half
    // open.
    if (!m_rtp.Valid() || !m_rtcp.Valid()) {
        m_rtp.Reset();
        m_rtcp.Reset();
        return failure;
    }
    m_rtpOpen = m_rtcpOpen = true;
    return std::nullopt;
}

void RTPTCPv4Transmitter::SetPool(std::shared_ptr<rtp::PacketPool> pool) {
    m_pool = std::move(pool);
}

rtp::WaitOutcome RTPTCPv4Transmitter::WaitForIncomingData(int timeoutMs) {
    pollfd fds[3];
    nfds_t count = 0;
    // The wake event always sits at index 0, so the check below holds whichever sockets are open;
    // a negative timeout becomes 0 rather than an endless wait.
    fds[count++] = {m_wake.Fd(), POLLIN, 0};
    if (m_rtpOpen) {
        fds[count++] = {m_rtp.Get(), POLLIN, 0};
    }
    if (m_rtcpOpen) {
        fds[count++] = {m_rtcp.Get(), POLLIN, 0};
    }
    int n = ::poll(fds, count, std::max(timeoutMs, 0));
    if (n < 0) {
        // An interrupted poll counts as a timeout, so the caller simply waits again.
        return errno == EINTR ? rtp::WaitOutcome::kTimeout : rtp::WaitOutcome::kError;
    }
    // An abort wins even when a socket is also readable; Clear resets it so the next wait is not
    // cut short.
    if (fds[0].revents & POLLIN) {
        m_wake.Clear();
        return rtp::WaitOutcome::kAborted;
    }
    return n > 0 ? rtp::WaitOutcome::kData : rtp::WaitOutcome::kTimeout;
}

void RTPTCPv4Transmitter::AbortWait() {
    m_wake.Signal();
}

void RTPTCPv4Transmitter::ReadOne(int fd, bool rtcp, std::atomic<bool>& open,
                                  std::vector<rtp::RawPacket>& out) {
    if (!open || !m_pool) {
        return;
    }
    int available = 0;
    // With 3000 bytes queued, 3000 are read; with 100000 queued, 65535 are read and the rest waits
    // for the next Poll.
    if (::ioctl(fd, FIONREAD, &available) != 0) {
        return;
    }
    // Readable with nothing waiting is the end of the connection: stop watching it rather
    // than waking for it forever.
    size_t size = available > 0 ? std::min<size_t>(static_cast<size_t>(available), 65535) : 1;
    rtp::RawPacket packet;
    packet.data = m_pool->Acquire(size);
    if (!packet.data) {
        return;
    }
    ssize_t n = ::recv(fd, packet.data.Data(), size, MSG_DONTWAIT);
    // Zero bytes or a hard error ends the connection, and later waits and reads skip it.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        open = false;
        platform::NotepadTrace("RTP over TCP: %s connection ended\r\n", rtcp ? "RTCP" : "RTP");
        return;
    }
    if (n < 0) {
        return;
    }
    // The packet shrinks to the bytes actually read, which may be fewer than were acquired.
    packet.data.SetSize(static_cast<size_t>(n));
    packet.rtcp = rtcp;
    packet.receiveTimeMs = platform::SteadyClock::Instance().NowMs();
    out.push_back(std::move(packet));
}

void RTPTCPv4Transmitter::Poll(std::vector<rtp::RawPacket>& out) {
    ReadOne(m_rtp.Get(), false, m_rtpOpen, out);
    ReadOne(m_rtcp.Get(), true, m_rtcpOpen, out);
}

bool RTPTCPv4Transmitter::SendRtp(std::span<const uint8_t> packet) {
    std::lock_guard lock(m_sendMutex);
    // Sending fails before AddDestination, after the camera ended the connection, or for packets
    // above 65535 bytes.
    return m_hasDestination && m_rtpOpen && packet.size() <= 65535 &&
           platform::SendAll(m_rtp.Get(), packet.data(), packet.size());
}

bool RTPTCPv4Transmitter::SendRtcp(std::span<const uint8_t> packet) {
    std::lock_guard lock(m_sendMutex);
    return m_hasDestination && m_rtcpOpen && packet.size() <= 65535 &&
           platform::SendAll(m_rtcp.Get(), packet.data(), packet.size());
}

// The address is ignored, since the connections were fixed at Open; this only allows sending.
bool RTPTCPv4Transmitter::AddDestination(const sockaddr_in&) {
    std::lock_guard lock(m_sendMutex);
    m_hasDestination = true;
    return true;
}

}  // namespace streaming

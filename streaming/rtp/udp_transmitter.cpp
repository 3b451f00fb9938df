/*
 * Receives and sends RTP and RTCP over a pair of UDP sockets on adjacent ports, RTP on the base
 * and RTCP on the next. Open binds or adopts the two sockets. A wait, or the shared thread through
 * SetReadable, marks which sockets are readable, and Poll then drains those into RawPackets.
 * Draining normally batches recvmmsg into slots of shared blocks or pooled spare buffers. After
 * any datagram larger than the default slot, it switches for a while to one peeked, exactly sized
 * read per datagram. Sends go to every added destination under a mutex, with RTCP going to each
 * destination's port plus one.
 */
#include "streaming/rtp/udp_transmitter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/trace/notepad_trace.h"
#include "streaming/rtp/rtp_session.h"

namespace streaming::rtp {
namespace {

// Fits any datagram of a path with a 1500-byte MTU.
constexpr size_t kDefaultRead = 2048;
// A flood must not keep the poll thread from the rest of its round.
constexpr int kMaxDatagramsPerPoll = 4096;
// Attempts per destination for a send interrupted by a signal; any other failure ends the attempts
// at once.
constexpr int kMaxSendRetries = 3;

// On failure the returned descriptor is invalid and *error holds errno; SO_REUSEADDR is set only
// when sharing is asked, and before bind so that the bind honours it.
platform::UniqueFd BindSocket(in_addr address, uint16_t port, bool share, int* error) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = errno;
        return fd;
    }
    const int on = 1;
    if (share && ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        *error = errno;
        fd.Reset();
        return fd;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = errno;
        fd.Reset();
    }
    return fd;
}

// A shortfall is only traced, not treated as an error: the socket keeps whatever size the kernel
// granted.
void SetReceiveBuffer(int fd, int bytes) {
    // Root may exceed net.core.rmem_max; everyone else gets at most that.
    bool forced =
        ::geteuid() == 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
    if (!forced) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    int actual = 0;
    socklen_t length = sizeof actual;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &actual, &length) == 0 && actual < bytes) {
        platform::NotepadTrace("RTP receive buffer is %d bytes, %d asked\r\n", actual, bytes);
    }
}

}  // namespace

UdpTransmitter::~UdpTransmitter() = default;

// Both sockets must succeed before any member changes, so a failed Open leaves the transmitter
// closed; a socket obtained first closes with its local.
int UdpTransmitter::Open(const UdpTransmitterParams& params) {
    if (IsOpen()) {
        return kRtpErrAlreadyCreated;
    }
    // RTCP uses portBase + 1, so 65535 would wrap to port 0.
    if (params.portBase == 0 || params.portBase == 65535) {
        return kRtpErrBadArgument;
    }
    const auto socketFor = [&](uint16_t port) {
        // With a shared address, fresh sockets are bound with SO_REUSEADDR instead of reserved
        // ones; a port the reservation does not hold falls back to binding here.
        if (params.reserved && !params.shareAddress) {
            if (platform::UniqueFd held = params.reserved->Take(port, params.bindAddress);
                held.Valid()) {
                return held;
            }
        }
        return BindSocket(params.bindAddress, port, params.shareAddress, &m_lastErrno);
    };
    platform::UniqueFd rtp = socketFor(params.portBase);
    if (!rtp.Valid()) {
        return kRtpErrSocket;
    }
    platform::UniqueFd rtcp = socketFor(static_cast<uint16_t>(params.portBase + 1));
    if (!rtcp.Valid()) {
        return kRtpErrSocket;
    }
    // Only the RTP socket's receive buffer is enlarged; RTCP keeps the system default.
    SetReceiveBuffer(rtp.Get(), params.receiveBufferBytes);
    m_rtp = std::move(rtp);
    m_rtcp = std::move(rtcp);
    // This order fixes the bit numbering SetReadable uses: bit 0 is RTP, bit 1 is RTCP.
    m_fds = {m_rtp.Get(), m_rtcp.Get()};
    m_portBase = params.portBase;
    m_lastErrno = 0;
    if (params.clock) {
        m_clock = params.clock;
    }
    // A negative hold is taken as 0, which ends sized reads at the next drain.
    m_sizedReadHoldMs = std::max(params.sizedReadHoldMs, 0);
    return kRtpOk;
}

int UdpTransmitter::Open(uint16_t portBase) {
    UdpTransmitterParams params;
    params.portBase = portBase;
    return Open(params);
}

// A null pool is ignored; a new pool releases the spare buffers acquired from the previous one.
void UdpTransmitter::SetPool(std::shared_ptr<PacketPool> pool) {
    if (pool) {
        m_spare = {};
        m_pool = std::move(pool);
    }
}

WaitOutcome UdpTransmitter::WaitForIncomingData(int timeoutMs) {
    if (!IsOpen()) {
        return WaitOutcome::kError;
    }
    // The third descriptor is the wake object AbortWait signals, so an abort ends the poll like
    // incoming data would.
    pollfd fds[3] = {{m_rtp.Get(), POLLIN, 0}, {m_rtcp.Get(), POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int n = ::poll(fds, 3, std::max<int>(0, static_cast<int>(left.count())));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitOutcome::kError;
        }
        // An abort wins over data arriving at the same time, and clearing it here makes one
        // AbortWait end exactly one wait.
        if (fds[2].revents & POLLIN) {
            m_wake.Clear();
            return WaitOutcome::kAborted;
        }
        if (n == 0) {
            return WaitOutcome::kTimeout;
        }
        if ((fds[0].revents | fds[1].revents) & POLLNVAL) {
            return WaitOutcome::kError;
        }
        // Any event, POLLERR or POLLHUP included, marks a socket ready, so Poll reads it and meets
        // the error there.
        m_rtpReady = fds[0].revents != 0;
        m_rtcpReady = fds[1].revents != 0;
        return WaitOutcome::kData;
    }
}

void UdpTransmitter::SetReadable(uint32_t readable) {
    m_rtpReady = (readable & 1u) != 0;
    m_rtcpReady = (readable & 2u) != 0;
}

void UdpTransmitter::AbortWait() {
    m_wake.Signal();
}

void UdpTransmitter::Poll(std::vector<RawPacket>& out) {
    if (!IsOpen()) {
        return;
    }
    if (m_rtpReady) {
        Drain(m_rtp.Get(), false, out);
    }
    if (m_rtcpReady) {
        Drain(m_rtcp.Get(), true, out);
    }
    // Both flags are set again afterwards, so a Poll not preceded by a wait or SetReadable reads
    // both sockets.
    m_rtpReady = m_rtcpReady = true;
}

// Called for any datagram above kDefaultRead bytes. The trace appears once per switch into sized
// reads, and the timestamp restarts the hold.
void UdpTransmitter::SawLarge(size_t length, uint64_t now) {
    if (!m_sizeReads) {
        platform::NotepadTrace("RTP datagram of %zu bytes; reads sized to each datagram\r\n",
                               length);
        m_sizeReads = true;
    }
    m_lastLargeMs = now;
}

void UdpTransmitter::Drain(int fd, bool rtcp, std::vector<RawPacket>& out) {
    // What one drain takes arrived by now: one clock read for all of it.
    const uint64_t now = m_clock->NowMs();
    // Example: with a 5000 ms hold and the last large datagram at 10000, a drain at 14999 keeps
    // sized reads, and one at 15000 returns to batches.
    if (m_sizeReads && now - m_lastLargeMs >= static_cast<uint64_t>(m_sizedReadHoldMs)) {
        // One odd datagram must not cost every later one a read of its own.
        m_sizeReads = false;
    }
    int taken = 0;
    if (!m_sizeReads) {
        taken = DrainBatches(fd, rtcp, now, out);
        // DrainBatches turns sized reads on when it sees a cut datagram. Reading then goes on one
        // datagram at a time from the count already taken, so the per-poll limit covers both
        // paths.
        if (!m_sizeReads) {
            return;
        }
    }
    for (int i = taken; i < kMaxDatagramsPerPoll; ++i) {
        // The queued datagram's own length (0 for an empty one), so that its buffer fits it:
        // nothing is cut, and a small datagram holds no large buffer.
        const ssize_t length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // drained, or an error the next wait reports
        }
        // The pool is asked for exactly the peeked length; the read below uses whatever capacity
        // it returns.
        PacketBuffer buffer = m_pool->Acquire(static_cast<size_t>(length));
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC returns the datagram's real length, so a cut one is recognised.
        const ssize_t n = ::recvfrom(fd, buffer.Data(), buffer.Capacity(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (static_cast<size_t>(n) > kDefaultRead) {
            SawLarge(static_cast<size_t>(n), now);
        }
        // Empty datagrams are skipped, and a datagram longer than the buffer's capacity was cut
        // and is dropped.
        if (n == 0 || static_cast<size_t>(n) > buffer.Capacity()) {
            continue;
        }
        buffer.SetSize(static_cast<size_t>(n));
        out.push_back(RawPacket{std::move(buffer), rtcp, now, from});
    }
}

// Finds room for a whole batch of kBatch slots of kDefaultRead bytes in a shared block. Only the
// first thread to call it uses blocks; any other thread gets false and reads into spare buffers.
// It reuses the first block no packet holds, or adds one up to kMaxBlocks, and fails when all
// blocks are held.
bool UdpTransmitter::BlockRoom() {
    const auto self = std::this_thread::get_id();
    if (m_blockThread == std::thread::id()) {
        m_blockThread = self;
    } else if (m_blockThread != self) {
        return false;
    }
    constexpr size_t kBatchBytes = kBatch * kDefaultRead;
    // Reads go to the front of the first free block, the memory written last and so still in
    // the cache, rather than on through cold memory.
    if (m_cursor != 0 && !m_blocks.empty() && !m_blocks[m_block]->Held()) {
        // This forces the search below, which restarts at offset 0 of the first free block,
        // possibly this same one.
        m_cursor = kBlockBytes;
    }
    if (m_cursor + kBatchBytes <= kBlockBytes) {
        return true;
    }
    for (size_t index = 0; index < m_blocks.size(); ++index) {
        if (!m_blocks[index]->Held()) {
            m_block = index;
            m_cursor = 0;
            return true;
        }
    }
    if (m_blocks.size() < kMaxBlocks) {
        m_blocks.push_back(SharedBlock::Make(kBlockBytes));
        m_block = m_blocks.size() - 1;
        m_cursor = 0;
        return true;
    }
    return false;
}

int UdpTransmitter::DrainBatches(int fd, bool rtcp, uint64_t now, std::vector<RawPacket>& out) {
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> vectors{};
    std::array<sockaddr_in, kBatch> senders{};
    int taken = 0;
    while (taken < kMaxDatagramsPerPoll) {
        // Without block room, each slot reads into its own spare pool buffer, acquired once and
        // replaced only after a packet takes it.
        SharedBlock* block = BlockRoom() ? m_blocks[m_block].get() : nullptr;
        for (size_t i = 0; i < kBatch; ++i) {
            if (block != nullptr) {
                vectors[i] = {block->Bytes().data() + m_cursor + i * kDefaultRead, kDefaultRead};
            } else {
                if (!m_spare[i]) {
                    m_spare[i] = m_pool->Acquire(kDefaultRead);
                }
                vectors[i] = {m_spare[i].Data(), m_spare[i].Capacity()};
            }
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_TRUNC gives each datagram's real length, so a cut one is recognised.
        const int n = ::recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return taken;  // drained, or an error the next wait reports
        }
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            ++taken;
            const size_t length = messages[i].msg_len;
            // A datagram larger than its slot is cut by the kernel and dropped; SawLarge switches
            // later reads to sized ones so that the next such datagram arrives whole.
            if (length > vectors[i].iov_len || (messages[i].msg_hdr.msg_flags & MSG_TRUNC)) {
                SawLarge(length, now);  // this one is cut, so dropped
                continue;
            }
            if (length == 0) {
                continue;
            }
            PacketBuffer buffer;
            if (block != nullptr) {
                // The packet holds its whole slot of the block, whatever it fills of it.
                buffer = PacketBuffer::Borrowed(
                    *block, {static_cast<uint8_t*>(vectors[i].iov_base), kDefaultRead});
                buffer.SetSize(length);
            } else {
                // The spare moves into the packet, leaving the slot empty so that the next batch
                // acquires a new buffer for it.
                buffer = std::move(m_spare[i]);
                buffer.SetSize(length);
            }
            out.push_back(RawPacket{std::move(buffer), rtcp, now, senders[i]});
        }
        if (block != nullptr) {
            // The cursor advances by n whole slots, dropped ones included, so no later batch
            // writes over a slot a packet still borrows.
            m_cursor += static_cast<size_t>(n) * kDefaultRead;
        }
        // A short batch emptied the queue: no read is spent to learn it.
        if (static_cast<size_t>(n) < kBatch || m_sizeReads) {
            return taken;
        }
    }
    return taken;
}

// Returns true only when every destination took the whole packet. A failure does not stop sending
// to the rest, and with no destination the result is false.
bool UdpTransmitter::Send(int fd, std::span<const uint8_t> packet, bool rtcp) {
    std::lock_guard lock(m_destinationsMutex);
    if (m_destinations.empty()) {
        return false;
    }
    bool all = true;
    for (sockaddr_in destination : m_destinations) {
        if (rtcp) {
            // Each destination is a copy, so the RTCP port + 1 (5004 becomes 5005) leaves the
            // stored RTP address unchanged.
            destination.sin_port = htons(static_cast<uint16_t>(ntohs(destination.sin_port) + 1));
        }
        ssize_t n = -1;
        for (int attempt = 0; attempt < kMaxSendRetries; ++attempt) {
            n = ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
            if (n >= 0 || errno != EINTR) {
                break;
            }
        }
        if (n != static_cast<ssize_t>(packet.size())) {
            all = false;
        }
    }
    return all;
}

bool UdpTransmitter::SendRtp(std::span<const uint8_t> packet) {
    return Send(m_rtp.Get(), packet, false);
}

bool UdpTransmitter::SendRtcp(std::span<const uint8_t> packet) {
    return Send(m_rtcp.Get(), packet, true);
}

bool UdpTransmitter::AddDestination(const sockaddr_in& rtpDestination) {
    // Port 65535 is refused because its RTCP port would wrap to 0.
    if (rtpDestination.sin_family != AF_INET || rtpDestination.sin_port == 0 ||
        ntohs(rtpDestination.sin_port) == 65535) {
        return false;
    }
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& known : m_destinations) {
        // A destination already present counts as success and is not added again, so it never
        // receives each packet twice.
        if (known.sin_addr.s_addr == rtpDestination.sin_addr.s_addr &&
            known.sin_port == rtpDestination.sin_port) {
            return true;
        }
    }
    m_destinations.push_back(rtpDestination);
    return true;
}

// Both sockets join or leave together, on any interface. A join that fails on RTCP is undone on
// RTP, so the pair is never left half-joined.
bool UdpTransmitter::SetMembership(in_addr group, int option) {
    ip_mreq request{};
    request.imr_multiaddr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(m_rtp.Get(), IPPROTO_IP, option, &request, sizeof request) != 0) {
        return false;
    }
    if (::setsockopt(m_rtcp.Get(), IPPROTO_IP, option, &request, sizeof request) != 0) {
        if (option == IP_ADD_MEMBERSHIP) {
            ::setsockopt(m_rtp.Get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
        }
        return false;
    }
    return true;
}

bool UdpTransmitter::JoinMulticastGroup(in_addr group) {
    return SetMembership(group, IP_ADD_MEMBERSHIP);
}

bool UdpTransmitter::LeaveMulticastGroup(in_addr group) {
    return SetMembership(group, IP_DROP_MEMBERSHIP);
}

// The size the kernel reports for the RTP socket, or 0 when the query fails.
int UdpTransmitter::ReceiveBufferBytes() const {
    int actual = 0;
    socklen_t length = sizeof actual;
    ::getsockopt(m_rtp.Get(), SOL_SOCKET, SO_RCVBUF, &actual, &length);
    return actual;
}

}  // namespace streaming::rtp

#pragma once
// RTP and RTCP over a pair of IPv4 UDP sockets: RTP on the port base, RTCP on the port above it,
// sent to every destination added (RTCP to the destination's port + 1).
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"
#include "platform/net/wake_event.h"
#include "platform/time/clock.h"
#include "streaming/rtp/transmitter.h"
#include "streaming/rtp/udp_port_reservation.h"

namespace streaming::rtp {

struct UdpTransmitterParams {
    // Any non-zero port up to 65534. RFC 3550 asks for an even RTP port; the port comes from
    // the caller's port table, so an odd one is accepted rather than refused.
    uint16_t portBase = 0;
    // Multicast reception needs INADDR_ANY; tests bind the loopback address.
    in_addr bindAddress{INADDR_ANY};
    // SO_REUSEADDR, for multicast: other receivers of the group on this host hold the same
    // ports. Never for unicast, where a second socket on the port would take the packets.
    bool shareAddress = false;
    // Kernel receive buffer of the RTP socket; key-frame bursts overflow small ones.
    int receiveBufferBytes = 1 << 20;
    // Receive times; give the session's clock.
    const platform::Clock* clock = nullptr;
    // Ports held since the session picked them: adopted instead of bound anew.
    UdpPortReservation* reserved = nullptr;
    // After a datagram too large for the batched reads, each read is sized to its datagram for
    // this long past the last such datagram, then reads are batched again.
    int sizedReadHoldMs = 10000;
};

class UdpTransmitter final : public Transmitter {
public:
    UdpTransmitter() = default;
    ~UdpTransmitter() override;
    UdpTransmitter(const UdpTransmitter&) = delete;
    UdpTransmitter& operator=(const UdpTransmitter&) = delete;

    // Binds both sockets: kRtpOk, kRtpErrBadArgument (port), kRtpErrAlreadyCreated, or
    // kRtpErrSocket with the cause in LastErrno(). Nothing stays open on failure.
    int Open(const UdpTransmitterParams& params);
    // On INADDR_ANY with the default buffer and clock.
    int Open(uint16_t portBase);
    bool IsOpen() const { return m_rtp.Valid(); }
    int LastErrno() const { return m_lastErrno; }

    void SetPool(std::shared_ptr<PacketPool> pool) override;
    WaitOutcome WaitForIncomingData(int timeoutMs) override;
    void AbortWait() override;
    // Reads every queued datagram of both sockets (bounded per call).
    void Poll(std::vector<RawPacket>& out) override;
    // RTP, then RTCP.
    std::span<const int> WatchedFds() const override { return {m_fds.data(), IsOpen() ? 2u : 0u}; }
    void SetReadable(uint32_t readable) override;
    bool SendRtp(std::span<const uint8_t> packet) override;
    bool SendRtcp(std::span<const uint8_t> packet) override;
    bool AddDestination(const sockaddr_in& rtpDestination) override;
    bool JoinMulticastGroup(in_addr group) override;
    bool LeaveMulticastGroup(in_addr group) override;

    uint16_t PortBase() const { return m_portBase; }
    int ReceiveBufferBytes() const;  // as the kernel reports it
    // Reads are sized one datagram at a time (for tests).
    bool SizedReads() const { return m_sizeReads; }

private:
    void Drain(int fd, bool rtcp, std::vector<RawPacket>& out);
    // Several datagrams a read; the number read (dropped ones included).
    int DrainBatches(int fd, bool rtcp, uint64_t now, std::vector<RawPacket>& out);
    bool Send(int fd, std::span<const uint8_t> packet, bool rtcp);
    bool SetMembership(in_addr group, int option);

    platform::UniqueFd m_rtp;
    platform::UniqueFd m_rtcp;
    std::array<int, 2> m_fds{-1, -1};
    uint16_t m_portBase = 0;
    int m_lastErrno = 0;
    const platform::Clock* m_clock = &platform::SteadyClock::Instance();
    platform::WakeEvent m_wake;
    std::shared_ptr<PacketPool> m_pool = PacketPool::Create();
    // Buffers for the next batch read, kept between reads: a read uses up only those it fills.
    static constexpr size_t kBatch = 8;
    std::array<PacketBuffer, kBatch> m_spare;
    // Datagrams are read side by side into blocks the packets then point into, so that a frame's
    // packets lie together in memory and are read back from cache, not each from a buffer of its
    // own. A block is written again once no packet holds it; with every block held, reads go to
    // the pool's buffers. Blocks are counted without locked instructions by the one thread that
    // reads into them: another thread's round reads into the pool's buffers.
    static constexpr size_t kBlockBytes = 64 * 1024;
    static constexpr size_t kMaxBlocks = 16;
    // Room for a whole batch in the current block: false when every block is held.
    bool BlockRoom();
    std::vector<SharedBlock::Handle> m_blocks;
    size_t m_block = 0;
    size_t m_cursor = kBlockBytes;  // in m_blocks[m_block]; full before the first read
    std::thread::id m_blockThread;
    // Set by a datagram too large for the default read: until sizedReadHoldMs passes without
    // another, each read is sized by the datagram queued.
    bool m_sizeReads = false;
    uint64_t m_lastLargeMs = 0;
    int m_sizedReadHoldMs = UdpTransmitterParams{}.sizedReadHoldMs;
    // Marks a datagram past the default read: sized reads from now on, for a while.
    void SawLarge(size_t length, uint64_t now);
    // The sockets the last wait saw readable: a round drains only those (all, when it did not
    // wait), so a quiet RTCP socket costs no read per round.
    bool m_rtpReady = true;
    bool m_rtcpReady = true;
    std::mutex m_destinationsMutex;
    std::vector<sockaddr_in> m_destinations;
};

}  // namespace streaming::rtp

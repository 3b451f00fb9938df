#pragma once
// An in-memory transmitter for tests: the test injects received datagrams and inspects what the
// session sent. The test keeps the FakeLink; it outlives the transmitter the session owns.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/transmitter.h"

namespace streaming::rtp {

class FakeLink {
public:
    // Queues one received datagram and wakes a pending wait. A zero receive time lets the
    // session stamp the packet with its own clock. Without a sender it came over a connection.
    void Inject(std::span<const uint8_t> bytes, bool rtcp, uint64_t receiveTimeMs = 0,
                std::optional<sockaddr_in> sender = std::nullopt);

    std::vector<std::vector<uint8_t>> SentRtp() const;
    std::vector<std::vector<uint8_t>> SentRtcp() const;
    // Waits until at least count RTCP packets have been sent; false when timeoutMs passes.
    bool WaitForSentRtcp(size_t count, int timeoutMs) const;
    // Makes every send fail (true) or succeed (false, the default).
    void SetSendFails(bool fail);
    // True once the transmitter the session owned is destroyed (and with it the session state).
    bool TransmitterGone() const { return m_transmitterGone.load(std::memory_order_acquire); }

    std::vector<sockaddr_in> Destinations() const;
    // Blocks the session's packet pool has ever allocated (0 before it has one).
    size_t PoolAllocations() const;
    std::vector<in_addr> JoinedGroups() const;
    // Waits that ended at their time with nothing arrived: the session's timed wake-ups.
    size_t Timeouts() const;

private:
    friend class FakeTransmitter;
    std::atomic<bool> m_transmitterGone{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::shared_ptr<PacketPool> m_pool;
    std::deque<RawPacket> m_received;
    bool m_aborted = false;
    bool m_sendFails = false;
    size_t m_timeouts = 0;
    std::vector<std::vector<uint8_t>> m_sentRtp;
    std::vector<std::vector<uint8_t>> m_sentRtcp;
    std::vector<sockaddr_in> m_destinations;
    std::vector<in_addr> m_groups;
};

class FakeTransmitter final : public Transmitter {
public:
    explicit FakeTransmitter(std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>());
    ~FakeTransmitter() override;
    const std::shared_ptr<FakeLink>& Link() const { return m_link; }

    void SetPool(std::shared_ptr<PacketPool> pool) override;
    WaitOutcome WaitForIncomingData(int timeoutMs) override;
    void AbortWait() override;
    void Poll(std::vector<RawPacket>& out) override;
    bool SendRtp(std::span<const uint8_t> packet) override;
    bool SendRtcp(std::span<const uint8_t> packet) override;
    bool AddDestination(const sockaddr_in& rtpDestination) override;
    bool JoinMulticastGroup(in_addr group) override;
    bool LeaveMulticastGroup(in_addr group) override;

private:
    std::shared_ptr<FakeLink> m_link;
};

}  // namespace streaming::rtp

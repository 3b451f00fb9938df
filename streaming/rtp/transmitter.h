#pragma once
// What an RTP session needs of the network below it. The UDP transmitter, the interleaved
// RTSP transmitter and the own-TCP transmitter implement it; tests use a fake.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "streaming/rtp/packet_pool.h"

namespace streaming::rtp {

struct RawPacket {
    PacketBuffer data;
    bool rtcp = false;
    uint64_t receiveTimeMs = 0;
    std::optional<sockaddr_in> sender;  // none on connection transports
};

enum class WaitOutcome { kData, kTimeout, kAborted, kError };

class Transmitter {
public:
    virtual ~Transmitter() = default;

    // Called once by the session before use: the pool received packets come from.
    virtual void SetPool(std::shared_ptr<PacketPool> pool) = 0;

    // Blocks until data may be read, timeoutMs passes, or AbortWait() is called (from any
    // thread; an abort before the wait makes the next wait return at once).
    virtual WaitOutcome WaitForIncomingData(int timeoutMs) = 0;
    virtual void AbortWait() = 0;
    // Appends every packet that can be read now, without blocking.
    virtual void Poll(std::vector<RawPacket>& out) = 0;

    // The descriptors whose readability stands for WaitForIncomingData: a session whose
    // transmitter names them is read on the shared readiness threads, not on a thread of its
    // own. None by default.
    virtual std::span<const int> WatchedFds() const { return {}; }
    // What the shared thread saw readable (bit i: the i-th watched descriptor), for the next
    // Poll, which then reads only those.
    virtual void SetReadable(uint32_t /*readable*/) {}

    // Any thread.
    virtual bool SendRtp(std::span<const uint8_t> packet) = 0;
    virtual bool SendRtcp(std::span<const uint8_t> packet) = 0;

    virtual bool AddDestination(const sockaddr_in& /*rtpDestination*/) { return false; }
    virtual bool JoinMulticastGroup(in_addr /*group*/) { return false; }
    virtual bool LeaveMulticastGroup(in_addr /*group*/) { return false; }
};

}  // namespace streaming::rtp

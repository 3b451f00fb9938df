#pragma once
// RTP and RTCP over two TCP connections of their own to the camera (one per direction of
// packets: RTP, RTCP). The camera writes each packet so that one read returns it whole; the
// stream carries no framing, so nothing here can split or join packets.
#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/unique_fd.h"
#include "platform/net/wake_event.h"
#include "streaming/rtp/transmitter.h"

namespace streaming {

class RTPTCPv4Transmitter final : public rtp::Transmitter {
public:
    struct Params {
        in_addr server{};
        uint16_t serverPort = 0;  // RTP connection; RTCP goes to the next port
        int connectTimeoutMs = 5000;
        int bufferBytes = 32768;
    };

    // Which connection could not be made, and why ("Connection refused", "timed out").
    struct OpenFailure {
        uint16_t port = 0;
        std::string reason;
    };

    // Connects both connections; when either fails, nothing is left open and the failure says
    // which.
    std::optional<OpenFailure> Open(const Params& params);

    void SetPool(std::shared_ptr<rtp::PacketPool> pool) override;
    rtp::WaitOutcome WaitForIncomingData(int timeoutMs) override;
    void AbortWait() override;
    void Poll(std::vector<rtp::RawPacket>& out) override;
    bool SendRtp(std::span<const uint8_t> packet) override;
    bool SendRtcp(std::span<const uint8_t> packet) override;
    bool AddDestination(const sockaddr_in& destination) override;

private:
    void ReadOne(int fd, bool rtcp, std::atomic<bool>& open, std::vector<rtp::RawPacket>& out);

    platform::UniqueFd m_rtp;
    platform::UniqueFd m_rtcp;
    std::atomic<bool> m_rtpOpen{false};  // cleared when the camera ends that connection
    std::atomic<bool> m_rtcpOpen{false};
    bool m_hasDestination = false;
    platform::WakeEvent m_wake;
    std::shared_ptr<rtp::PacketPool> m_pool;
    std::mutex m_sendMutex;
};

}  // namespace streaming

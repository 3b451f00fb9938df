#pragma once
// One medium of a described stream: what its SDP section says and what its SETUP reply
// settled (ports, interleaved channels, keep-alive).
#include <cstdint>
#include <string>

#include "sdp/sdp_description.h"

namespace streaming {

class CMediaSubSession {
  public:
    explicit CMediaSubSession(SdpMedium sdp) : m_sdp(std::move(sdp)) {}
    CMediaSubSession(const CMediaSubSession&) = delete;
    CMediaSubSession& operator=(const CMediaSubSession&) = delete;

    const SdpMedium& Sdp() const { return m_sdp; }

    // From the SETUP reply.
    void SetTransport(uint8_t rtpChannel, uint8_t rtcpChannel, uint16_t clientPort,
                      uint16_t serverPort);
    void SetKeepAliveSeconds(int seconds) { m_keepAliveSeconds = seconds; }

    uint8_t RtpChannel() const { return m_rtpChannel; }
    uint8_t RtcpChannel() const { return m_rtcpChannel; }
    uint16_t ClientPort() const { return m_clientPort; }
    uint16_t ServerRtpPort() const { return m_serverRtpPort; }
    uint16_t ServerRtcpPort() const { return m_serverRtcpPort; }
    int KeepAliveSeconds() const { return m_keepAliveSeconds; }

  private:
    SdpMedium m_sdp;
    uint8_t m_rtpChannel = 255;
    uint8_t m_rtcpChannel = 255;
    uint16_t m_clientPort = 0;
    uint16_t m_serverRtpPort = 0;
    uint16_t m_serverRtcpPort = 0;
    int m_keepAliveSeconds = 0;
};

}  // namespace streaming

#include "media/media_subsession.h"

namespace streaming {

void CMediaSubSession::SetTransport(uint8_t rtpChannel, uint8_t rtcpChannel, uint16_t clientPort,
                                    uint16_t serverPort) {
    m_rtpChannel = rtpChannel;
    m_rtcpChannel = rtcpChannel;
    m_clientPort = clientPort;
    m_serverRtpPort = serverPort;
    m_serverRtcpPort = static_cast<uint16_t>(serverPort + 1);
}

}  // namespace streaming

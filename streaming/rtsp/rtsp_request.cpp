/*
 * Builds each RTSP 1.0 request as one string: request line, CSeq, the method's own headers, then
 * the caller's authorization and User-Agent lines, then the blank line that ends the header.
 * Callers pass whole lines with their CRLF; URL, session and method text are written as given.
 * InterleavedChannels is shared by TransportLine and the session's reply handling, so a SETUP asks
 * for the same channels that are later assumed for its medium.
 */
#include "streaming/rtsp/rtsp_request.h"

#include "streaming/common/records.h"

namespace streaming {
namespace {

std::string CSeqLine(uint32_t cseq) {
    return "CSeq: " + std::to_string(cseq) + "\r\n";
}

std::string SessionLine(std::string_view session) {
    return "Session: " + std::string(session) + "\r\n";
}

}  // namespace

std::string UserAgentLine(std::string_view product) {
    return "User-Agent: " + std::string(product) + " (Streaming Media v2009.05.01)\r\n";
}

std::string FormatOptions(const RequestCommon& c) {
    // For url U and CSeq 2 with no authorization this gives 'OPTIONS U RTSP/1.0\r\nCSeq: 2\r\n',
    // then the User-Agent line, then '\r\n'.
    std::string text = "OPTIONS " + std::string(c.url) + " RTSP/1.0\r\n" + CSeqLine(c.cseq);
    text += c.authorization;
    text += c.userAgent;
    text += "\r\n";
    return text;
}

std::string FormatDescribe(const RequestCommon& c) {
    std::string text = "DESCRIBE " + std::string(c.url) + " RTSP/1.0\r\n" + CSeqLine(c.cseq);
    text += "Accept: application/sdp\r\n";
    text += c.authorization;
    text += c.userAgent;
    text += "\r\n";
    return text;
}

std::string FormatSetup(const RequestCommon& c, std::string_view setupUrl, std::string_view session,
                        std::string_view transportLine) {
    std::string text = "SETUP " + std::string(setupUrl) + " RTSP/1.0\r\n" + CSeqLine(c.cseq);
    // An empty session leaves the Session line out, as in the first SETUP.
    if (!session.empty()) {
        text += SessionLine(session);
    }
    text += transportLine;
    text += c.authorization;
    text += c.userAgent;
    text += "\r\n";
    return text;
}

std::string FormatPlay(const RequestCommon& c, std::string_view session) {
    std::string text = "PLAY " + std::string(c.url) + " RTSP/1.0\r\n" + CSeqLine(c.cseq);
    text += SessionLine(session);
    // Asks to play from the start with no end time.
    text += "range: npt=0.000-\r\n";
    text += c.authorization;
    text += c.userAgent;
    text += "\r\n";
    return text;
}

std::string FormatSessionRequest(std::string_view method, const RequestCommon& c,
                                 std::string_view session) {
    // The method word goes first, exactly as passed.
    std::string text = std::string(method) + " " + std::string(c.url) + " RTSP/1.0\r\n" +
                       CSeqLine(c.cseq) + SessionLine(session);
    text += c.authorization;
    text += c.userAgent;
    text += "\r\n";
    return text;
}

std::pair<uint8_t, uint8_t> InterleavedChannels(int mediumIndex) {
    // Medium 0 gets 1-2, medium 1 gets 3-4 and medium 2 gets 5-6, so channel 0 is never asked for.
    // Index 127 gives (255, 0), because the second channel wraps in the byte.
    const auto first = static_cast<uint8_t>(2 * mediumIndex + 1);
    return {first, static_cast<uint8_t>(first + 1)};
}

std::string TransportLine(uint32_t mode, int mediumIndex, uint16_t clientRtpPort,
                          uint16_t clientRtcpPort) {
    // The interleaved modes ignore the client ports.
    if (IsInterleavedMode(mode)) {
        const auto [rtp, rtcp] = InterleavedChannels(mediumIndex);
        return "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(rtp) + "-" +
               std::to_string(rtcp) + "\r\n";
    }
    // Every mode other than TRANSPORT_MULTICAST is written as unicast. UDP with ports 10000 and
    // 10001 gives 'Transport: RTP/AVP;unicast;client_port=10000-10001\r\n'.
    std::string cast = mode == TRANSPORT_MULTICAST ? ";multicast" : ";unicast";
    return "Transport: RTP/AVP" + cast + ";client_port=" + std::to_string(clientRtpPort) + "-" +
           std::to_string(clientRtcpPort) + "\r\n";
}

}  // namespace streaming

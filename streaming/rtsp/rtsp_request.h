#pragma once
// The texts of the RTSP 1.0 requests the client sends, byte for byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace streaming {

// What every request carries besides its own lines.
struct RequestCommon {
    std::string_view url;
    uint32_t cseq = 0;
    std::string_view authorization;  // a whole line with "\r\n", or empty
    std::string_view userAgent;      // a whole line with "\r\n"
};

// "User-Agent: <product> (Streaming Media v2009.05.01)\r\n".
std::string UserAgentLine(std::string_view product);

std::string FormatOptions(const RequestCommon& common);
std::string FormatDescribe(const RequestCommon& common);
// session is empty for the first SETUP of a sequence; later ones name it so that a standard
// server adds the medium to the same session.
std::string FormatSetup(const RequestCommon& common, std::string_view setupUrl,
                        std::string_view session, std::string_view transportLine);
std::string FormatPlay(const RequestCommon& common, std::string_view session);
// TEARDOWN, GET_PARAMETER and SET_PARAMETER share one form.
std::string FormatSessionRequest(std::string_view method, const RequestCommon& common,
                                 std::string_view session);

// The channels an interleaved SETUP asks for medium 0 (video), 1 (audio) or 2 (metadata).
std::pair<uint8_t, uint8_t> InterleavedChannels(int mediumIndex);
// The Transport line of a SETUP for medium 0 (video), 1 (audio) or 2 (metadata).
std::string TransportLine(uint32_t mode, int mediumIndex, uint16_t clientRtpPort,
                          uint16_t clientRtcpPort);

}  // namespace streaming

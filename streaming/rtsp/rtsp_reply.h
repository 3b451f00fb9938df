#pragma once
// Reading RTSP replies: the Session and Transport values (the header block itself is read by
// common/header_block.h). Pure functions over text, so they can be tested and fuzzed alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "streaming/common/header_block.h"

namespace streaming {

struct SessionHeader {
    std::string id;
    std::optional<int> timeout;  // "; timeout = N"
};
// From a Session header value; none when the identifier is empty or not plain visible text.
std::optional<SessionHeader> ParseSessionHeader(std::string_view value);

struct TransportFields {
    bool unicast = false;
    std::optional<std::pair<uint16_t, uint16_t>> serverPort;
    std::optional<std::string> source;
    std::optional<std::pair<unsigned, unsigned>> interleaved;
    std::optional<std::string> destination;
    std::optional<std::pair<uint16_t, uint16_t>> port;
    std::optional<uint32_t> ssrc;  // the SSRC the camera says it sends under
};
TransportFields ParseTransportFields(std::string_view value);

// What a SETUP reply's Transport line gives one medium.
struct MediumTransport {
    std::string address;  // empty when the reply named none
    uint16_t serverPort = 0;
    uint8_t rtpChannel = 255;
    uint8_t rtcpChannel = 255;
};
// Multicast with destination and port: the group; else with server_port or interleaved: the
// source and server port; otherwise none (the line is ignored).
std::optional<MediumTransport> ChooseMediumTransport(const TransportFields& fields);
// A SETUP reply's Transport (none: the reply had no such line) answers what a request in this
// transport mode asked: in the interleaved modes a TCP reply (its channels, or none: those
// asked for), no channels otherwise. A medium set up with another transport would never
// receive a packet.
bool TransportFitsMode(uint32_t mode, const std::optional<TransportFields>& fields);
// What a SETUP reply that fits the mode gives its medium, as cameras are met: an interleaved
// reply without channels plays on those asked for, a unicast UDP reply without server_port
// from the camera's address (server port 0: any port of it). Otherwise as
// ChooseMediumTransport.
std::optional<MediumTransport> MediumTransportFor(uint32_t mode,
                                                  std::pair<uint8_t, uint8_t> askedChannels,
                                                  const std::optional<TransportFields>& fields);

}  // namespace streaming

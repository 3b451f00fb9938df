#pragma once
// The values an SDP description (RFC 4566) carries for the client, and the parser that reads
// them. The parser follows the grammar loosely, line by line, and skips what it does not know.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace streaming {

// The "a=fmtp" parameters; unknown ones are skipped.
struct SdpFormatParameters {
    uint32_t auxiliaryDataSizeLength = 0;
    uint32_t constantDuration = 0;
    uint32_t constantSize = 0;
    uint32_t crc = 0;
    uint32_t ctsDeltaLength = 0;
    uint32_t deInterleaveBufferSize = 0;
    uint32_t dtsDeltaLength = 0;
    uint32_t indexDeltaLength = 0;
    uint32_t indexLength = 0;
    uint32_t interleaving = 0;
    uint32_t maxDisplacement = 0;
    uint32_t objectType = 0;
    uint32_t octetAlign = 0;
    uint32_t profileLevelId = 0;  // read as hexadecimal
    uint32_t robustSorting = 0;
    uint32_t sizeLength = 0;
    uint32_t streamStateIndication = 0;
    uint32_t streamType = 0;
    uint32_t cpresent = 0;                // 0 or 1
    uint32_t randomAccessIndication = 0;  // 0 or 1
    std::string config;                   // lower case
    std::string mode;                     // lower case
    std::string spropParameterSets;       // case kept
};

// One "m=" section.
struct SdpMedium {
    std::string mediumName;  // "video", "audio", "application", ...
    std::string protocol;    // "RTP" or "UDP"
    uint8_t payloadType = 0;
    uint16_t port = 0;
    std::string connectionAddress;
    std::string codecName;  // upper case; empty when unknown
    uint32_t clockRate = 0;
    uint32_t channels = 1;
    std::string control;
    SdpFormatParameters fmtp;
    float rangeStart = 0;
    float rangeEnd = 0;
    uint32_t frameRate = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

struct SdpDescription {
    float rangeStart = 0;
    float rangeEnd = 0;
    std::string connectionAddress;
    std::string type;
    std::string sessionName;
    std::string information;
    uint32_t twoWayMode = 0;  // "ba:%u" at the start of the i= line
    uint32_t bc = 0;
    std::string control;  // session-level "a=control": the aggregate URL, or relative to the base
    std::vector<SdpMedium> media;
};

struct SdpParseOptions {
    // The older library also takes the picture size from "a=framesize" and "a=cliprect".
    bool pictureSizeLines = false;
};

// Parses text into out (appending media). Returns false when the parse stopped early (an
// invalid line, or a medium whose codec cannot be named); what was read before stays.
bool ParseSdp(std::string_view text, SdpDescription& out, const SdpParseOptions& options = {});

}  // namespace streaming

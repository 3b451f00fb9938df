#pragma once
// RTCP compound packets (RFC 3550 section 6): a parser for what peers send and builders for the
// reports and APP packets we send. Pure functions over bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace streaming::rtp {

inline constexpr uint8_t kRtcpSenderReport = 200;
inline constexpr uint8_t kRtcpReceiverReport = 201;
inline constexpr uint8_t kRtcpSourceDescription = 202;
inline constexpr uint8_t kRtcpBye = 203;
inline constexpr uint8_t kRtcpApp = 204;
inline constexpr uint8_t kSdesCname = 1;
// The count field has five bits.
inline constexpr size_t kMaxReportBlocks = 31;

struct RtcpReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;  // 24-bit signed on the wire
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSenderReport = 0;
    uint32_t delaySinceLastSenderReport = 0;  // 1/65536 s
    bool operator==(const RtcpReportBlock&) const = default;
};

struct RtcpSenderInfo {
    uint64_t ntpTimestamp = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
    bool operator==(const RtcpSenderInfo&) const = default;
};

// An SR (with sender info) or an RR.
struct RtcpReport {
    uint32_t ssrc = 0;
    std::optional<RtcpSenderInfo> senderInfo;
    std::vector<RtcpReportBlock> blocks;
};

struct RtcpSdesItem {
    uint8_t type = 0;
    std::string_view text;
};

struct RtcpSdesChunk {
    uint32_t ssrc = 0;
    std::vector<RtcpSdesItem> items;
};

struct RtcpBye {
    std::vector<uint32_t> ssrcs;
    std::string_view reason;
};

struct RtcpApp {
    uint8_t subtype = 0;
    uint32_t ssrc = 0;
    std::array<char, 4> name{};
    std::span<const uint8_t> data;
};

// Views into the parsed bytes, which must outlive it.
struct RtcpCompound {
    std::vector<RtcpReport> reports;
    std::vector<RtcpSdesChunk> sdes;
    std::vector<RtcpBye> byes;
    std::vector<RtcpApp> apps;
    size_t otherPackets = 0;  // types we do not read (feedback, XR...)
};

// Walks the packets by their length words. Any packet that is malformed or runs past the end
// rejects the whole compound. The first packet may be of any type.
std::optional<RtcpCompound> ParseRtcpCompound(std::span<const uint8_t> bytes);

// Appends an SR when senderInfo is given, else an RR; at most kMaxReportBlocks blocks are written.
void AppendReport(std::vector<uint8_t>& out, uint32_t ssrc, const RtcpSenderInfo* senderInfo,
                  std::span<const RtcpReportBlock> blocks);
// Appends an SDES packet with one chunk holding the CNAME (cut to 255 bytes).
void AppendSdesCname(std::vector<uint8_t>& out, uint32_t ssrc, std::string_view cname);
// Appends an APP packet, the data zero-padded to 32 bits; false (nothing appended) when the
// subtype exceeds 31 or the packet would not fit its length word.
bool AppendApp(std::vector<uint8_t>& out, uint8_t subtype, uint32_t ssrc,
               const std::array<char, 4>& name, std::span<const uint8_t> data);

// The NTP timestamp (RFC 3550 section 4) of the wall clock now.
uint64_t NtpNow();

}  // namespace streaming::rtp

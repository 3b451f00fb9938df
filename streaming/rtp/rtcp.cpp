/*
 * Parses and builds RTCP compound packets in the wire's big-endian layout. ParseRtcpCompound walks
 * the packets by their length words, takes off each packet's padding, and gives what is left to
 * the parser for its type, which fills the matching vector of RtcpCompound; if any part fails, the
 * whole compound is rejected. The builders append to a caller's vector in a fixed order:
 * StartPacket writes the header with a zero length, the body is pushed word by word, and
 * FinishPacket must run last to patch in the real length. NtpNow turns the realtime clock into the
 * 32.32 NTP format that sender reports carry.
 */
#include "streaming/rtp/rtcp.h"

#include <time.h>

#include <algorithm>

namespace streaming::rtp {
namespace {

// The common header: the version, padding and count octet, the type octet, and the 16-bit length
// word.
constexpr size_t kHeader = 4;
// One report block is six words: SSRC, fraction lost with 24-bit cumulative loss, highest
// sequence, jitter, last SR and delay since last SR.
constexpr size_t kBlockSize = 24;
// Sender info: the two-word NTP timestamp, then the RTP timestamp, packet count and octet count.
constexpr size_t kSenderInfoSize = 20;
// The length word holds at most 65535, which means a packet of 65536 words.
constexpr size_t kMaxPacketWords = 65536;  // length word + 1
// The seconds between the NTP epoch and the Unix epoch, added to the realtime clock's seconds.
constexpr uint64_t kNtpUnixOffset = 2208988800ULL;

uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Writes a header with a placeholder length; FinishPacket fills it in.
size_t StartPacket(std::vector<uint8_t>& out, uint8_t count, uint8_t type) {
    const size_t start = out.size();
    // Version 2 goes in the top two bits and the padding bit stays clear; a count above 31 is
    // masked, not refused.
    out.push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
    out.push_back(type);
    out.push_back(0);
    out.push_back(0);
    return start;
}

void FinishPacket(std::vector<uint8_t>& out, size_t start) {
    // The length is the packet's size in 32-bit words minus one: an RR with one block is 32 bytes,
    // or 8 words, and is written as 7. Every builder keeps its packet a whole number of words, so
    // the division is exact.
    const size_t words = (out.size() - start) / 4 - 1;
    // Only the low 16 bits are written; AppendApp checks its size beforehand so that its word
    // count fits here.
    out[start + 2] = static_cast<uint8_t>(words >> 8);
    out[start + 3] = static_cast<uint8_t>(words);
}

RtcpReportBlock ReadBlock(const uint8_t* p) {
    RtcpReportBlock block;
    block.ssrc = Read32(p);
    block.fractionLost = p[4];
    // The 24-bit cumulative loss is sign-extended by hand: 0xFFFFFF has bit 23 set and becomes
    // 0xFFFFFF - 0x1000000 = -1, while 0x000005 stays 5.
    uint32_t lost = static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 | p[7];
    block.cumulativeLost =
        (lost & 0x800000) ? static_cast<int32_t>(lost) - 0x1000000 : static_cast<int32_t>(lost);
    block.extendedHighestSequence = Read32(p + 8);
    block.jitter = Read32(p + 12);
    block.lastSenderReport = Read32(p + 16);
    block.delaySinceLastSenderReport = Read32(p + 20);
    return block;
}

bool ParseReport(const uint8_t* p, size_t size, bool sender, RtcpReport& report) {
    const size_t count = p[0] & 0x1F;
    // The header plus the reporter's SSRC, plus sender info for an SR: 28 bytes for an SR and 8
    // for an RR.
    const size_t fixed = kHeader + 4 + (sender ? kSenderInfoSize : 0);
    // The fixed part and every announced block must fit within the content (padding already
    // removed) before anything is read.
    if (size < fixed + count * kBlockSize) {
        return false;
    }
    report.ssrc = Read32(p + 4);
    if (sender) {
        RtcpSenderInfo info;
        // The NTP timestamp arrives as seconds, then fraction, and is joined into one 64-bit
        // value.
        info.ntpTimestamp = static_cast<uint64_t>(Read32(p + 8)) << 32 | Read32(p + 12);
        info.rtpTimestamp = Read32(p + 16);
        info.packetCount = Read32(p + 20);
        info.octetCount = Read32(p + 24);
        report.senderInfo = info;
    }
    report.blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        report.blocks.push_back(ReadBlock(p + fixed + i * kBlockSize));
    }
    return true;
}

bool ParseSdes(const uint8_t* p, size_t size, std::vector<RtcpSdesChunk>& chunks) {
    const size_t count = p[0] & 0x1F;
    // Each chunk is an SSRC followed by items, up to a zero type octet.
    size_t offset = kHeader;
    for (size_t i = 0; i < count; ++i) {
        if (offset + 4 > size) {
            return false;
        }
        RtcpSdesChunk chunk;
        chunk.ssrc = Read32(p + offset);
        offset += 4;
        for (;;) {
            if (offset >= size) {
                return false;  // no end item
            }
            const uint8_t type = p[offset];
            // The end item is rounded up to the next boundary and is always covered: a null at
            // offset 12, 13 or 15 moves the offset to 16.
            if (type == 0) {
                offset = (offset + 4) & ~size_t{3};  // the null octet, then to the boundary
                break;
            }
            // An item is a type, a length octet and that many bytes of text; the length octet and
            // the text must both lie within size.
            if (offset + 2 > size || offset + 2 + p[offset + 1] > size) {
                return false;
            }
            const size_t length = p[offset + 1];
            chunk.items.push_back(
                {type, std::string_view(reinterpret_cast<const char*>(p + offset + 2), length)});
            offset += 2 + length;
        }
        // When the null octets before the boundary are cut short, the rounding steps past size,
        // and the chunk is rejected.
        if (offset > size) {
            return false;
        }
        chunks.push_back(std::move(chunk));
    }
    return true;
}

bool ParseBye(const uint8_t* p, size_t size, RtcpBye& bye) {
    const size_t count = p[0] & 0x1F;
    // The SSRC list takes one word per count. An optional reason, a length octet followed by its
    // text, may come after it.
    size_t offset = kHeader + 4 * count;
    if (offset > size) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        bye.ssrcs.push_back(Read32(p + kHeader + 4 * i));
    }
    // Any bytes after the SSRC list are read as the reason, and its stated length must fit in what
    // remains.
    if (offset < size) {
        const size_t length = p[offset];
        if (offset + 1 + length > size) {
            return false;
        }
        bye.reason = std::string_view(reinterpret_cast<const char*>(p + offset + 1), length);
    }
    return true;
}

bool ParseApp(const uint8_t* p, size_t size, RtcpApp& app) {
    // APP needs the header, the SSRC and the four-byte name, so at least 12 bytes; everything
    // after that is viewed as data.
    if (size < kHeader + 8) {
        return false;
    }
    // For APP, the five count bits carry the subtype.
    app.subtype = p[0] & 0x1F;
    app.ssrc = Read32(p + 4);
    std::copy_n(p + 8, 4, app.name.begin());
    app.data = std::span<const uint8_t>(p + 12, size - 12);
    return true;
}

}  // namespace

std::optional<RtcpCompound> ParseRtcpCompound(std::span<const uint8_t> bytes) {
    // Input shorter than one header, empty input included, is not a compound.
    if (bytes.size() < kHeader) {
        return std::nullopt;
    }
    RtcpCompound compound;
    size_t offset = 0;
    while (offset < bytes.size()) {
        const size_t remaining = bytes.size() - offset;
        if (remaining < kHeader) {
            return std::nullopt;
        }
        const uint8_t* p = bytes.data() + offset;
        // Every packet must carry version 2, not only the first.
        if ((p[0] >> 6) != 2) {
            return std::nullopt;
        }
        // The length word is the size in words minus one: 7 gives 7 * 4 + 4 = 32 bytes.
        const size_t length = (static_cast<size_t>(p[2]) << 8 | p[3]) * 4 + 4;
        if (length > remaining) {
            return std::nullopt;
        }
        size_t content = length;
        // With the padding bit set, the last octet of this packet (not of the compound) counts the
        // padding octets, its own included. It may not be zero or reach into the header. The type
        // parsers see only the content before the padding.
        if (p[0] & 0x20) {
            const size_t padding = p[length - 1];
            if (padding == 0 || padding > length - kHeader) {
                return std::nullopt;
            }
            content -= padding;
        }
        bool ok = true;
        switch (p[1]) {
            case kRtcpSenderReport:
            case kRtcpReceiverReport: {
                RtcpReport report;
                // A report that fails is still pushed, but the failure returns nullopt below, so
                // the partial entry is never seen.
                ok = ParseReport(p, content, p[1] == kRtcpSenderReport, report);
                compound.reports.push_back(std::move(report));
                break;
            }
            case kRtcpSourceDescription:
                ok = ParseSdes(p, content, compound.sdes);
                break;
            case kRtcpBye: {
                RtcpBye bye;
                ok = ParseBye(p, content, bye);
                compound.byes.push_back(std::move(bye));
                break;
            }
            case kRtcpApp: {
                RtcpApp app;
                ok = ParseApp(p, content, app);
                compound.apps.push_back(app);
                break;
            }
            default:
                // Types with no parser here are counted and stepped over, not rejected.
                ++compound.otherPackets;
                break;
        }
        if (!ok) {
            return std::nullopt;
        }
        // Stepping by the full length, padding included, lands on the next header; a tail shorter
        // than a header fails at the top of the loop.
        offset += length;
    }
    return compound;
}

void AppendReport(std::vector<uint8_t>& out, uint32_t ssrc, const RtcpSenderInfo* senderInfo,
                  std::span<const RtcpReportBlock> blocks) {
    const size_t count = std::min(blocks.size(), kMaxReportBlocks);
    // The packet type follows senderInfo: an SR when it is given, an RR when it is not.
    const size_t start = StartPacket(out, static_cast<uint8_t>(count),
                                     senderInfo ? kRtcpSenderReport : kRtcpReceiverReport);
    Put32(out, ssrc);
    if (senderInfo) {
        Put32(out, static_cast<uint32_t>(senderInfo->ntpTimestamp >> 32));
        Put32(out, static_cast<uint32_t>(senderInfo->ntpTimestamp));
        Put32(out, senderInfo->rtpTimestamp);
        Put32(out, senderInfo->packetCount);
        Put32(out, senderInfo->octetCount);
    }
    for (size_t i = 0; i < count; ++i) {
        const RtcpReportBlock& block = blocks[i];
        // Cumulative loss is clamped to the 24-bit signed range before its low 24 bits go under
        // the fraction lost: -1 becomes 0xFFFFFF, and 10000000 becomes 0x7FFFFF.
        const int32_t lost = std::clamp(block.cumulativeLost, -0x800000, 0x7FFFFF);
        Put32(out, block.ssrc);
        Put32(out, static_cast<uint32_t>(block.fractionLost) << 24 |
                       (static_cast<uint32_t>(lost) & 0xFFFFFF));
        Put32(out, block.extendedHighestSequence);
        Put32(out, block.jitter);
        Put32(out, block.lastSenderReport);
        Put32(out, block.delaySinceLastSenderReport);
    }
    FinishPacket(out, start);
}

void AppendSdesCname(std::vector<uint8_t>& out, uint32_t ssrc, std::string_view cname) {
    // An SDES item's length is one octet, so longer names are cut to 255 bytes.
    const size_t length = std::min<size_t>(cname.size(), 255);
    const size_t start = StartPacket(out, 1, kRtcpSourceDescription);
    Put32(out, ssrc);
    out.push_back(kSdesCname);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), cname.begin(), cname.begin() + length);
    // The end item, then nulls to the boundary.
    do {
        out.push_back(0);
    } while ((out.size() - start) % 4 != 0);
    FinishPacket(out, start);
}

bool AppendApp(std::vector<uint8_t>& out, uint8_t subtype, uint32_t ssrc,
               const std::array<char, 4>& name, std::span<const uint8_t> data) {
    // Data is rounded up to whole words: 5 bytes become 8.
    const size_t padded = (data.size() + 3) & ~size_t{3};
    // The checks come before anything is appended, so a refused packet leaves out untouched.
    if (subtype > 0x1F || (kHeader + 8 + padded) / 4 > kMaxPacketWords) {
        return false;
    }
    const size_t start = StartPacket(out, subtype, kRtcpApp);
    Put32(out, ssrc);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    // These zero bytes are not RTCP padding, since the padding bit stays clear; a parser reads
    // them as part of the data.
    out.resize(out.size() + (padded - data.size()), 0);
    FinishPacket(out, start);
    return true;
}

uint64_t NtpNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // NTP seconds count from the NTP epoch, so the Unix seconds get kNtpUnixOffset added.
    const uint64_t seconds = static_cast<uint64_t>(now.tv_sec) + kNtpUnixOffset;
    // Nanoseconds become a 32-bit binary fraction: 500000000 ns shifted left by 32 and divided by
    // 10^9 gives 2^31, which is half a second.
    const uint64_t fraction = (static_cast<uint64_t>(now.tv_nsec) << 32) / 1000000000ULL;
    // The seconds go in the high word and the fraction in the low; bits of the seconds above 32
    // fall off in the shift.
    return seconds << 32 | fraction;
}

}  // namespace streaming::rtp

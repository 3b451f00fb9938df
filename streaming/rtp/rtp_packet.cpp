/*
 * Reads and writes the fixed RTP header in network byte order. ParseRtpHeader checks each variable
 * part (the CSRC list, the header extension and the padding) against the packet size before
 * relying on it. It records where the payload starts and how long it is, so that RtpPacket can
 * slice its payload without further checks. WriteRtpHeader emits the bare 12-byte header used when
 * sending.
 */
#include "streaming/rtp/rtp_packet.h"

namespace streaming::rtp {
namespace {

constexpr size_t kFixedHeader = 12;

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> packet) {
    const size_t size = packet.size();
    if (size < kFixedHeader) {
        return std::nullopt;
    }
    const uint8_t* p = packet.data();
    if ((p[0] >> 6) != 2) {
        return std::nullopt;
    }
    const bool padding = (p[0] & 0x20) != 0;
    const bool extension = (p[0] & 0x10) != 0;
    const size_t csrcCount = p[0] & 0x0F;

    // There are four bytes per CSRC after the fixed 12, so a count of 15 needs at least 72 bytes.
    size_t offset = kFixedHeader + 4 * csrcCount;
    if (offset > size) {
        return std::nullopt;
    }
    if (extension) {
        if (offset + 4 > size) {
            return std::nullopt;
        }
        // The extension's second half-word is its length in words, not counting its own four
        // bytes.
        const size_t words = Read16(p + offset + 2);
        offset += 4 + 4 * words;
        if (offset > size) {
            return std::nullopt;
        }
    }
    size_t paddingBytes = 0;
    if (padding) {
        // The count includes its own octet, so zero is malformed too.
        paddingBytes = p[size - 1];
        // Padding may cover only bytes after the header: with size 20 and the payload starting at
        // 12, a last octet of 9 is rejected.
        if (paddingBytes == 0 || paddingBytes > size - offset) {
            return std::nullopt;
        }
    }

    RtpHeader header;
    header.marker = (p[1] & 0x80) != 0;
    header.payloadType = p[1] & 0x7F;
    header.sequenceNumber = Read16(p + 2);
    header.timestamp = Read32(p + 4);
    header.ssrc = Read32(p + 8);
    header.payloadOffset = offset;
    header.payloadLength = size - offset - paddingBytes;
    return header;
}

size_t WriteRtpHeader(uint8_t* out, uint8_t payloadType, bool marker, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return kFixedHeader;
}

}  // namespace streaming::rtp

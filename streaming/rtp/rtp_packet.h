#pragma once
// RTP packets (RFC 3550): the header parser, and a received packet as the media layer sees it.
#include <cstdint>
#include <optional>
#include <span>

#include "streaming/rtp/packet_pool.h"

namespace streaming::rtp {

struct RtpHeader {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t payloadOffset = 0;  // after CSRCs and extension
    size_t payloadLength = 0;  // without padding
};

// Validates version 2, CSRC count, extension length and padding against the packet length.
std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> packet);

// Writes a 12-byte header (version 2, no CSRC, no extension); returns 12.
size_t WriteRtpHeader(uint8_t* out, uint8_t payloadType, bool marker, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc);

// One received RTP packet: its bytes and parsed header, plus the extended sequence number the
// source assigned. Move-only; its buffer returns to the pool when it is destroyed.
class RtpPacket {
public:
    RtpPacket(PacketBuffer buffer, const RtpHeader& header, uint32_t extendedSequence,
              uint64_t receiveTimeMs)
        : m_buffer(std::move(buffer)),
          m_header(header),
          m_extendedSequence(extendedSequence),
          m_receiveTimeMs(receiveTimeMs) {}
    RtpPacket(RtpPacket&&) noexcept = default;
    RtpPacket& operator=(RtpPacket&&) noexcept = default;

    uint8_t PayloadType() const { return m_header.payloadType; }
    bool Marker() const { return m_header.marker; }
    uint16_t SequenceNumber() const { return m_header.sequenceNumber; }
    uint32_t ExtendedSequenceNumber() const { return m_extendedSequence; }
    uint32_t Timestamp() const { return m_header.timestamp; }
    uint32_t Ssrc() const { return m_header.ssrc; }
    uint64_t ReceiveTimeMs() const { return m_receiveTimeMs; }
    // The memory the packet holds: its buffer, or its share of the block it lies in.
    size_t HeldBytes() const { return m_buffer.Capacity(); }
    std::span<const uint8_t> Payload() const {
        return {m_buffer.Data() + m_header.payloadOffset, m_header.payloadLength};
    }
    // Depacketisers rewrite a byte of the payload in place (the H.264 FU header).
    std::span<uint8_t> MutablePayload() {
        return {m_buffer.Data() + m_header.payloadOffset, m_header.payloadLength};
    }

private:
    PacketBuffer m_buffer;
    RtpHeader m_header;
    uint32_t m_extendedSequence;
    uint64_t m_receiveTimeMs;
};

}  // namespace streaming::rtp

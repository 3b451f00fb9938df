#pragma once
// Rebuilding one frame from its RTP packets into the host's buffer. The media's frame loop
// feeds a frame's packets in sequence order; each codec's depacketiser decides what to copy
// and whether the frame is delivered, and with which kind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "streaming/rtp/rtp_packet.h"

namespace streaming {

// The host's buffer for one frame, bounded by both its capacity and the medium's limit.
class FrameWriter {
public:
    FrameWriter(uint8_t* data, size_t capacity, size_t maxFrame)
        : m_data(data), m_max(data ? std::min(capacity, maxFrame) : 0) {}

    // Appends all of bytes, or nothing when they would pass the bound.
    bool Append(std::span<const uint8_t> bytes);
    bool Append(const uint8_t* bytes, size_t length) { return Append({bytes, length}); }
    // Puts all of bytes before what the frame holds, or nothing when they would pass the bound.
    bool Prepend(std::span<const uint8_t> bytes);
    // What appending length more bytes would make the frame.
    size_t LengthWith(size_t length) const { return m_length + length; }
    void Clear() {
        m_length = 0;
        m_refused = false;
    }
    // Bytes were refused since the frame began: it was cut at its bound.
    bool Refused() const { return m_refused; }

    size_t Length() const { return m_length; }
    size_t Bound() const { return m_max; }
    const uint8_t* Data() const { return m_data; }

private:
    uint8_t* m_data;
    size_t m_max;
    size_t m_length = 0;
    bool m_refused = false;
};

class Depacketizer {
public:
    virtual ~Depacketizer() = default;
    // A new frame begins.
    virtual void BeginFrame() = 0;
    // One packet of the frame, after the sequence check; may rewrite payload bytes in place.
    virtual void AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) = 0;
    // A gap in sequence numbers was seen before this packet.
    virtual void OnSequenceGap(uint16_t sequence) = 0;
    // All the frame's packets are in: what ends the frame is written, and the frame's kind
    // returned when it is to be delivered, none when it is dropped.
    virtual std::optional<uint32_t> FinishFrame(FrameWriter& frame) = 0;
};

// The kind word of a video frame, as the host reads it.
enum VideoFrameKind : uint32_t {
    kFrameOther = 0,          // an S-VOP, or a JPEG picture's second field
    kFrameKey = 1,            // decodes alone (I, IDR), parameter sets in front
    kFramePredicted = 2,      // P
    kFrameBidirectional = 4,  // B
};

inline constexpr size_t kVideoFrameLimit = 0xFFFFF;  // bytes, video and metadata
inline constexpr size_t kAudioFrameLimit = 31999;

}  // namespace streaming

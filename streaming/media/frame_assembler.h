#pragma once
// Rebuilding a medium's frames from its RTP packets, given one at a time in sequence order:
// where each frame ends, the sequence check, and what the codec's depacketiser makes of the
// packets. No lock and no I/O: the media object takes packets out of its session under the
// session's lock and assembles them here after letting go of it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "streaming/media/depacketizer.h"
#include "streaming/media/frame_boundary.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/rtp_sources.h"

namespace streaming {

// The host's buffer for one medium's frames.
struct FrameTarget {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

// How a medium's frames end and are counted.
enum class FrameMedium : uint8_t {
    kVideo,     // where the timestamp changes, or at markers (FrameBoundary); sequence-checked
    kAudio,     // one packet each
    kMetadata,  // at the marker
    kOther,     // at the marker, never counted ready
};

// What the assembler reads of a packet's header.
struct PacketMark {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
};

inline PacketMark MarkOf(const rtp::RtpPacket& packet) {
    return {packet.SequenceNumber(), packet.Timestamp(), packet.Marker()};
}

// Where a packet stands in the frame being taken.
enum class PacketCut : uint8_t {
    kLeftover,  // the late part of a frame already taken: consumed, not part of this frame
    kPart,      // the frame goes on after it
    kLast,      // the frame ends with it
};

// Why a frame that ended is not handed on.
enum class FrameDrop : uint8_t {
    kNone,       // complete
    kDrained,    // no depacketiser: the packets were consumed and nothing built
    kOverLimit,  // a payload would have passed the frame limit or the host's buffer
    kLoss,       // a sequence gap, or a late part of a frame taken before, within this frame
    kEmpty,      // no bytes
    kRefused,    // the codec's own rule: no frame start, too short, or waiting for a key frame
};

struct AssembledFrame {
    FrameDrop drop = FrameDrop::kNone;
    uint32_t timestamp = 0;  // of the frame's last packet; 0 when it had none
    uint32_t length = 0;     // bytes at the start of the target
    uint32_t kind = 0;       // the codec's kind word
    bool Complete() const { return drop == FrameDrop::kNone; }
};

// Arrivals and assembly share state without a lock of their own: one thread calls both, as the
// session's rounds do (packets stored, then the poll step).
class FrameAssembler {
public:
    // A fresh medium: no frame open, no sequence number or frame boundary seen, no codec.
    void Reset(FrameMedium medium);
    // The codec that builds the frames into target (null: packets are only consumed), and the
    // largest frame the medium allows.
    void SetCodec(Depacketizer* depacketizer, FrameTarget target, size_t limit);

    // A packet stored by the session, in arrival order: how the count of frames ready to be
    // taken changes.
    int OnArrival(const PacketMark& packet);
    // Stored packets the session let go: how the count of frames ready to be taken changes. The
    // depacketiser sees the loss before the next packet it gets.
    int OnDropped(const rtp::DroppedRun& run);

    // Where packet, the next to be taken, stands in the frame being taken, given whether a
    // packet of that frame was taken already and what is queued after it (none: nothing).
    // Reads only what arrivals and finished frames have settled, so the frame's packets can be
    // cut off the queue before any of them is assembled.
    PacketCut Cut(const PacketMark& packet, bool framePacketTaken,
                  const std::optional<PacketMark>& next) const;

    // Whether the frame at the front of the queue came whole and in order, so that it may go
    // before any late packet could join it: its packets follow the last one taken with no gap,
    // and its end is known (its marker, or the next frame's first packet right behind it).
    // peek(i) is the i-th queued packet's mark, none past the end.
    template <typename Peek>
    bool FrontWhole(Peek&& peek) const;

    // Assembles packet, the next in sequence order, with what is queued after it (none:
    // nothing yet). The frame when packet ended it (Cut says kLast).
    std::optional<AssembledFrame> Push(rtp::RtpPacket& packet,
                                       const std::optional<PacketMark>& next);
    // Ends the frame where its packets ran out before one ended it.
    AssembledFrame Finish();
    // The packets to come are another stream's (the camera changed its SSRC): their numbering
    // owes nothing to the frames before, so it is no gap.
    void NewStream();
    bool FrameOpen() const { return m_open; }

private:
    void Open();

    FrameMedium m_medium = FrameMedium::kOther;
    Depacketizer* m_depacketizer = nullptr;
    FrameTarget m_target;
    size_t m_limit = 0;
    FrameBoundary m_boundary;  // video
    uint16_t m_lastSequence = 0;
    bool m_gapPending = false;  // packets went before any was taken
    bool m_gapCharged = false;  // the last frame taken was charged with the gap after it

    // The open frame.
    bool m_open = false;
    bool m_took = false;      // a packet of the frame itself, not a leftover
    uint16_t m_frameEnd = 0;  // the sequence number of its last packet so far
    bool m_loss = false;
    uint32_t m_timestamp = 0;
    FrameWriter m_frame{nullptr, 0, 0};
};

template <typename Peek>
bool FrameAssembler::FrontWhole(Peek&& peek) const {
    if (m_medium != FrameMedium::kVideo || m_lastSequence == 0 || m_gapPending || m_gapCharged) {
        return false;  // nothing taken yet to follow, or packets went since
    }
    uint16_t expected = static_cast<uint16_t>(m_lastSequence + 1);
    bool framePacketTaken = false;
    std::optional<PacketMark> packet = peek(0);
    for (size_t i = 1; packet && packet->sequence == expected; ++i) {
        const std::optional<PacketMark> next = peek(i);
        const PacketCut cut = Cut(*packet, framePacketTaken, next);
        ++expected;
        if (cut == PacketCut::kLast) {
            return (next && next->sequence == expected) ||
                   (packet->marker && m_boundary.MarkerEnds());
        }
        framePacketTaken = framePacketTaken || cut == PacketCut::kPart;
        packet = next;
    }
    return false;
}

}  // namespace streaming

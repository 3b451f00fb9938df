#include "streaming/media/frame_assembler.h"

#include "platform/trace/notepad_trace.h"

namespace streaming {

void FrameAssembler::Reset(FrameMedium medium) {
    *this = FrameAssembler();
    m_medium = medium;
}

void FrameAssembler::SetCodec(Depacketizer* depacketizer, FrameTarget target, size_t limit) {
    m_depacketizer = depacketizer;
    m_target = target;
    m_limit = limit;
}

int FrameAssembler::OnArrival(const PacketMark& packet) {
    switch (m_medium) {
        case FrameMedium::kVideo:
            return m_boundary.OnArrival(packet.sequence, packet.timestamp, packet.marker);
        case FrameMedium::kAudio:
            return 1;
        case FrameMedium::kMetadata:
            // A document is ready at its last packet: taking it earlier would cut it in pieces.
            return packet.marker ? 1 : 0;
        case FrameMedium::kOther:
            break;
    }
    return 0;
}

int FrameAssembler::OnDropped(const rtp::DroppedRun& run) {
    switch (m_medium) {
        case FrameMedium::kVideo:
            // Once a packet was taken, the sequence check sees the hole the drop left.
            m_gapPending = m_gapPending || m_lastSequence == 0;
            return m_boundary.OnDropped(run.timestamp, run.marked, run.restQueued);
        case FrameMedium::kAudio:
            return -static_cast<int>(run.packets);
        case FrameMedium::kMetadata:
            return run.marked ? -1 : 0;
        case FrameMedium::kOther:
            break;
    }
    return 0;
}

PacketCut FrameAssembler::Cut(const PacketMark& packet, bool framePacketTaken,
                              const std::optional<PacketMark>& next) const {
    const bool video = m_medium == FrameMedium::kVideo;
    if (video && !framePacketTaken && m_boundary.IsLeftover(packet.timestamp, packet.sequence)) {
        return PacketCut::kLeftover;
    }
    if (!next) {
        return PacketCut::kLast;  // nothing more is queued
    }
    if (video && !m_boundary.OneTimestamp()) {
        // One timestamp, one frame, whichever of its packets carry the marker; a sequence jump
        // starts another even with the same timestamp.
        const bool ends = next->timestamp != packet.timestamp ||
                          FrameBoundary::Jumps(packet.sequence, next->sequence);
        return ends ? PacketCut::kLast : PacketCut::kPart;
    }
    if (m_medium == FrameMedium::kAudio || packet.marker) {
        return PacketCut::kLast;
    }
    return PacketCut::kPart;
}

void FrameAssembler::Open() {
    m_open = true;
    m_took = false;
    m_loss = false;
    m_timestamp = 0;
    m_frame = FrameWriter(m_target.data, m_target.capacity, m_limit);
    if (m_depacketizer) {
        m_depacketizer->BeginFrame();
    }
}

std::optional<AssembledFrame> FrameAssembler::Push(rtp::RtpPacket& packet,
                                                   const std::optional<PacketMark>& next) {
    if (!m_open) {
        Open();
    }
    const PacketMark mark = MarkOf(packet);
    const PacketCut cut = Cut(mark, m_took, next);
    if (m_medium == FrameMedium::kVideo) {
        const bool gap = m_lastSequence != 0 && mark.sequence != 0 &&
                         mark.sequence != static_cast<uint16_t>(m_lastSequence + 1);
        if ((gap || m_gapPending) && m_depacketizer) {
            m_depacketizer->OnSequenceGap(mark.sequence);
            m_loss = true;
        } else if (m_gapCharged && m_depacketizer) {
            // Not this frame's loss, but what was lost may have been its beginning: the
            // depacketiser must not take it as beginning here.
            m_depacketizer->OnSequenceGap(mark.sequence);
        }
        m_gapPending = false;
        m_gapCharged = false;
        m_lastSequence = mark.sequence;
        if (cut == PacketCut::kLeftover) {
            // The rest of a frame taken at a marker that was not its last packet: what follows
            // until a key frame cannot decode.
            platform::NotepadTrace("Late part of a delivered frame, seq = %d\r\n", mark.sequence);
            if (m_depacketizer) {
                m_depacketizer->OnSequenceGap(mark.sequence);
                m_loss = true;
            }
            return std::nullopt;
        }
    }
    m_took = true;
    m_frameEnd = mark.sequence;
    if (m_depacketizer) {
        m_depacketizer->AddPacket(packet, m_frame);
    }
    m_timestamp = mark.timestamp;
    if (cut != PacketCut::kLast) {
        return std::nullopt;
    }
    if (m_medium == FrameMedium::kVideo && !m_boundary.OneTimestamp() && next && !mark.marker &&
        next->sequence != static_cast<uint16_t>(m_lastSequence + 1) && m_depacketizer) {
        // Unmarked and followed by a gap: this frame has likely lost its end. The gap is
        // charged to this frame, not again to the next.
        m_depacketizer->OnSequenceGap(next->sequence);
        m_loss = true;
        m_lastSequence = static_cast<uint16_t>(next->sequence - 1);
        m_gapCharged = true;
    }
    return Finish();
}

void FrameAssembler::NewStream() {
    m_lastSequence = 0;
    m_gapPending = false;
    m_gapCharged = false;
}

AssembledFrame FrameAssembler::Finish() {
    if (!m_open) {
        Open();
    }
    m_open = false;
    if (m_medium == FrameMedium::kVideo && m_took) {
        m_boundary.OnTaken(m_timestamp, m_frameEnd);
    }
    AssembledFrame frame;
    frame.timestamp = m_timestamp;
    if (!m_depacketizer) {
        frame.drop = FrameDrop::kDrained;
        return frame;
    }
    const std::optional<uint32_t> kind = m_depacketizer->FinishFrame(m_frame);
    frame.length = static_cast<uint32_t>(m_frame.Length());
    if (kind) {
        frame.kind = *kind;
    } else if (m_frame.Refused()) {
        frame.drop = FrameDrop::kOverLimit;
    } else if (m_loss) {
        frame.drop = FrameDrop::kLoss;
    } else if (m_frame.Length() == 0) {
        frame.drop = FrameDrop::kEmpty;
    } else {
        frame.drop = FrameDrop::kRefused;
    }
    return frame;
}

}  // namespace streaming

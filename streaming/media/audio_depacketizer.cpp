#include "media/audio_depacketizer.h"

#include "platform/trace/notepad_trace.h"

namespace streaming {

void AudioDepacketizer::AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) {
    if (!frame.Append(packet.Payload())) {
        platform::NotepadTrace("Audio : Max Size = %zu\r\n", packet.Payload().size());
        m_drop = true;
    }
}

std::optional<uint32_t> AudioDepacketizer::FinishFrame(FrameWriter& frame) {
    if (m_drop || frame.Length() == 0) {
        return std::nullopt;
    }
    return m_kind;
}

void MetadataDepacketizer::AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) {
    if (!frame.Append(packet.Payload())) {
        m_drop = true;
    }
}

std::optional<uint32_t> MetadataDepacketizer::FinishFrame(FrameWriter& frame) {
    if (m_drop || frame.Length() == 0) {
        return std::nullopt;
    }
    return 0u;
}

}  // namespace streaming

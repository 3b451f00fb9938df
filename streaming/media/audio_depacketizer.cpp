#include "streaming/media/audio_depacketizer.h"

#include "platform/trace/notepad_trace.h"
#include "streaming/media/codec_table.h"
#include "streaming/media/g726_packing.h"

namespace streaming {

void AudioDepacketizer::AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) {
    if (m_aal2Bits != 0) {
        // A frame is one packet, so its code words start at its first bit.
        RepackG726(packet.MutablePayload(), m_aal2Bits, G726Packing::kAal2);
    }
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

std::unique_ptr<Depacketizer> MakeAudioDepacketizer(const SdpMedium& medium, const TagChoice& tag,
                                                    std::vector<uint8_t>&) {
    const uint32_t rate = medium.mediumName == "audio" ? medium.clockRate : 0;
    // The hosts' G.726 decoders take only the plain packing.
    const int aal2Bits = tag.fourcc == kFourCCG726 ? Aal2G726Bits(medium.codecName) : 0;
    return std::make_unique<AudioDepacketizer>(AudioFrameKind(rate, tag.parameter), aal2Bits);
}

std::unique_ptr<Depacketizer> MakeMetadataDepacketizer(const SdpMedium&, const TagChoice&,
                                                       std::vector<uint8_t>&) {
    return std::make_unique<MetadataDepacketizer>();
}

}  // namespace streaming

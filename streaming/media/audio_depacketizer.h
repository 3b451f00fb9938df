#pragma once
// Audio frames (one packet each) and metadata frames (packets up to the marker).
#include "streaming/media/depacketizer.h"

namespace streaming {

class AudioDepacketizer final : public Depacketizer {
public:
    // aal2Bits: the code word bits of AAL2-packed G.726, put in the plain order; 0 copies as sent.
    explicit AudioDepacketizer(uint32_t kind, int aal2Bits = 0)
        : m_kind(kind), m_aal2Bits(aal2Bits) {}
    void BeginFrame() override { m_drop = false; }
    void AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) override;
    void OnSequenceGap(uint16_t) override {}  // audio is not sequence-checked
    std::optional<uint32_t> FinishFrame(FrameWriter& frame) override;

private:
    uint32_t m_kind;
    int m_aal2Bits;
    bool m_drop = false;
};

class MetadataDepacketizer final : public Depacketizer {
public:
    void BeginFrame() override { m_drop = false; }
    void AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) override;
    void OnSequenceGap(uint16_t) override {}
    std::optional<uint32_t> FinishFrame(FrameWriter& frame) override;

private:
    bool m_drop = false;
};

}  // namespace streaming

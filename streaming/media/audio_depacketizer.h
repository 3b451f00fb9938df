#pragma once
// Audio frames (one packet each) and metadata frames (packets up to the marker).
#include "streaming/media/depacketizer.h"

namespace streaming {

class AudioDepacketizer final : public Depacketizer {
public:
    explicit AudioDepacketizer(uint32_t kind) : m_kind(kind) {}
    void BeginFrame() override { m_drop = false; }
    void AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) override;
    void OnSequenceGap(uint16_t) override {}  // audio is not sequence-checked
    std::optional<uint32_t> FinishFrame(FrameWriter& frame) override;

private:
    uint32_t m_kind;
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

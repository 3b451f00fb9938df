#pragma once
// MPEG-4 Visual frames from RTP (RFC 6416): payloads joined as they come, the description's
// configuration (VOS/VO/VOL headers) put in front of each I-VOP. The frame's kind is that of
// its first VOP header, in whichever packet it comes (configuration may come in packets of
// its own before it).
#include <array>

#include "streaming/media/depacketizer.h"

namespace streaming {

class Mpeg4Depacketizer final : public Depacketizer {
public:
    static constexpr size_t kCodecHeaderCapacity = 256;

    // The description's "config" bytes; a longer header is refused (none is put in front).
    void SetConfig(std::span<const uint8_t> config);
    std::span<const uint8_t> Config() const { return {m_config.data(), m_configLength}; }

    void BeginFrame() override;
    void AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) override;
    void OnSequenceGap(uint16_t sequence) override;
    std::optional<uint32_t> FinishFrame(FrameWriter& frame) override;

private:
    // The kind of the first VOP header in data, none when data holds none.
    static std::optional<uint32_t> FindVop(std::span<const uint8_t> data);
    // Looks for the frame's VOP header in the next payload, also across the packet boundary.
    void LookForVop(std::span<const uint8_t> payload, FrameWriter& frame);
    void Write(std::span<const uint8_t> bytes, FrameWriter& frame);

    std::array<uint8_t, kCodecHeaderCapacity> m_config{};
    size_t m_configLength = 0;

    bool m_drop = false;
    bool m_started = false;
    bool m_overflow = false;
    bool m_gapInFrame = false;
    bool m_vopFound = false;
    uint32_t m_kind = 0;
    std::array<uint8_t, 4> m_tail{};  // the frame's last bytes so far
    size_t m_tailLength = 0;
};

}  // namespace streaming

#pragma once
// H.264 frames from RTP (RFC 6184): every NAL unit behind a 00 00 00 01 start code, STAP-A
// units split, FU-A/B fragments joined, parameter sets put in front of key frames. The sets
// follow the stream: one sent in band that differs from the stored one replaces it, and the
// frame it leads is a key frame.
#include <array>
#include <vector>

#include "streaming/media/depacketizer.h"

namespace streaming {

// The SPS a frame begins with behind its start code (as key frames do), without the start code;
// empty when the frame begins otherwise.
std::span<const uint8_t> LeadingSps(std::span<const uint8_t> frame);

class H264Depacketizer final : public Depacketizer {
public:
    static constexpr size_t kCodecHeaderCapacity = 256;

    // The description's parameter sets (SPS, PPS). Anything but exactly two, sets that are not
    // an SPS and a PPS, or a header that would not fit its store, leaves no sets and no header.
    void SetParameterSets(const std::vector<std::vector<uint8_t>>& sets);
    std::span<const uint8_t> CodecHeader() const { return {m_header.data(), m_headerLength}; }
    size_t ParameterSetCount() const { return m_setCount; }

    void BeginFrame() override;
    void AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) override;
    void OnSequenceGap(uint16_t sequence) override;
    std::optional<uint32_t> FinishFrame(FrameWriter& frame) override;

private:
    void AddNalUnit(std::span<const uint8_t> data, bool startsNalUnit, FrameWriter& frame);
    bool Examine(std::span<const uint8_t>& data);
    // An in-band SPS (index 0) or PPS (1) before the frame starts; false when it does not fit
    // the header and must go into the frame as it is.
    bool Learn(size_t index, std::span<const uint8_t> unit);
    void Start(std::span<const uint8_t> data, FrameWriter& frame);
    void Write(std::span<const uint8_t> bytes, FrameWriter& frame);
    void RebuildHeader();

    std::array<std::vector<uint8_t>, 2> m_sets;
    size_t m_setCount = 0;
    std::array<uint8_t, kCodecHeaderCapacity> m_header{};
    size_t m_headerLength = 0;

    bool m_drop = false;
    bool m_started = false;
    bool m_keyMark = false;
    bool m_overflow = false;
    // A gap came before the frame's first unit: its first units may be the ones lost.
    bool m_gapBeforeStart = false;
    uint32_t m_kind = 0;
    std::vector<uint8_t> m_pending;  // access-unit delimiter / SEI seen before the frame starts
};

}  // namespace streaming

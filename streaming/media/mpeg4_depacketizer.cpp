/*
 * Rebuilds MPEG-4 Visual frames from RTP payloads by appending each payload to the frame writer.
 * It finds the frame's first VOP start code, even when the code is split across two packets, and
 * takes the frame's kind from it. On an I-VOP it puts the stored configuration in front of the
 * frame. Calls run BeginFrame, then AddPacket for each packet, with OnSequenceGap on a gap, then
 * FinishFrame. m_drop outlives frames: a gap or overflow sets it, and only a clean I-VOP clears
 * it.
 */
#include "streaming/media/mpeg4_depacketizer.h"

#include "streaming/media/codec_table.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/notepad_trace.h"
#include "streaming/common/ascii_text.h"

namespace streaming {
namespace {

constexpr uint8_t kVopStartCode[4] = {0x00, 0x00, 0x01, 0xB6};

}  // namespace

void Mpeg4Depacketizer::SetConfig(std::span<const uint8_t> config) {
    m_configLength = 0;
    // An oversize header leaves the length at 0, so no configuration is put in front of any I-VOP.
    if (config.size() > kCodecHeaderCapacity) {
        return;  // never a truncated VOL header
    }
    if (!config.empty()) {
        std::memcpy(m_config.data(), config.data(), config.size());
    }
    m_configLength = config.size();
}

std::optional<uint32_t> Mpeg4Depacketizer::FindVop(std::span<const uint8_t> data) {
    const uint8_t* bytes = data.data();
    const size_t size = data.size();
    // A start code counts only with the byte after it: candidates stop 4 bytes before the end.
    for (size_t at = 0; at + 4 < size;) {
        // The search runs from at+2 up to size-3, so the byte after a matched code is always
        // within data. For example, with size 5 and at 0, only index 2 is searched.
        const void* one = std::memchr(bytes + at + 2, kVopStartCode[2], size - at - 4);
        if (one == nullptr) {
            return std::nullopt;
        }
        const size_t start = static_cast<size_t>(static_cast<const uint8_t*>(one) - bytes) - 2;
        if (std::memcmp(bytes + start, kVopStartCode, 4) == 0) {
            // vop_coding_type: I, P, B, S.
            switch (bytes[start + 4] >> 6) {
                case 0:
                    return kFrameKey;
                case 1:
                    return kFramePredicted;
                case 2:
                    return kFrameBidirectional;
                default:
                    return kFrameOther;
            }
        }
        // On a mismatch, the search resumes one byte past the rejected candidate.
        at = start + 1;
    }
    return std::nullopt;
}

void Mpeg4Depacketizer::BeginFrame() {
    m_started = false;
    m_overflow = false;
    m_gapInFrame = false;
    m_vopFound = false;
    m_kind = kFrameOther;
    m_tailLength = 0;
}

void Mpeg4Depacketizer::OnSequenceGap(uint16_t sequence) {
    platform::NotepadTrace("MPEG4 : Sequence Drop = %d\r\n", sequence);
    // This is set even between frames, so every frame after a gap is refused until a key frame
    // starts cleanly.
    m_drop = true;
    if (m_started) {
        m_gapInFrame = true;
    }
}

void Mpeg4Depacketizer::LookForVop(std::span<const uint8_t> payload, FrameWriter& frame) {
    std::optional<uint32_t> kind;
    // Up to 4 kept bytes are joined with up to 4 new ones to catch a start code that spans the
    // packet boundary. For example, a tail ending 00 00 followed by a payload starting 01 B6
    // matches.
    if (m_tailLength > 0) {
        std::array<uint8_t, 8> joined{};
        const size_t head = std::min<size_t>(4, payload.size());
        std::memcpy(joined.data(), m_tail.data(), m_tailLength);
        std::memcpy(joined.data() + m_tailLength, payload.data(), head);
        kind = FindVop({joined.data(), m_tailLength + head});
    }
    if (!kind) {
        kind = FindVop(payload);
    }
    if (!kind) {
        if (payload.size() >= m_tail.size()) {
            std::memcpy(m_tail.data(), payload.data() + payload.size() - m_tail.size(),
                        m_tail.size());
            m_tailLength = m_tail.size();
        } else {
            // A short payload is appended to the newest kept bytes. For example, with 4 kept and a
            // 1-byte payload, keep is 3, so the last 3 are shifted down and the new byte makes 4.
            const size_t keep = std::min(m_tailLength, m_tail.size() - payload.size());
            std::memmove(m_tail.data(), m_tail.data() + m_tailLength - keep, keep);
            std::memcpy(m_tail.data() + keep, payload.data(), payload.size());
            m_tailLength = keep + payload.size();
        }
        return;
    }
    m_vopFound = true;
    m_kind = *kind;
    // Only an I-VOP clears the drop and gets the configuration.
    if (m_kind != kFrameKey) {
        return;
    }
    // A gap or overflow inside this frame before its VOP header keeps the drop.
    if (!m_gapInFrame && !m_overflow) {
        m_drop = false;
    }
    // With nothing written yet, the configuration goes before this payload, which AddPacket writes
    // next. Otherwise it is inserted ahead of the earlier packets' bytes.
    if (frame.Length() == 0) {
        Write(Config(), frame);
    } else if (!m_overflow && !frame.Prepend(Config())) {
        platform::NotepadTrace("MPEG4 : Max Size = %d\r\n",
                               static_cast<int>(frame.LengthWith(m_configLength)));
        m_overflow = true;
        m_drop = true;
    }
}

void Mpeg4Depacketizer::AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) {
    std::span<const uint8_t> payload = packet.Payload();
    m_started = true;
    // The search stops at the first VOP header; later VOPs never change the kind.
    if (!m_vopFound) {
        LookForVop(payload, frame);
    }
    Write(payload, frame);
}

void Mpeg4Depacketizer::Write(std::span<const uint8_t> bytes, FrameWriter& frame) {
    // Once overflowed, nothing more is written for this frame.
    if (m_overflow) {
        return;
    }
    if (!frame.Append(bytes)) {
        platform::NotepadTrace("MPEG4 : Max Size = %d\r\n",
                               static_cast<int>(frame.LengthWith(bytes.size())));
        m_overflow = true;
        m_drop = true;
    }
}

std::optional<uint32_t> Mpeg4Depacketizer::FinishFrame(FrameWriter& frame) {
    // No frame is given when no packet came, the drop is set, or nothing was written.
    if (!m_started || m_drop || frame.Length() == 0) {
        return std::nullopt;
    }
    return m_kind;
}

namespace {

constexpr size_t kConfigCapacity = Mpeg4Depacketizer::kCodecHeaderCapacity;

// The MPEG-4 "config" text as bytes; none for odd lengths, bad digits or an oversize header.
std::vector<uint8_t> DecodeHexConfig(std::string_view text) {
    if (text.size() % 2 != 0 || text.size() / 2 > kConfigCapacity) {
        return {};
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]);
        int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace

std::unique_ptr<Depacketizer> MakeMpeg4Depacketizer(const SdpMedium& medium, const TagChoice&,
                                                    std::vector<uint8_t>& codecHeader) {
    // An empty "config" keeps the header passed in; a bad one empties it, so no configuration is
    // used.
    if (!medium.fmtp.config.empty()) {
        codecHeader = DecodeHexConfig(medium.fmtp.config);
    }
    auto mpeg4 = std::make_unique<Mpeg4Depacketizer>();
    mpeg4->SetConfig(codecHeader);
    return mpeg4;
}

}  // namespace streaming

#include "media/mpeg4_depacketizer.h"

#include <cstring>

#include "trace/notepad_trace.h"

namespace streaming {
namespace {

constexpr uint8_t kVopStartCode[4] = {0x00, 0x00, 0x01, 0xB6};

}  // namespace

void Mpeg4Depacketizer::SetConfig(std::span<const uint8_t> config) {
    m_configLength = 0;
    if (config.size() > kCodecHeaderCapacity) {
        return;  // never a truncated VOL header
    }
    if (!config.empty()) {
        std::memcpy(m_config.data(), config.data(), config.size());
    }
    m_configLength = config.size();
}

uint32_t Mpeg4Depacketizer::KindOfVop(std::span<const uint8_t> data) {
    const uint8_t* bytes = data.data();
    const size_t size = data.size();
    // A start code counts only with the byte after it: candidates stop 4 bytes before the end.
    for (size_t at = 0; at + 4 < size;) {
        const void* one = std::memchr(bytes + at + 2, kVopStartCode[2], size - at - 4);
        if (one == nullptr) {
            return 0;
        }
        const size_t start = static_cast<size_t>(static_cast<const uint8_t*>(one) - bytes) - 2;
        if (std::memcmp(bytes + start, kVopStartCode, 4) == 0) {
            switch (bytes[start + 4] >> 6) {
                case 0:
                    return 1;
                case 1:
                    return 2;
                case 2:
                    return 4;
                default:
                    return 0;  // S-VOP
            }
        }
        at = start + 1;
    }
    return 0;
}

void Mpeg4Depacketizer::BeginFrame() {
    m_started = false;
    m_overflow = false;
    m_kind = 0;
}

void Mpeg4Depacketizer::OnSequenceGap(uint16_t sequence) {
    platform::NotepadTrace("MPEG4 : Sequence Drop = %d\r\n", sequence);
    m_drop = true;
}

void Mpeg4Depacketizer::AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) {
    std::span<const uint8_t> payload = packet.Payload();
    if (!m_started) {
        m_started = true;
        m_kind = KindOfVop(payload);
        if (m_kind == 1) {
            m_drop = false;
            Write(Config(), frame);
        }
    }
    Write(payload, frame);
}

void Mpeg4Depacketizer::Write(std::span<const uint8_t> bytes, FrameWriter& frame) {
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

std::optional<uint32_t> Mpeg4Depacketizer::FinishFrame(const FrameWriter& frame) {
    if (!m_started || m_drop || frame.Length() == 0) {
        return std::nullopt;
    }
    return m_kind;
}

}  // namespace streaming

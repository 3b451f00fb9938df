#include "platform/audio/half_writer.h"

namespace platform::audio {

void HalfWriter::Start(const PlaybackBuffer& buffer, uint32_t chunk) {
    m_chunk = chunk;
    // Both halves hold what was just filled: the first to refill is the one after them.
    m_next = chunk == 0 ? 0 : buffer.PlayedBytes() / chunk + 2;
}

std::optional<uint32_t> HalfWriter::Next(PlaybackBuffer& buffer, uint8_t silence) {
    if (m_chunk == 0) {
        return std::nullopt;
    }
    const uint64_t played = buffer.PlayedBytes();
    const uint64_t playing = played / m_chunk;
    const auto into = static_cast<uint32_t>(played % m_chunk);
    // A half the device has reached but not yet taken from is still free.
    const uint64_t firstFree = into == 0 ? playing : playing + 1;
    if (m_next < firstFree) {
        if (into > 0) {
            // The device is inside a half that was never refilled: the rest of it would play
            // old audio again.
            buffer.Fill(static_cast<uint32_t>(playing % 2) * m_chunk + into, m_chunk - into,
                        silence);
        }
        m_next = firstFree;
    }
    // A half is free once what it held before has been taken whole.
    if (m_next > playing + 1) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(m_next % 2) * m_chunk;
}

}  // namespace platform::audio

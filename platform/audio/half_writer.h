#pragma once
// Which half of a two-half looping buffer a feeding thread may fill, from how far the device has
// played. Position notifications only wake the thread: one that wakes late, or to two
// notifications at once, would otherwise fill the half the device is playing (audio skipped,
// never heard) or the one it plays next out of turn, and leave a half it has passed unfilled, to
// be played again. A half that was passed unfilled is silenced from the cursor on instead.
#include <cstdint>
#include <optional>

#include "platform/audio/playback.h"

namespace platform::audio {

class HalfWriter {
public:
    // The buffer (2 * chunk bytes) has just been filled whole and started.
    void Start(const PlaybackBuffer& buffer, uint32_t chunk);
    // The offset of the half to fill now, or nullopt while the next half to fill is still being
    // played. Late, it first silences the rest of the half the device is in; a half the device
    // has reached without taking from it yet is filled itself.
    std::optional<uint32_t> Next(PlaybackBuffer& buffer, uint8_t silence);
    // The half Next gave was filled (or given up).
    void Filled() { ++m_next; }

private:
    uint32_t m_chunk = 0;
    // Halves counted since the buffer was made: the next one to fill.
    uint64_t m_next = 0;
};

}  // namespace platform::audio

#pragma once
// What the viewer reads of the 48-byte header in front of each frame: the medium word.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream_records.h"

namespace viewer {

inline constexpr size_t kFrameHeaderBytes = sizeof(MEDIA_FRAME_HEADER);
inline constexpr uint16_t kFrameMediumAudio = 1;
inline constexpr uint16_t kFrameMediumVideo = 2;

// The 16-bit word at offset 2 (the buffer has no alignment promise).
inline uint16_t FrameMedium(const uint8_t* frame) {
    uint16_t medium = 0;
    std::memcpy(&medium, frame + offsetof(MEDIA_FRAME_HEADER, medium), sizeof medium);
    return medium;
}

}  // namespace viewer

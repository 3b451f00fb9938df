#pragma once
// The records the video window hands the renderer: a decoded picture with the overlay texts to
// show over it, and a snapshot request.
#include <array>
#include <cstddef>
#include <cstdint>

#include "control/core/render_view_state.h"
#include "media/picture_desc.h"

namespace control {

struct FrameDrawRecord {
    uint32_t reserved = 0;
    const media::PictureDesc* picture = nullptr;
    std::array<uint32_t, 4> windowWords{};
    std::array<OverlayLine, 4> lines{};
};

struct GrabRequest {
    uint32_t reserved = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* buffer = nullptr;
    int32_t rowOrder = 0;  // negative: rows top-down; otherwise bottom-up as a DIB keeps them
    size_t capacity = 0;   // bytes at buffer; a snapshot that does not fit is refused
};

// The snapshot is a 24-bit DIB whose width is rounded up to width + width % 4, each row padded to
// four bytes: the 40-byte header, then the rows.
inline int GrabDibWidth(int width) {
    return width + width % 4;
}
inline size_t GrabDibStride(int width) {
    return (static_cast<size_t>(GrabDibWidth(width)) * 3 + 3) & ~size_t{3};
}
inline size_t GrabBufferBytes(int width, int height) {
    return 40 + GrabDibStride(width) * static_cast<size_t>(height);
}

}  // namespace control

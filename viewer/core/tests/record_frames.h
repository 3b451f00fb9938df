#pragma once
// Frames as the channel feeds the recorder: a 320x240 video frame and a mono audio block behind
// their headers (timestamps in milliseconds).
#include <cstddef>
#include <cstdint>

#include "platform/avi/avi_file.h"
#include "stream_records.h"

namespace viewer {

inline MEDIA_FRAME_HEADER VideoHeader(uint32_t fourcc, bool key, uint64_t time, size_t length) {
    MEDIA_FRAME_HEADER h{};
    h.kind = key ? 1 : 2;
    h.medium = 2;
    h.fourcc = fourcc;
    h.length = static_cast<uint32_t>(length);
    h.widthOrRate = 320;
    h.heightOrFormat = 240;
    h.timestamp = time;
    return h;
}

inline MEDIA_FRAME_HEADER AudioHeader(uint64_t time, size_t length,
                                      uint32_t fourcc = platform::MakeFourCC("PCMU"),
                                      uint16_t format = 16, uint16_t rate = 8000,
                                      uint16_t channels = 1) {
    MEDIA_FRAME_HEADER h{};
    h.kind = 1;
    h.medium = 1;
    h.fourcc = fourcc;
    h.length = static_cast<uint32_t>(length);
    h.heightOrFormat = format;
    h.widthOrRate = rate;
    h.channels = channels;
    h.timestamp = time;
    return h;
}

}  // namespace viewer

#pragma once
// The 48-byte header in front of every frame handed across a module boundary: twelve
// little-endian words. Mirrasol writes it for its host; the viewer control's channel writes its
// own variant (a wall time and a presentation time in the last four words).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream_records.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header's words are little-endian");

namespace streaming {

inline constexpr uint16_t kMediumAudio = 1;
inline constexpr uint16_t kMediumVideo = 2;

// Frame buffers are plain bytes with no alignment promise: copy the header in and out.
inline void StoreFrameHeader(void* at, const MEDIA_FRAME_HEADER& header) {
    std::memcpy(at, &header, sizeof header);
}
inline MEDIA_FRAME_HEADER LoadFrameHeader(const void* at) {
    MEDIA_FRAME_HEADER header;
    std::memcpy(&header, at, sizeof header);
    return header;
}

// Mirrasol's video header: kind 1/2, size from the SDP or the stream, RTP timestamp.
MEDIA_FRAME_HEADER MirrasolVideoHeader(uint32_t fourcc, bool keyFrame, uint32_t length,
                                       uint16_t width, uint16_t height, uint32_t keyFrameCount,
                                       uint32_t rtpTimestamp);
// Mirrasol's audio header: kind 1, format word, clock rate, channel count, RTP timestamp.
MEDIA_FRAME_HEADER MirrasolAudioHeader(uint32_t fourcc, uint32_t length, uint16_t format,
                                       uint16_t clockRate, uint32_t channels,
                                       uint32_t rtpTimestamp);

}  // namespace streaming

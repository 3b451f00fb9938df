#include "streaming/common/media_frame_header.h"

#include <algorithm>

namespace streaming {

MEDIA_FRAME_HEADER MirrasolVideoHeader(uint32_t fourcc, bool keyFrame, uint32_t length,
                                       uint16_t width, uint16_t height, uint32_t keyFrameCount,
                                       uint32_t rtpTimestamp) {
    MEDIA_FRAME_HEADER header{};
    header.kind = keyFrame ? 1 : 2;
    header.medium = kMediumVideo;
    header.fourcc = fourcc;
    header.length = length;
    header.heightOrFormat = height;
    header.widthOrRate = width;
    header.keyFrameCount = keyFrameCount;
    header.timestamp = rtpTimestamp;
    return header;
}

MEDIA_FRAME_HEADER MirrasolAudioHeader(uint32_t fourcc, uint32_t length, uint16_t format,
                                       uint16_t clockRate, uint32_t channels,
                                       uint32_t rtpTimestamp) {
    MEDIA_FRAME_HEADER header{};
    header.kind = 1;
    header.medium = kMediumAudio;
    header.fourcc = fourcc;
    header.length = length;
    header.heightOrFormat = format;
    header.widthOrRate = clockRate;
    header.channels = static_cast<uint16_t>(std::min<uint32_t>(channels, 0xFFFF));
    header.timestamp = rtpTimestamp;
    return header;
}

}  // namespace streaming

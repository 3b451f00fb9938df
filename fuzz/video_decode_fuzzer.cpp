// Camera frames through the video decoders: cut, corrupted or made up, no frame may make a
// decoder read or write outside its buffers, and every picture it reports must be readable in
// full at the size and strides it gives. Input: a selector byte (bits 0-1: "MPG4", "MJPG",
// "H264", "M4S2"; bit 2: every frame flagged key), then frames [length, 2 bytes big-endian][bytes].
#include <cstdint>
#include <cstdlib>

#include "control/core/codec_globals.h"
#include "control/core/codec_header.h"
#include "control/core/codec_video_dec.h"
#include "streaming/media/fourcc.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace streaming;

constexpr uint32_t kTags[4] = {kFourCCMpg4, kFourCCMjpg, kFourCCH264, kFourCCM4s2};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Reads every byte the picture claims, so a plane too small shows.
void Touch(const media::PictureDesc& picture) {
    const int width = picture.Width();
    const int height = picture.Height();
    Check(width > 0 && height > 0);
    Check(picture.YStride() >= width && picture.ChromaStride() >= (width + 1) / 2);
    unsigned sum = 0;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            sum += picture.Y()[static_cast<size_t>(row) * picture.YStride() + x];
        }
    }
    for (int row = 0; row < (height + 1) / 2; ++row) {
        for (int x = 0; x < (width + 1) / 2; ++x) {
            const size_t at = static_cast<size_t>(row) * picture.ChromaStride() + x;
            sum += picture.U()[at] + picture.V()[at];
        }
    }
    volatile unsigned sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        av_log_set_level(AV_LOG_QUIET);
        return control::CodecGlobalsInit();
    }();
    Check(ready);
    if (size == 0) {
        return 0;
    }
    const uint32_t fourcc = kTags[data[0] & 3];
    const bool allKey = data[0] & 4;

    control::codec_video_dec decoder(fourcc, 0);
    size_t headerLength = 0;
    Check(decoder.Init(0, 0, data + 1, size - 1, headerLength));
    Check(headerLength < size);

    size_t offset = 1;
    bool first = true;
    while (offset + 2 <= size) {
        const size_t declared = static_cast<size_t>(data[offset]) << 8 | data[offset + 1];
        offset += 2;
        const size_t length = std::min(declared, size - offset);
        media::PictureDesc picture;
        if (decoder.Decode(data + offset, length, picture, allKey || first) &&
            picture.FourCC() != 0) {
            Touch(picture);
        }
        if (first) {
            control::ProbeVideoSize(fourcc, data + offset, length);
        }
        first = false;
        offset += length;
    }
    Check(decoder.Close());
    return 0;
}

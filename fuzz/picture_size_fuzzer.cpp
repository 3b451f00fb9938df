// Feeds arbitrary bytes to the picture-size readers of the older library: the H.264 sequence
// parameter set, the MPEG-4 Visual configuration and the JPEG frame header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "streaming/mirrasol/picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    streaming::ParseH264Sps(bytes);
    streaming::ParseMpeg4Header(bytes);
    streaming::JpegPictureSize(bytes);
    return 0;
}

/*
 * Answers each codec-tag question from the registry entry for the tag: the tag it is accepted as,
 * its configuration length and its bit count. An unknown tag gives 0.
 */
#include "control/core/codec_header.h"

#include "media/codec_registry.h"

namespace control {

uint32_t SupportedCodecFourCC(uint32_t fourcc, const uint8_t* header, size_t headerLength) {
    const media::CodecEntry* codec = media::FindCodecEntry(fourcc);
    if (codec == nullptr || codec->acceptedAs == 0) {
        return 0;
    }
    // A null header skips the entry's check, so the tag is accepted on its name alone.
    if (header != nullptr && codec->headerCheck != nullptr &&
        !codec->headerCheck(header, headerLength)) {
        return 0;
    }
    return codec->acceptedAs;
}

size_t CodecHeaderLength(uint32_t fourcc, const uint8_t* bytes, size_t length) {
    const media::CodecEntry* codec = media::FindCodecEntry(fourcc);
    // The length is 0 when no bytes are given or the entry has no scanner.
    if (bytes == nullptr || codec == nullptr || codec->configLength == nullptr) {
        return 0;
    }
    return codec->configLength(bytes, length);
}

int CodecBitCount(uint32_t fourcc) {
    const media::CodecEntry* codec = media::FindCodecEntry(fourcc);
    return codec != nullptr ? codec->aviBitCount : 0;
}

}  // namespace control

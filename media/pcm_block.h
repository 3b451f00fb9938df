#pragma once
// The hand-over record of 16-bit PCM audio between the codecs, the pipeline and the sound side.
#include <cstdint>

namespace media {

struct PcmBlock {
    uint32_t channels = 1;
    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 16;
    // Little-endian 16-bit samples; a decoder points this at its own buffer.
    const uint8_t* samples = nullptr;
    uint32_t byteCount = 0;
    // The frame the samples were decoded from.
    const void* sourceFrame = nullptr;
};

}  // namespace media

#pragma once
// The decoded-audio hand-over record, as the audio decode thread fills it: mono 16-bit PCM in
// the decoder's own buffer, valid only during the call it is passed to.
#include <cstdint>

struct PcmBlock {
    uint32_t channels = 1;
    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 16;
    const uint8_t* samples = nullptr;
    uint32_t byteCount = 0;
    const void* frame = nullptr;  // the frame header the block was decoded from
};

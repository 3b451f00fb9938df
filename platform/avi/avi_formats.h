#pragma once
// The stream formats and fill the recorders write into AVI files: a picture's
// BITMAPINFOHEADER, a PCM WAVEFORMAT and runs of silence.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/avi/avi_file.h"

namespace platform {

// 40 bytes of BITMAPINFOHEADER, little-endian, with extra (codec configuration) behind them;
// sizeField is the biSize written.
std::vector<uint8_t> AviBitmapFormat(uint32_t sizeField, uint32_t width, uint32_t height,
                                     uint16_t bitCount, uint32_t compression, uint32_t imageBytes,
                                     std::span<const uint8_t> extra = {});

// 16 bytes of PCM WAVEFORMAT.
std::vector<uint8_t> AviPcmFormat(uint32_t rate, uint16_t channels, uint16_t bitsPerSample);

// Writes bytes of silence (whole blocks of blockAlign) to an audio stream from sample index
// nextSample on, which it advances; the bytes written, fewer when a write failed.
uint64_t WriteAviSilence(AviFile& avi, int stream, uint32_t& nextSample, uint64_t bytes,
                         uint32_t blockAlign);

}  // namespace platform

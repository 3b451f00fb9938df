/*
 * Builds the little-endian format blobs that AviFile::SetFormat takes for video and PCM audio
 * streams, and writes silence into a sized audio stream through AviFile::Write in pieces of whole
 * blocks.
 */
#include "platform/avi/avi_formats.h"

#include <algorithm>

namespace platform {
namespace {

void PutU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        b.push_back(static_cast<uint8_t>(v >> shift));
    }
}

}  // namespace

std::vector<uint8_t> AviBitmapFormat(uint32_t sizeField, uint32_t width, uint32_t height,
                                     uint16_t bitCount, uint32_t compression, uint32_t imageBytes,
                                     std::span<const uint8_t> extra) {
    std::vector<uint8_t> bitmap;
    PutU32(bitmap, sizeField);
    PutU32(bitmap, width);
    PutU32(bitmap, height);
    PutU16(bitmap, 1);  // planes
    PutU16(bitmap, bitCount);
    PutU32(bitmap, compression);
    PutU32(bitmap, imageBytes);
    // The seven fields above fill 24 bytes, and the remaining BITMAPINFOHEADER fields are zero.
    bitmap.resize(40, 0);
    bitmap.insert(bitmap.end(), extra.begin(), extra.end());
    return bitmap;
}

std::vector<uint8_t> AviPcmFormat(uint32_t rate, uint16_t channels, uint16_t bitsPerSample) {
    // Bytes per frame of all channels: 2 channels of 16 bits give 4, and rate × blockAlign is the
    // bytes per second, 8000 × 4 = 32000.
    const uint16_t blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
    std::vector<uint8_t> wave;
    PutU16(wave, 1);  // PCM
    PutU16(wave, channels);
    PutU32(wave, rate);
    PutU32(wave, rate * blockAlign);
    PutU16(wave, blockAlign);
    PutU16(wave, bitsPerSample);
    return wave;
}

uint64_t WriteAviSilence(AviFile& avi, int stream, uint32_t& nextSample, uint64_t bytes,
                         uint32_t blockAlign) {
    constexpr size_t kChunk = 32000;
    // Built once and shared by every call.
    static const std::vector<uint8_t> zeros(kChunk, 0);
    if (blockAlign == 0) {
        return 0;
    }
    // Whole blocks per chunk, so no write splits a sample.
    const size_t chunk = kChunk - kChunk % blockAlign;
    // With blockAlign 3 a piece holds 31998 bytes; a trailing partial block of bytes is dropped,
    // not written.
    bytes -= bytes % blockAlign;
    uint64_t written = 0;
    while (written < bytes) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - written, chunk));
        const auto samples = static_cast<uint32_t>(n / blockAlign);
        // A failed write stops the run, and nextSample then counts only the samples written.
        if (!avi.Write(stream, nextSample, samples, {zeros.data(), n}, kAviKeyFrame)) {
            break;
        }
        nextSample += samples;
        written += n;
    }
    return written;
}

}  // namespace platform

#pragma once
// The standard tables of baseline JPEG (ITU-T T.81 Annex K) that RTP/JPEG receivers put back
// into the headers a sender strips, and the quantisation tables a Q value stands for.
#include <array>
#include <cstdint>
#include <span>

namespace streaming {

// Quantisation tables in natural (row by row) order.
extern const std::array<uint8_t, 64> kJpegLuminanceQuant;
extern const std::array<uint8_t, 64> kJpegChrominanceQuant;
// The natural position of each coefficient in zig-zag order.
extern const std::array<uint8_t, 64> kJpegZigzag;

struct JpegHuffmanTable {
    std::array<uint8_t, 16> counts;  // codes of each length 1..16
    std::span<const uint8_t> values;
};

extern const JpegHuffmanTable kJpegLuminanceDc;
extern const JpegHuffmanTable kJpegLuminanceAc;
extern const JpegHuffmanTable kJpegChrominanceDc;
extern const JpegHuffmanTable kJpegChrominanceAc;

// The luminance then chrominance table (64 bytes each, zig-zag order) for an RTP/JPEG Q value
// below 128, scaled from the standard ones as RFC 2435 appendix A does.
std::array<uint8_t, 128> MakeQuantTables(int q);

}  // namespace streaming

#pragma once
// The process-wide pixel routines of the viewer's render path: line copies, YV12 to packed YUY2
// or BGRA, and the integer shrinks the renderer uses to draw a picture at a fraction of its size.
#include <cstddef>
#include <cstdint>

namespace viewer {

using LineCopyFn = size_t (*)(uint8_t* dst, const uint8_t* src, size_t bytes);
// u is Cb, v is Cr. True when the picture was converted.
using Yv12ConvertFn = bool (*)(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, int yStride, int uvStride, int width, int height,
                               bool flip);

struct PixelTable {
    LineCopyFn lineCopy = nullptr;
    Yv12ConvertFn yv12ToYuy2 = nullptr;
    Yv12ConvertFn yv12ToBgra = nullptr;
};

// Feature bits as xvidcore reports them.
inline constexpr uint32_t kCpuMmx = 1u << 0;
inline constexpr uint32_t kCpuMmxExt = 1u << 1;
inline constexpr uint32_t kCpuSse2 = 1u << 3;

// Fills the table on the first call that finds no feature word yet; later calls change nothing.
// Always 1.
int PixelInit(int useCpu);
const PixelTable& Pixels();
uint32_t PixelCpuFlags();

// The table's converters without flip. The destination holds height rows of width pixels; odd
// sizes never write past them.
bool ConvertToYuy2(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, int yStride, int uvStride, int width, int height);
bool ConvertToBgra(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, int yStride, int uvStride, int width, int height);

// Each h x v block of source pixels (pixel pairs for YUY2) becomes one whose bytes are the
// truncated averages of the block's bytes: (width / h) x (height / v) pixels. Without a source
// that area is filled with black (zero bytes, or Y 16 and U, V 128). Factors of 1 copy lines.
// 0 for a factor below 1, else 1. Any width works: the working sums follow the picture.
int ShrinkBgra(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
               int height, int hFactor, int vFactor);
int ShrinkYuy2(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
               int height, int hFactor, int vFactor);

}  // namespace viewer

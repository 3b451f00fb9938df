#pragma once
// YV12 pictures to packed YUY2 or BGRA through xvidcore's converter, for displays that cannot
// take planar surfaces.
#include <cstdint>
#include <vector>

#include "platform/video/surface.h"

namespace platform::video {

struct Yv12Planes {
    const uint8_t* y = nullptr;
    const uint8_t* v = nullptr;  // Cr
    const uint8_t* u = nullptr;  // Cb
    int yStride = 0;
    int chromaStride = 0;
    int width = 0;
    int height = 0;
};

class Yv12Converter {
public:
    // xvidcore converts whole 2x2 blocks only, so odd sizes come out one column and row larger:
    // the destination must hold PaddedHeight rows of PaddedWidth pixels.
    static int PaddedWidth(int width) { return width + (width & 1); }
    static int PaddedHeight(int height) { return height + (height & 1); }

    // out is kYUY2 or kBGRA. False for another format, a bad picture or a converter failure.
    bool Convert(const Yv12Planes& picture, PixelFormat out, uint8_t* dst, int dstPitch);

private:
    // xvidcore reads YV12 as one block (Y, then Cr, then Cb at half the Y stride); pictures laid
    // out otherwise are gathered here first.
    std::vector<uint8_t> m_staging;
    std::vector<uint8_t> m_aside;
};

}  // namespace platform::video

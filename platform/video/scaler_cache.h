#pragma once
// The libswscale contexts a surface keeps for scaled blits into it, re-made when the source
// format or either size changes.
#include <cstdint>
#include <memory>

#include "platform/video/surface.h"

struct SwsContext;

namespace platform::video {

struct Surface::ScalerCache {
    ~ScalerCache();
    SwsContext* context = nullptr;
    // YUV sources scale plane by plane into `planar` at the destination's size first, then
    // `toBgra` converts that unscaled: libswscale's scaled packed output costs about half as much
    // again as its planar scaling plus its vector YUV-to-RGB converter.
    SwsContext* toBgra = nullptr;
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, FreeDeleter> planar;
    int planarPitch = 0;
    PixelFormat srcFormat = PixelFormat::kBGRA;
    int srcWidth = 0;
    int srcHeight = 0;
    int dstWidth = 0;
    int dstHeight = 0;
};

}  // namespace platform::video

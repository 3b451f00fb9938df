#pragma once
// The libswscale context a surface keeps for scaled blits into it, re-made when the source
// format or either size changes.
#include "platform/video/surface.h"

struct SwsContext;

namespace platform::video {

struct Surface::ScalerCache {
    ~ScalerCache();
    SwsContext* context = nullptr;
    PixelFormat srcFormat = PixelFormat::kBGRA;
    int srcWidth = 0;
    int srcHeight = 0;
    int dstWidth = 0;
    int dstHeight = 0;
};

}  // namespace platform::video

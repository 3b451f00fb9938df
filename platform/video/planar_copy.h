#pragma once
// A decoded YV12 picture copied into a YV12 surface at its origin, so that a scaled blit takes the
// planes to the window's size first and converts there: what the renderers do with each picture
// instead of converting it whole at the decoder's size.
#include "platform/video/surface.h"
#include "platform/video/yv12_converter.h"

namespace platform::video {

// False when the surface is not YV12, is lost or cannot hold the picture, or the picture has no
// planes; odd sizes copy their last half-size chroma column and row.
bool CopyYv12(Surface& dst, const Yv12Planes& picture);

}  // namespace platform::video

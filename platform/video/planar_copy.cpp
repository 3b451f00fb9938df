#include "platform/video/planar_copy.h"

#include <cstring>

namespace platform::video {
namespace {

void CopyRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, size_t bytes,
              int rows) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * dstPitch,
                    src + static_cast<size_t>(y) * srcPitch, bytes);
    }
}

}  // namespace

bool CopyYv12(Surface& dst, const Yv12Planes& picture) {
    const int w = picture.width;
    const int h = picture.height;
    if (dst.Format() != PixelFormat::kYV12 || dst.IsLost() || w <= 0 || h <= 0 || w > dst.Width() ||
        h > dst.Height() || !picture.y || !picture.u || !picture.v) {
        return false;
    }
    const int p = dst.Pitch();
    const size_t cw = static_cast<size_t>(w + 1) / 2;
    const int ch = (h + 1) / 2;
    CopyRows(dst.Data(), p, picture.y, picture.yStride, static_cast<size_t>(w), h);
    CopyRows(dst.PlaneV(), p / 2, picture.v, picture.chromaStride, cw, ch);
    CopyRows(dst.PlaneU(), p / 2, picture.u, picture.chromaStride, cw, ch);
    return true;
}

}  // namespace platform::video

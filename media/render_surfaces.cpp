/*
 * Makes render surfaces and measures them against a picture; each function works only on its
 * arguments and keeps no state between calls.
 */
#include "media/render_surfaces.h"

#include <cstdint>

#include "platform/video/yv12_converter.h"

namespace media {

using platform::video::MemoryKind;
using platform::video::PixelFormat;
using platform::video::Surface;

std::unique_ptr<Surface> CreateRenderSurface(platform::video::VideoDevice& device,
                                             platform::video::SurfaceDesc desc,
                                             bool& useVideoMemory) {
    // The caller's desc is taken by value, so only this copy has its memory kind changed; a second
    // try is made only after a video-memory refusal.
    desc.memory = useVideoMemory ? MemoryKind::kVideo : MemoryKind::kSystem;
    auto surface = device.CreateSurface(desc);
    if (!surface && useVideoMemory) {
        useVideoMemory = false;
        desc.memory = MemoryKind::kSystem;
        surface = device.CreateSurface(desc);
    }
    return surface;
}

bool Yv12BlocksFit(const Surface& surface, int width, int height) {
    using platform::video::Yv12Converter;
    // YUY2 packs two bytes per pixel and BGRA four, so a padded width must fit in the pitch at
    // that rate.
    const int bpp = surface.Format() == PixelFormat::kBGRA ? 4 : 2;
    return Yv12Converter::PaddedHeight(height) <= surface.Height() &&
           Yv12Converter::PaddedWidth(width) * bpp <= surface.Pitch();
}

int OverlayFontIndex(const platform::video::Rect& area) {
    // Counted in 64 bits so that a large rectangle's area cannot overflow int; 640x480 gives
    // 307,200, index 1 (18 px), and 1920x1080 gives index 2.
    const int64_t pixels = static_cast<int64_t>(area.Width()) * area.Height();
    return pixels < 120000 ? 0 : pixels < 480000 ? 1 : 2;
}

}  // namespace media

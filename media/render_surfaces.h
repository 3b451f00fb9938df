#pragma once
// What both renderers do with the platform's surfaces alike: surfaces made in video memory until
// the first refusal and in system memory from then on, and the test of whether a YV12 picture can
// be converted straight into a packed surface; the overlay font's size by the area it is drawn on.
#include <array>
#include <memory>

#include "platform/video/surface.h"
#include "platform/video/video_device.h"

namespace media {

// Null when even system memory refuses. A refusal in video memory clears useVideoMemory for good,
// since a driver out of video memory stays so.
std::unique_ptr<platform::video::Surface> CreateRenderSurface(platform::video::VideoDevice& device,
                                                              platform::video::SurfaceDesc desc,
                                                              bool& useVideoMemory);

// The converter writes whole 2x2 blocks: true when those of a width x height picture stay inside
// the packed (YUY2 or BGRA) surface, so that it may convert there without a buffer between.
bool Yv12BlocksFit(const platform::video::Surface& surface, int width, int height);

// Overlay text heights in pixels, small to large.
inline constexpr std::array<int, 3> kOverlayFontHeights{12, 18, 24};

// Index into kOverlayFontHeights: the large font from 480,000 pixels of area, the middle one from
// 120,000.
int OverlayFontIndex(const platform::video::Rect& area);

}  // namespace media

#include "platform/video/surface.h"

#include <cstdlib>
#include <limits>

#include "platform/video/scaler_cache.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::video {

namespace {

// Rows start on 64-byte boundaries so the vector paths of the scalers run on every row.
constexpr int kRowAlign = 64;

int RowBytes(PixelFormat format, int width) {
    switch (format) {
        case PixelFormat::kYV12:
        case PixelFormat::kNV12:
            return width + (width & 1);  // the chroma rows hold ceil(width / 2) samples
        case PixelFormat::kYUY2:
            return (width + (width & 1)) * 2;
        case PixelFormat::kBGRA:
            return width * 4;
    }
    return 0;
}

}  // namespace

uint32_t FourCCOf(PixelFormat format) {
    switch (format) {
        case PixelFormat::kYV12:
            return kFourCCYV12;
        case PixelFormat::kYUY2:
            return kFourCCYUY2;
        case PixelFormat::kBGRA:
            return kFourCCBGRA;
        case PixelFormat::kNV12:
            return kFourCCNV12;
    }
    return 0;
}

std::optional<PixelFormat> FormatOf(uint32_t fourcc) {
    for (PixelFormat f :
         {PixelFormat::kYV12, PixelFormat::kYUY2, PixelFormat::kBGRA, PixelFormat::kNV12}) {
        if (FourCCOf(f) == fourcc) {
            return f;
        }
    }
    return std::nullopt;
}

Surface::ScalerCache::~ScalerCache() {
    sws_freeContext(context);
    sws_freeContext(toBgra);
}

void Surface::ScalerCache::FreeDeleter::operator()(uint8_t* p) const {
    std::free(p);
}

void Surface::FreeDeleter::operator()(uint8_t* p) const {
    std::free(p);
}

Surface::Surface(Key, const SurfaceDesc& desc, int pitch, size_t bytes)
    : m_desc(desc), m_pitch(pitch), m_bytes(bytes), m_scalers(std::make_shared<ScalerCache>()) {}

Surface::~Surface() = default;

std::unique_ptr<Surface> Surface::Make(const SurfaceDesc& desc) {
    // Beyond this a pitch or plane offset would not fit the int the blits compute with.
    constexpr int kMaxSide = 1 << 15;
    if (desc.width <= 0 || desc.height <= 0 || desc.width > kMaxSide || desc.height > kMaxSide) {
        return nullptr;
    }
    const int pitch = (RowBytes(desc.format, desc.width) + kRowAlign - 1) / kRowAlign * kRowAlign;
    size_t bytes = static_cast<size_t>(pitch) * desc.height;
    if (desc.format == PixelFormat::kYV12 || desc.format == PixelFormat::kNV12) {
        bytes += static_cast<size_t>(pitch) * ((desc.height + 1) / 2);
    }
    auto surface = std::make_unique<Surface>(Key{}, desc, pitch, bytes);
    surface->m_data.reset(static_cast<uint8_t*>(std::aligned_alloc(kRowAlign, bytes)));
    if (!surface->m_data) {
        return nullptr;
    }
    return surface;
}

}  // namespace platform::video

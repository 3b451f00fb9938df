/*
 * Implements the software video device. CreateSurface applies the injected driver faults before
 * handing the description to Surface::Make, and three blits act on the surfaces it makes. Each
 * blit rejects lost surfaces first and writes nothing when any of its checks fails. Blt copies
 * rows when formats and sizes match. Otherwise it needs a BGRA destination and scales with
 * libswscale contexts kept in the destination's ScalerCache, rebuilt only when the source format
 * or either size changes. YUV sources that change size first scale into a planar YUV420P picture
 * held in that cache, and a second context converts that picture to BGRA.
 */
#include "platform/video/video_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/video/scaler_cache.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::video {

namespace {

// Planes of the intermediate picture start on 64-byte boundaries, as surfaces' rows do.
constexpr int kPlaneAlign = 64;

// Rounds up to a multiple of 128, twice the plane alignment, so that half of it, the chroma pitch,
// stays a multiple of 64: 102 becomes 128 with a 64-byte chroma pitch, and 642 becomes 768 with
// 384. It also keeps the buffer size a multiple of the alignment, as std::aligned_alloc requires.
int AlignUp(int bytes) {
    return (bytes + 2 * kPlaneAlign - 1) / (2 * kPlaneAlign) * (2 * kPlaneAlign);
}

// YUV sources scale into a planar picture first (see ScalerCache).
bool ScalesViaPlanar(PixelFormat format) {
    // Only BGRA sources skip the planar step here; Blt also skips it whenever the size does not
    // change.
    return format != PixelFormat::kBGRA;
}

// Right and bottom are exclusive, so a rectangle may end exactly at the surface's width and
// height; an empty one is refused.
bool Inside(const Rect& r, const Surface& s) {
    return !r.Empty() && r.left >= 0 && r.top >= 0 && r.right <= s.Width() &&
           r.bottom <= s.Height();
}

// YV12 maps to YUV420P because SourcePlanes passes Cb before Cr. AV_PIX_FMT_NONE after the switch
// covers values outside the enum.
AVPixelFormat AvFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::kYV12:
            return AV_PIX_FMT_YUV420P;
        case PixelFormat::kYUY2:
            return AV_PIX_FMT_YUYV422;
        case PixelFormat::kBGRA:
            return AV_PIX_FMT_BGRA;
        case PixelFormat::kNV12:
            return AV_PIX_FMT_NV12;
    }
    return AV_PIX_FMT_NONE;
}

// Plane pointers of src at the rectangle's origin, in libswscale's plane order.
void SourcePlanes(Surface& src, const Rect& r, const uint8_t* planes[4], int strides[4]) {
    const int p = src.Pitch();
    uint8_t* base = src.Data();
    // Chroma is subsampled 2x2, so the origin halves: a rectangle at (8, 6) starts its chroma at
    // column 4, row 3.
    const size_t cx = static_cast<size_t>(r.left / 2);
    const size_t cy = static_cast<size_t>(r.top / 2);
    switch (src.Format()) {
        case PixelFormat::kYV12:
            planes[0] = base + static_cast<size_t>(r.top) * p + r.left;
            // libswscale's YUV420P order is Y, Cb, Cr, so PlaneU goes second; YV12 chroma rows are
            // half the luma pitch.
            planes[1] = src.PlaneU() + cy * (p / 2) + cx;  // Cb
            planes[2] = src.PlaneV() + cy * (p / 2) + cx;  // Cr
            strides[0] = p;
            strides[1] = strides[2] = p / 2;
            break;
        case PixelFormat::kNV12:
            planes[0] = base + static_cast<size_t>(r.top) * p + r.left;
            // NV12 keeps Cb and Cr interleaved in one full-pitch plane reached through PlaneV, so
            // each chroma column takes two bytes.
            planes[1] = src.PlaneV() + cy * p + cx * 2;
            strides[0] = strides[1] = p;
            break;
        case PixelFormat::kYUY2:
            planes[0] =
                base + static_cast<size_t>(r.top) * p + static_cast<size_t>(r.left & ~1) * 2;
            strides[0] = p;
            break;
        case PixelFormat::kBGRA:
            planes[0] = base + static_cast<size_t>(r.top) * p + static_cast<size_t>(r.left) * 4;
            strides[0] = p;
            break;
    }
}

void CopyRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, size_t rowBytes,
              int rows) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * dstPitch,
                    src + static_cast<size_t>(y) * srcPitch, rowBytes);
    }
}

// Callers have already checked both rectangles and equal sizes; this only adds the alignment that
// subsampled formats demand.
BlitResult CopySameFormat(Surface& dst, const Rect& d, Surface& src, const Rect& s) {
    const int w = s.Width();
    const int h = s.Height();
    const int dp = dst.Pitch();
    const int sp = src.Pitch();
    switch (src.Format()) {
        case PixelFormat::kBGRA:
            CopyRows(dst.Data() + static_cast<size_t>(d.top) * dp + d.left * 4, dp,
                     src.Data() + static_cast<size_t>(s.top) * sp + s.left * 4, sp,
                     static_cast<size_t>(w) * 4, h);
            return BlitResult::kOk;
        case PixelFormat::kYUY2:
            // Two YUY2 pixels share chroma, so both origins must be even; the row length rounds up
            // to whole pairs, so 5 pixels copy 12 bytes.
            if ((d.left | s.left) & 1) {
                return BlitResult::kInvalidRect;
            }
            CopyRows(dst.Data() + static_cast<size_t>(d.top) * dp + d.left * 2, dp,
                     src.Data() + static_cast<size_t>(s.top) * sp + s.left * 2, sp,
                     static_cast<size_t>(w + (w & 1)) * 2, h);
            return BlitResult::kOk;
        case PixelFormat::kYV12:
        case PixelFormat::kNV12: {
            // Planar formats need even origins on both axes so that the chroma origin, left/2 and
            // top/2, names whole samples.
            if ((d.left | d.top | s.left | s.top) & 1) {
                return BlitResult::kInvalidRect;
            }
            CopyRows(dst.Data() + static_cast<size_t>(d.top) * dp + d.left, dp,
                     src.Data() + static_cast<size_t>(s.top) * sp + s.left, sp,
                     static_cast<size_t>(w), h);
            // Odd heights round up: 27 luma rows have 14 chroma rows.
            const int rows = (h + 1) / 2;
            if (src.Format() == PixelFormat::kNV12) {
                // The interleaved plane has full pitch and one byte per luma column, rounded to
                // even for whole Cb/Cr pairs.
                CopyRows(dst.PlaneV() + static_cast<size_t>(d.top / 2) * dp + d.left, dp,
                         src.PlaneV() + static_cast<size_t>(s.top / 2) * sp + s.left, sp,
                         static_cast<size_t>(w + (w & 1)), rows);
                return BlitResult::kOk;
            }
            // YV12 chroma is half width at half pitch: 35 columns give 18 chroma bytes.
            const size_t cw = static_cast<size_t>(w + 1) / 2;
            CopyRows(dst.PlaneV() + static_cast<size_t>(d.top / 2) * (dp / 2) + d.left / 2, dp / 2,
                     src.PlaneV() + static_cast<size_t>(s.top / 2) * (sp / 2) + s.left / 2, sp / 2,
                     cw, rows);
            CopyRows(dst.PlaneU() + static_cast<size_t>(d.top / 2) * (dp / 2) + d.left / 2, dp / 2,
                     src.PlaneU() + static_cast<size_t>(s.top / 2) * (sp / 2) + s.left / 2, sp / 2,
                     cw, rows);
            return BlitResult::kOk;
        }
    }
    // Reached only for a format the switch does not list.
    return BlitResult::kUnsupported;
}

}  // namespace

// Checks run in order: failCreate or a refused format, then video memory, then the pixel cap; only
// then does Surface::Make see the description.
std::unique_ptr<Surface> VideoDevice::CreateSurface(const SurfaceDesc& desc) {
    if (m_faults.failCreate || m_faults.refusedFormats[static_cast<size_t>(desc.format)]) {
        return nullptr;
    }
    if (desc.memory == MemoryKind::kVideo && m_faults.noVideoMemory) {
        return nullptr;
    }
    // A cap of 0 means no limit. The product is taken in 64 bits so that 50000x50000 does not
    // overflow int.
    if (m_faults.maxSurfacePixels > 0 &&
        static_cast<int64_t>(desc.width) * desc.height > m_faults.maxSurfacePixels) {
        return nullptr;
    }
    return Surface::Make(desc);
}

// Copies without conversion when format and size match, whatever the destination format. A
// non-BGRA destination of another size or format gets kUnsupported.
BlitResult VideoDevice::Blt(Surface& dst, const Rect& dstRect, Surface& src, const Rect& srcRect) {
    if (dst.IsLost() || src.IsLost()) {
        return BlitResult::kSurfaceLost;
    }
    if (!Inside(dstRect, dst) || !Inside(srcRect, src)) {
        return BlitResult::kInvalidRect;
    }
    const bool sameSize =
        dstRect.Width() == srcRect.Width() && dstRect.Height() == srcRect.Height();
    if (src.Format() == dst.Format() && sameSize) {
        return CopySameFormat(dst, dstRect, src, srcRect);
    }
    if (dst.Format() != PixelFormat::kBGRA) {
        return BlitResult::kUnsupported;
    }
    // The cache belongs to the destination surface and is keyed on the source format and both
    // sizes. viaPlanar follows from those same values, so a matching key also means a matching
    // route.
    Surface::ScalerCache& cache = dst.Scalers();
    const int sw = srcRect.Width();
    const int sh = srcRect.Height();
    const int dw = dstRect.Width();
    const int dh = dstRect.Height();
    const bool viaPlanar = !sameSize && ScalesViaPlanar(src.Format());
    if (!cache.context || cache.srcFormat != src.Format() || cache.srcWidth != sw ||
        cache.srcHeight != sh || cache.dstWidth != dw || cache.dstHeight != dh) {
        // Both contexts and the planar buffer are dropped before rebuilding, so a context never
        // pairs with a buffer of another size; sws_freeContext ignores null.
        sws_freeContext(cache.context);
        sws_freeContext(cache.toBgra);
        cache.context = nullptr;
        cache.toBgra = nullptr;
        cache.planar.reset();
        cache.srcFormat = src.Format();
        cache.srcWidth = sw;
        cache.srcHeight = sh;
        cache.dstWidth = dw;
        cache.dstHeight = dh;
        if (viaPlanar) {
            // The planar pitch is the width made even, then aligned: 101 becomes 102, then 128.
            // That gives a 64-byte chroma pitch and 128*(77+39) = 14848 bytes for a 77-row
            // picture.
            cache.planarPitch = AlignUp(dw + (dw & 1));
            const size_t bytes = static_cast<size_t>(cache.planarPitch) * (dh + (dh + 1) / 2);
            cache.planar.reset(static_cast<uint8_t*>(std::aligned_alloc(kPlaneAlign, bytes)));
            cache.context =
                sws_getContext(sw, sh, AvFormat(src.Format()), dw, dh, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
            cache.toBgra = sws_getContext(dw, dh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_BGRA,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr);
            // A missing buffer or second context clears the first context too. The call then
            // reports kUnsupported, and the next call rebuilds because the key check finds no
            // context.
            if (!cache.planar || !cache.toBgra) {
                sws_freeContext(cache.context);
                cache.context = nullptr;
            }
        } else {
            cache.context = sws_getContext(sw, sh, AvFormat(src.Format()), dw, dh, AV_PIX_FMT_BGRA,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr);
        }
        if (!cache.context) {
            return BlitResult::kUnsupported;
        }
    }
    // SourcePlanes fills only the planes the source format has; the rest stay null with zero
    // stride.
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    SourcePlanes(src, srcRect, planes, strides);
    // The destination is BGRA here, so its origin moves 4 bytes per pixel.
    uint8_t* dstPlanes[4] = {dst.Data() + static_cast<size_t>(dstRect.top) * dst.Pitch() +
                                 static_cast<size_t>(dstRect.left) * 4,
                             nullptr, nullptr, nullptr};
    int dstStrides[4] = {dst.Pitch(), 0, 0, 0};
    if (!viaPlanar) {
        // The whole source rectangle goes through as one slice starting at row 0.
        sws_scale(cache.context, planes, strides, 0, sh, dstPlanes, dstStrides);
        return BlitResult::kOk;
    }
    const int pp = cache.planarPitch;
    uint8_t* y = cache.planar.get();
    // The planar picture is Y (dh rows at pitch pp), then Cb and Cr of (dh+1)/2 rows each at pp/2.
    // For dh 77 and pp 128, Cb starts at byte 9856 and Cr at 12352.
    uint8_t* u = y + static_cast<size_t>(pp) * dh;
    uint8_t* v = u + static_cast<size_t>(pp / 2) * ((dh + 1) / 2);
    uint8_t* mid[4] = {y, u, v, nullptr};
    int midStrides[4] = {pp, pp / 2, pp / 2, 0};
    // The first pass does all the scaling; the second converts the dw x dh planar picture to BGRA
    // without changing its size.
    sws_scale(cache.context, planes, strides, 0, sh, mid, midStrides);
    const uint8_t* midIn[4] = {y, u, v, nullptr};
    sws_scale(cache.toBgra, midIn, midStrides, 0, dh, dstPlanes, dstStrides);
    return BlitResult::kOk;
}

// Checks loss, then format, then rectangle. It stores the whole 32-bit value, so the destination
// pixel's top byte becomes the colour's top byte.
BlitResult VideoDevice::ColorFill(Surface& dst, const Rect& rect, uint32_t colour) {
    if (dst.IsLost()) {
        return BlitResult::kSurfaceLost;
    }
    if (dst.Format() != PixelFormat::kBGRA) {
        return BlitResult::kUnsupported;
    }
    if (!Inside(rect, dst)) {
        return BlitResult::kInvalidRect;
    }
    for (int y = rect.top; y < rect.bottom; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dst.Data() + static_cast<size_t>(y) * dst.Pitch());
        std::fill(row + rect.left, row + rect.right, colour);
    }
    return BlitResult::kOk;
}

// The destination rectangle takes srcRect's size at (x, y), so both rectangles are checked before
// any pixel moves.
BlitResult VideoDevice::BltFastKeyed(Surface& dst, int x, int y, Surface& src,
                                     const Rect& srcRect) {
    if (dst.IsLost() || src.IsLost()) {
        return BlitResult::kSurfaceLost;
    }
    if (dst.Format() != PixelFormat::kBGRA || src.Format() != PixelFormat::kBGRA) {
        return BlitResult::kUnsupported;
    }
    const Rect dstRect{x, y, x + srcRect.Width(), y + srcRect.Height()};
    if (!Inside(srcRect, src) || !Inside(dstRect, dst)) {
        return BlitResult::kInvalidRect;
    }
    const std::optional<uint32_t> key = src.ColorKey();
    // Without a key this is a plain BGRA copy.
    if (!key) {
        return CopySameFormat(dst, dstRect, src, srcRect);
    }
    // Only the colour bits decide a match; a drawn pixel is copied whole, alpha byte included.
    const uint32_t rgbKey = *key & 0x00FFFFFFu;
    const int w = srcRect.Width();
    for (int row = 0; row < srcRect.Height(); ++row) {
        const auto* s = reinterpret_cast<const uint32_t*>(
                            src.Data() + static_cast<size_t>(srcRect.top + row) * src.Pitch()) +
                        srcRect.left;
        auto* d =
            reinterpret_cast<uint32_t*>(dst.Data() + static_cast<size_t>(y + row) * dst.Pitch()) +
            x;
        for (int i = 0; i < w; ++i) {
            if ((s[i] & 0x00FFFFFFu) != rgbKey) {
                d[i] = s[i];
            }
        }
    }
    return BlitResult::kOk;
}

}  // namespace platform::video

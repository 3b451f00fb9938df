#include "platform/video/yv12_converter.h"

#include <xvid.h>

#include <cstring>

namespace platform::video {

namespace {

constexpr int kMinXvidWidth = 16;

bool InitXvid() {
    static const bool ok = [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        return xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
    }();
    return ok;
}

// Copies rows of `width` bytes and repeats the last column and row into the padding.
void GatherPlane(uint8_t* dst, int dstStride, int dstRows, const uint8_t* src, int srcStride,
                 int width, int rows) {
    for (int y = 0; y < dstRows; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y < rows ? y : rows - 1) * srcStride;
        uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
        std::memcpy(d, s, static_cast<size_t>(width));
        if (dstStride > width) {
            std::memset(d + width, s[width - 1], static_cast<size_t>(dstStride - width));
        }
    }
}

}  // namespace

bool Yv12Converter::Convert(const Yv12Planes& p, PixelFormat out, uint8_t* dst, int dstPitch) {
    if (out != PixelFormat::kYUY2 && out != PixelFormat::kBGRA) {
        return false;
    }
    const int cw = (p.width + 1) / 2;
    const int ch = (p.height + 1) / 2;
    if (!p.y || !p.u || !p.v || p.width <= 0 || p.height <= 0 || p.yStride < p.width ||
        p.chromaStride < cw || !dst || !InitXvid()) {
        return false;
    }
    const int bpp = out == PixelFormat::kBGRA ? 4 : 2;
    const int h = PaddedHeight(p.height);
    if (dstPitch < PaddedWidth(p.width) * bpp) {
        return false;
    }
    // xvidcore's vector path reads and writes whole 16-pixel runs on narrower pictures; those
    // are converted at that width aside and copied out.
    const bool narrow = p.width < kMinXvidWidth;
    const int w = narrow ? kMinXvidWidth : PaddedWidth(p.width);
    const uint8_t* block = p.y;
    int stride = p.yStride;
    const size_t ySize = static_cast<size_t>(p.yStride) * p.height;
    const size_t cSize = static_cast<size_t>(p.yStride / 2) * ch;
    const bool inOneBlock = w == p.width && h == p.height && (p.yStride & 1) == 0 &&
                            p.chromaStride == p.yStride / 2 && p.v == p.y + ySize &&
                            p.u == p.v + cSize;
    if (!inOneBlock) {
        stride = w;
        m_staging.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2));
        uint8_t* y = m_staging.data();
        uint8_t* v = y + static_cast<size_t>(w) * h;
        uint8_t* u = v + static_cast<size_t>(w / 2) * (h / 2);
        GatherPlane(y, w, h, p.y, p.yStride, p.width, p.height);
        GatherPlane(v, w / 2, h / 2, p.v, p.chromaStride, cw, ch);
        GatherPlane(u, w / 2, h / 2, p.u, p.chromaStride, cw, ch);
        block = m_staging.data();
    }
    xvid_gbl_convert_t convert{};
    convert.version = XVID_VERSION;
    convert.input.csp = XVID_CSP_YV12;
    convert.input.plane[0] = const_cast<uint8_t*>(block);
    convert.input.stride[0] = stride;
    convert.output.csp = out == PixelFormat::kBGRA ? XVID_CSP_BGRA : XVID_CSP_YUY2;
    const int asidePitch = w * bpp;
    // On widths that are not whole 16-pixel runs xvidcore's vector path reads out of bounds
    // (and crashes) unless the rows are exactly as long as the picture: such pictures are
    // converted aside at that pitch and copied out.
    const bool aside = narrow || (w % kMinXvidWidth != 0 && dstPitch != asidePitch);
    if (aside) {
        m_aside.resize(static_cast<size_t>(asidePitch) * h);
    }
    convert.output.plane[0] = aside ? m_aside.data() : dst;
    convert.output.stride[0] = aside ? asidePitch : dstPitch;
    convert.width = w;
    convert.height = h;
    if (xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr) < 0) {
        return false;
    }
    if (aside) {
        for (int y = 0; y < h; ++y) {
            std::memcpy(dst + static_cast<size_t>(y) * dstPitch,
                        m_aside.data() + static_cast<size_t>(y) * asidePitch,
                        static_cast<size_t>(PaddedWidth(p.width)) * bpp);
        }
    }
    return true;
}

}  // namespace platform::video

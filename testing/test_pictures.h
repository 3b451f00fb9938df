#pragma once
// Synthetic YV12 pictures in separate planes (as a decoder hands them) and libswscale as the
// independent oracle for what they look like in BGRA.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::video::testing {

struct TestPicture {
    int width = 0;
    int height = 0;
    int yStride = 0;
    int chromaStride = 0;
    std::vector<uint8_t> y, u, v;  // u = Cb, v = Cr
};

// Smooth gradients with a few hard-edged blocks, so a wrong plane, stride or offset shows.
inline TestPicture MakePicture(int width, int height, int padding = 16) {
    TestPicture p;
    p.width = width;
    p.height = height;
    p.yStride = width + padding;
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    p.chromaStride = cw + padding / 2;
    p.y.assign(static_cast<size_t>(p.yStride) * height, 0);
    p.u.assign(static_cast<size_t>(p.chromaStride) * ch, 0);
    p.v.assign(static_cast<size_t>(p.chromaStride) * ch, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int value = 30 + 180 * x / width;
            if ((x * 8 / width + y * 6 / height) % 3 == 0) {
                value = 235 - value / 2;
            }
            p.y[static_cast<size_t>(y) * p.yStride + x] = static_cast<uint8_t>(value);
        }
    }
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            p.u[static_cast<size_t>(y) * p.chromaStride + x] =
                static_cast<uint8_t>(64 + 128 * y / ch);
            p.v[static_cast<size_t>(y) * p.chromaStride + x] =
                static_cast<uint8_t>(200 - 120 * x / cw);
        }
    }
    return p;
}

// The whole picture, or its part src (x, y, w, h), scaled to dw x dh BGRA rows of dw * 4 bytes.
inline std::vector<uint8_t> SwscaleToBgra(const TestPicture& p, int dw, int dh, int sx = 0,
                                          int sy = 0, int sw = 0, int sh = 0) {
    if (sw == 0) {
        sw = p.width;
        sh = p.height;
    }
    SwsContext* ctx = sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_BGRA,
                                     SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    const uint8_t* planes[4] = {p.y.data() + static_cast<size_t>(sy) * p.yStride + sx,
                                p.u.data() + static_cast<size_t>(sy / 2) * p.chromaStride + sx / 2,
                                p.v.data() + static_cast<size_t>(sy / 2) * p.chromaStride + sx / 2,
                                nullptr};
    const int strides[4] = {p.yStride, p.chromaStride, p.chromaStride, 0};
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {dw * 4, 0, 0, 0};
    sws_scale(ctx, planes, strides, 0, sh, dst, dstStrides);
    sws_freeContext(ctx);
    return out;
}

// Mean absolute difference over the B, G and R bytes of two w x h pictures.
inline double MeanError(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(int(a[static_cast<size_t>(y) * aPitch + x * 4 + c]) -
                                int(b[static_cast<size_t>(y) * bPitch + x * 4 + c]));
            }
        }
    }
    return sum / (3.0 * w * h);
}

}  // namespace platform::video::testing

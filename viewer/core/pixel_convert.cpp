#include "viewer/core/pixel_convert.h"

#include <xvid.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/video/yv12_converter.h"

namespace viewer {

namespace {

using platform::video::PixelFormat;
using platform::video::Yv12Converter;

// The vector copies of older machines are what memcpy already picks for this one.
size_t PlainCopy(uint8_t* dst, const uint8_t* src, size_t bytes) {
    std::memcpy(dst, src, bytes);
    return bytes;
}

bool ConvertYv12(PixelFormat format, uint8_t* dst, int dstStride, const uint8_t* y,
                 const uint8_t* u, const uint8_t* v, int yStride, int uvStride, int width,
                 int height, bool flip) {
    if (!dst || width <= 0 || height <= 0) {
        return false;
    }
    const int bpp = format == PixelFormat::kBGRA ? 4 : 2;
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    if (dstStride < static_cast<int>(rowBytes)) {
        return false;
    }
    // Each thread keeps its own staging, so decode threads never share one.
    thread_local Yv12Converter converter;
    thread_local std::vector<uint8_t> aside;
    const platform::video::Yv12Planes planes{y, v, u, yStride, uvStride, width, height};
    // xvidcore writes whole 2x2 blocks: odd sizes and flips go through a padded picture aside
    // so that nothing lands past the caller's rows.
    const bool direct = !flip && (width & 1) == 0 && (height & 1) == 0;
    if (direct) {
        return converter.Convert(planes, format, dst, dstStride);
    }
    const int asidePitch = Yv12Converter::PaddedWidth(width) * bpp;
    aside.resize(static_cast<size_t>(asidePitch) * Yv12Converter::PaddedHeight(height));
    if (!converter.Convert(planes, format, aside.data(), asidePitch)) {
        return false;
    }
    for (int row = 0; row < height; ++row) {
        const int from = flip ? height - 1 - row : row;
        std::memcpy(dst + static_cast<size_t>(row) * dstStride,
                    aside.data() + static_cast<size_t>(from) * asidePitch, rowBytes);
    }
    return true;
}

bool Yv12ToYuy2(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                int yStride, int uvStride, int width, int height, bool flip) {
    return ConvertYv12(PixelFormat::kYUY2, dst, dstStride, y, u, v, yStride, uvStride, width,
                       height, flip);
}

bool Yv12ToBgra(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                int yStride, int uvStride, int width, int height, bool flip) {
    return ConvertYv12(PixelFormat::kBGRA, dst, dstStride, y, u, v, yStride, uvStride, width,
                       height, flip);
}

const PixelTable kTable{PlainCopy, Yv12ToYuy2, Yv12ToBgra};

std::mutex g_initMutex;
std::atomic<uint32_t> g_cpuFlags{0};

uint32_t DetectCpuFlags() {
    xvid_gbl_info_t info{};
    info.version = XVID_VERSION;
    if (xvid_global(nullptr, XVID_GBL_INFO, &info, nullptr) < 0) {
        return 0;
    }
    return info.cpu_flags & (kCpuMmx | kCpuMmxExt | kCpuSse2);
}

// Sums each byte position of h x v blocks of 4-byte groups.
void ShrinkGroups(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int groups,
                  int height, int h, int v) {
    const int outGroups = groups / h;
    const int outRows = height / v;
    const uint32_t divisor = static_cast<uint32_t>(h) * static_cast<uint32_t>(v);
    thread_local std::vector<uint32_t> sums;
    sums.resize(static_cast<size_t>(outGroups) * 4);
    for (int row = 0; row < outRows; ++row) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int line = 0; line < v; ++line) {
            const uint8_t* s = src + static_cast<size_t>(row * v + line) * srcStride;
            for (int g = 0; g < outGroups; ++g) {
                uint32_t* sum = &sums[static_cast<size_t>(g) * 4];
                for (int k = 0; k < h; ++k) {
                    const uint8_t* p = s + static_cast<size_t>(g * h + k) * 4;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    sum[3] += p[3];
                }
            }
        }
        uint8_t* d = dst + static_cast<size_t>(row) * dstStride;
        for (size_t i = 0; i < sums.size(); ++i) {
            d[i] = static_cast<uint8_t>(sums[i] / divisor);
        }
    }
}

int Shrink(bool yuy2, uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
           int height, int h, int v) {
    if (h <= 0 || v <= 0) {
        return 0;
    }
    if (!dst || width <= 0 || height <= 0) {
        return 1;
    }
    const int groups = yuy2 ? width / 2 : width;
    const int outGroups = groups / h;
    const int outRows = height / v;
    if (!src) {
        static constexpr uint8_t kBlackYuy2[4] = {16, 128, 16, 128};
        for (int row = 0; row < outRows; ++row) {
            uint8_t* d = dst + static_cast<size_t>(row) * dstStride;
            if (!yuy2) {
                std::memset(d, 0, static_cast<size_t>(outGroups) * 4);
                continue;
            }
            for (int g = 0; g < outGroups; ++g) {
                std::memcpy(d + static_cast<size_t>(g) * 4, kBlackYuy2, 4);
            }
        }
        return 1;
    }
    if (h == 1 && v == 1) {
        const size_t bytes = static_cast<size_t>(width) * (yuy2 ? 2 : 4);
        for (int row = 0; row < height; ++row) {
            Pixels().lineCopy(dst + static_cast<size_t>(row) * dstStride,
                              src + static_cast<size_t>(row) * srcStride, bytes);
        }
        return 1;
    }
    ShrinkGroups(dst, dstStride, src, srcStride, groups, height, h, v);
    return 1;
}

}  // namespace

int PixelInit(int useCpu) {
    std::lock_guard lock(g_initMutex);
    if (g_cpuFlags.load() != 0) {
        return 1;
    }
    // A machine without features keeps a zero word, so this runs again with the same result.
    // The table itself does not depend on the flags: memcpy and xvidcore choose for themselves.
    g_cpuFlags.store(useCpu ? DetectCpuFlags() : 0);
    return 1;
}

const PixelTable& Pixels() {
    return kTable;
}

uint32_t PixelCpuFlags() {
    return g_cpuFlags.load();
}

bool ConvertToYuy2(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, int yStride, int uvStride, int width, int height) {
    return Pixels().yv12ToYuy2(dst, dstStride, y, u, v, yStride, uvStride, width, height, false);
}

bool ConvertToBgra(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, int yStride, int uvStride, int width, int height) {
    return Pixels().yv12ToBgra(dst, dstStride, y, u, v, yStride, uvStride, width, height, false);
}

int ShrinkBgra(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
               int height, int hFactor, int vFactor) {
    return Shrink(false, dst, dstStride, src, srcStride, width, height, hFactor, vFactor);
}

int ShrinkYuy2(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
               int height, int hFactor, int vFactor) {
    return Shrink(true, dst, dstStride, src, srcStride, width, height, hFactor, vFactor);
}

}  // namespace viewer

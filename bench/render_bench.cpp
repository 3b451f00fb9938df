// Presenting one 1080p YV12 picture into a 1280 x 720 window (copy into the video surface, scale
// and convert onto the back surface, key the overlay over it, hand the surface to the window)
// beside libswscale doing the same conversion and scale alone, in one call and in the two the
// renderer's blit makes (a planar scale, then the unscaled conversion). Figures are CPU time of
// the process; core_share_1080p30 is what one 1080p30 stream's presentation costs of one core.
#include "bench/render_host.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace bench;

void BM_RendererPresent(benchmark::State& state) {
    ControlPresent(state);
}

void BM_SwscaleAlone(benchmark::State& state) {
    const Picture picture;
    std::vector<uint8_t> out(1280 * 720 * 4);
    SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, 1280, 720,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* planes[4] = {picture.y.data(), picture.u.data(), picture.v.data(), nullptr};
    const int strides[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {1280 * 4, 0, 0, 0};
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        sws_scale(ctx, planes, strides, 0, kHeight, dst, dstStrides);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, ProcessCpuSeconds() - start);
    sws_freeContext(ctx);
}

void BM_SwscaleTwoSteps(benchmark::State& state) {
    const Picture picture;
    std::vector<uint8_t> mid(1280 * 720 * 3 / 2);
    std::vector<uint8_t> out(1280 * 720 * 4);
    SwsContext* scale = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, 1280, 720,
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    SwsContext* convert = sws_getContext(1280, 720, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_BGRA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* planes[4] = {picture.y.data(), picture.u.data(), picture.v.data(), nullptr};
    const int strides[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    uint8_t* midPlanes[4] = {mid.data(), mid.data() + 1280 * 720, mid.data() + 1280 * 720 * 5 / 4,
                             nullptr};
    const uint8_t* midIn[4] = {midPlanes[0], midPlanes[1], midPlanes[2], nullptr};
    const int midStrides[4] = {1280, 640, 640, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {1280 * 4, 0, 0, 0};
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        sws_scale(scale, planes, strides, 0, kHeight, midPlanes, midStrides);
        sws_scale(convert, midIn, midStrides, 0, 720, dst, dstStrides);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, ProcessCpuSeconds() - start);
    sws_freeContext(convert);
    sws_freeContext(scale);
}

BENCHMARK(BM_RendererPresent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleTwoSteps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunRenderBenchmarks(argc, argv);
}

// Presenting one 1080p YV12 picture into a 1280 x 720 window (copy into the video surface, scale
// and convert onto the back surface, key the overlay over it, hand the surface to the window)
// beside libswscale doing the same conversion and scale alone, in one call and in the two the
// renderer's blit makes (a planar scale, then the unscaled conversion). Figures are CPU time of
// the process; core_share_1080p30 is what one 1080p30 stream's presentation costs of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QGuiApplication>

#include "control/ui/dd_renderer.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Picture {
    Picture() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4) {
        for (int row = 0; row < kHeight; ++row) {
            for (int x = 0; x < kWidth; ++x) {
                y[static_cast<size_t>(row) * kWidth + x] = static_cast<uint8_t>((x + row) & 0xFF);
            }
        }
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 7);
            v[i] = static_cast<uint8_t>(i * 3);
        }
    }
    std::vector<uint8_t> y, u, v;
};

void Report(benchmark::State& state, double cpuSeconds) {
    const double perFrame = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
    state.counters["core_share_1080p30"] = perFrame * 30;
}

void BM_RendererPresent(benchmark::State& state) {
    const Picture picture;
    platform::video::MemoryPresenter window({1280, 720}, {1920, 1080});
    control::ui::CDDrawRenderer renderer(std::make_unique<platform::video::VideoDevice>());
    if (renderer.Init(&window)) {
        state.SkipWithError("renderer did not start");
        return;
    }
    control::PictureDesc desc;
    desc.SetFourCC(platform::video::kFourCCYV12);
    desc.SetSize(kWidth, kHeight);
    desc.SetPlanes(picture.y.data(), picture.v.data(), picture.u.data(), kWidth, kWidth / 2);
    control::FrameDrawRecord record;
    record.picture = &desc;
    const std::u16string_view events = u"EVENT : Rec Mot";
    std::copy(events.begin(), events.end(), record.lines[2].begin());
    const std::u16string_view figures = u"1920X1080,30fps,4000Kbps";
    std::copy(figures.begin(), figures.end(), record.lines[3].begin());
    renderer.DrawFrame(record);  // the overlay is drawn once, then reused
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        renderer.DrawFrame(record);
    }
    Report(state, ProcessCpuSeconds() - start);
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
    // Fonts for the overlay need a GUI application; no window is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

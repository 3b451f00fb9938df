#pragma once
// What the render benchmarks share: a 1080p YV12 picture, CPU time of the process per frame, the
// control's renderer presenting that picture, and a main that gives the overlay's fonts a GUI
// application without showing a window. Header-only, like bench_host.h.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "control/ui/dd_renderer.h"

namespace bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

inline double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// YV12 planes with a diagonal luma ramp and chroma that changes from byte to byte.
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

inline void Report(benchmark::State& state, double cpuSeconds) {
    const double perFrame = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
    state.counters["core_share_1080p30"] = perFrame * 30;
}

// The control's renderer presenting the picture into a 1280 x 720 window, two overlay lines set.
inline void ControlPresent(benchmark::State& state) {
    const Picture picture;
    platform::video::MemoryPresenter window({1280, 720}, {1920, 1080});
    control::ui::CDDrawRenderer renderer(std::make_unique<platform::video::VideoDevice>());
    if (renderer.Init(&window)) {
        state.SkipWithError("renderer did not start");
        return;
    }
    media::PictureDesc desc;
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

inline int RunRenderBenchmarks(int argc, char** argv) {
    // Fonts for the overlay need a GUI application; no window is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

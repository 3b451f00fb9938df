// The desktop viewer's draw of one 1080p picture into a 1280 x 720 display (YV12 converted to
// the picture format, copied into the video surface, scaled onto the back surface, overlay drawn,
// handed to the window), in YUY2 and BGRA, beside the control's renderer presenting the same
// picture. Figures are CPU time of the process; core_share_1080p30 is what one 1080p30 stream's
// drawing costs of one core. The decode half is measured by decode_bench.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QGuiApplication>

#include "control/ui/dd_renderer.h"
#include "viewer/app/dx_renderer.h"
#include "viewer/core/pixel_convert.h"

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

// state.range(0): 0 YUY2, 1 BGRA.
void BM_ViewerDraw(benchmark::State& state) {
    const bool bgra = state.range(0) == 1;
    const uint32_t fourcc = bgra ? platform::video::kFourCCBGRA : platform::video::kFourCCYUY2;
    const Picture picture;
    platform::video::MemoryPresenter window({1280, 720}, {1920, 1080});
    viewer::CDxRenderer renderer;
    if (renderer.InitSurface(&window, {0, 0, 2048, 1536}, {0, 0, 1280, 720}, fourcc)) {
        state.SkipWithError("renderer did not start");
        return;
    }
    renderer.SetTextLine(2, "EVENT : CrMe");
    renderer.SetTextLine(3, " 1920X1080, 30fps, 4000kbps");
    renderer.SetSpeakerIcon(true);
    const int bpp = bgra ? 4 : 2;
    std::vector<uint8_t> packed(static_cast<size_t>(kWidth) * kHeight * bpp);
    auto convert = bgra ? viewer::ConvertToBgra : viewer::ConvertToYuy2;
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        convert(packed.data(), kWidth * bpp, picture.y.data(), picture.u.data(), picture.v.data(),
                kWidth, kWidth / 2, kWidth, kHeight);
        renderer.DrawFrame({fourcc, kWidth, kHeight, packed.data()});
    }
    Report(state, ProcessCpuSeconds() - start);
}

void BM_ControlPresent(benchmark::State& state) {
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
    renderer.DrawFrame(record);
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        renderer.DrawFrame(record);
    }
    Report(state, ProcessCpuSeconds() - start);
}

BENCHMARK(BM_ViewerDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlPresent)->Unit(benchmark::kMillisecond);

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

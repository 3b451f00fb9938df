// The desktop viewer's draw of one 1080p picture into a 1280 x 720 display, in YUY2 and BGRA
// mode: the decoder's YV12 planes copied into the video surface, scaled plane by plane to the
// display's size and converted there onto the back surface, overlay drawn, handed to the window.
// Beside it the route pictures took before (converted whole to the picture format, copied, then
// scaled) and the control's renderer presenting the same picture. Figures are CPU time of the
// process; core_share_1080p30 is what one 1080p30 stream's drawing costs of one core. The decode
// half is measured by decode_bench.
#include "bench/render_host.h"
#include "viewer/app/dx_renderer.h"
#include "viewer/core/pixel_convert.h"

namespace {

using namespace bench;

struct ViewerRig {
    platform::video::MemoryPresenter window{{1280, 720}, {1920, 1080}};
    viewer::CDxRenderer renderer;
    bool Start(uint32_t fourcc) {
        if (renderer.InitSurface(&window, {0, 0, 2048, 1536}, {0, 0, 1280, 720}, fourcc)) {
            return false;
        }
        renderer.SetTextLine(2, "EVENT : CrMe");
        renderer.SetTextLine(3, " 1920X1080, 30fps, 4000kbps");
        renderer.SetSpeakerIcon(true);
        return true;
    }
};

// state.range(0): 0 YUY2, 1 BGRA.
void BM_ViewerDraw(benchmark::State& state) {
    const uint32_t fourcc =
        state.range(0) == 1 ? platform::video::kFourCCBGRA : platform::video::kFourCCYUY2;
    const Picture picture;
    ViewerRig rig;
    if (!rig.Start(fourcc)) {
        state.SkipWithError("renderer did not start");
        return;
    }
    const viewer::RendererPicture planes{platform::video::kFourCCYV12,
                                         kWidth,
                                         kHeight,
                                         picture.y.data(),
                                         picture.u.data(),
                                         picture.v.data(),
                                         kWidth,
                                         kWidth / 2};
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        rig.renderer.DrawFrame(planes);
    }
    Report(state, ProcessCpuSeconds() - start);
}

// The route before: YV12 converted whole to the picture format, then drawn packed.
void BM_ViewerDrawConvertedWhole(benchmark::State& state) {
    const bool bgra = state.range(0) == 1;
    const uint32_t fourcc = bgra ? platform::video::kFourCCBGRA : platform::video::kFourCCYUY2;
    const Picture picture;
    ViewerRig rig;
    if (!rig.Start(fourcc)) {
        state.SkipWithError("renderer did not start");
        return;
    }
    const int bpp = bgra ? 4 : 2;
    std::vector<uint8_t> packed(static_cast<size_t>(kWidth) * kHeight * bpp);
    auto convert = bgra ? viewer::ConvertToBgra : viewer::ConvertToYuy2;
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        convert(packed.data(), kWidth * bpp, picture.y.data(), picture.u.data(), picture.v.data(),
                kWidth, kWidth / 2, kWidth, kHeight);
        rig.renderer.DrawFrame({fourcc, kWidth, kHeight, packed.data()});
    }
    Report(state, ProcessCpuSeconds() - start);
}

void BM_ControlPresent(benchmark::State& state) {
    ControlPresent(state);
}

BENCHMARK(BM_ViewerDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerDrawConvertedWhole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlPresent)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunRenderBenchmarks(argc, argv);
}

// The renderer on software surfaces and a window in memory: start-up failures, the video
// surface's growth, the picture and overlay pixels on the back surface, and snapshots.
#include "viewer/app/dx_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "viewer/core/pixel_convert.h"

namespace viewer {
namespace {

using platform::video::DeviceFaults;
using platform::video::kFourCCBGRA;
using platform::video::kFourCCYUY2;
using platform::video::kFourCCYV12;
using platform::video::MemoryPresenter;
using platform::video::Rect;
using platform::video::VideoDevice;

constexpr Rect kArea{0, 0, 2048, 1536};

std::vector<uint8_t> Solid(int width, int height, uint32_t bgra) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<uint8_t>(bgra);
        pixels[i + 1] = static_cast<uint8_t>(bgra >> 8);
        pixels[i + 2] = static_cast<uint8_t>(bgra >> 16);
        pixels[i + 3] = 0xFF;
    }
    return pixels;
}

std::vector<uint8_t> SolidYuy2(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 2);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = y;
        pixels[i + 1] = u;
        pixels[i + 2] = y;
        pixels[i + 3] = v;
    }
    return pixels;
}

QRgb Rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

bool Near(QRgb got, QRgb want, int tolerance = 24) {
    return std::abs(qRed(got) - qRed(want)) <= tolerance &&
           std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(got) - qBlue(want)) <= tolerance;
}

struct Started {
    MemoryPresenter window{{640, 480}};
    CDxRenderer renderer;
    explicit Started(uint32_t fourcc = kFourCCBGRA, Rect display = {0, 0, 640, 480}) {
        EXPECT_EQ(renderer.InitSurface(&window, kArea, display, fourcc), nullptr);
    }
    void Draw(const std::vector<uint8_t>& pixels, int width, int height,
              uint32_t fourcc = kFourCCBGRA) {
        renderer.DrawFrame({fourcc, width, height, pixels.data()});
    }
};

TEST(DxRendererTest, StartUpFailuresNameTheirStep) {
    const struct {
        const char* name;
        DeviceFaults faults;
        bool window;
        const char* error;
    } cases[] = {
        {"no device", {.failCreate = true}, true, "No video output: the display cannot be opened"},
        {"no window", {}, false, "No video output: there is no window to draw in"},
        {"16-bit desktop",
         {.displayBitsPerPixel = 16},
         true,
         "No video output: the picture surfaces cannot be made on this display"},
        {"no video format",
         {.refusedFormats = {false, true, false, false}},
         true,
         "No video output: the picture surfaces cannot be made on this display"},
        {"no video memory", {.noVideoMemory = true}, true, nullptr},
    };
    for (const auto& c : cases) {
        MemoryPresenter window({640, 480});
        CDxRenderer renderer(std::make_unique<VideoDevice>(c.faults));
        const char* error = renderer.InitSurface(c.window ? &window : nullptr, kArea,
                                                 {0, 0, 640, 480}, kFourCCYUY2);
        EXPECT_STREQ(error, c.error) << c.name;
    }
}

TEST(DxRendererTest, PicturesFillTheDisplayWithTheFrameOnTop) {
    for (const uint32_t fourcc : {kFourCCBGRA, kFourCCYUY2}) {
        Started s(fourcc, {0, 0, 320, 240});
        // Red in either format; the picture is twice the display's size.
        const auto pixels =
            fourcc == kFourCCBGRA ? Solid(640, 480, 0xFF0000) : SolidYuy2(640, 480, 81, 90, 240);
        s.Draw(pixels, 640, 480, fourcc);
        const QImage back = s.renderer.BackImage();
        ASSERT_EQ(back.size(), QSize(320, 240));
        EXPECT_TRUE(Near(Rgb(back, 160, 120), qRgb(255, 0, 0))) << std::hex << back.pixel(160, 120);
        EXPECT_EQ(Rgb(back, 0, 0), 0xFFFFFFu);  // top-left edge light at the client's origin
        EXPECT_EQ(Rgb(back, 319, 239), 0u);
        EXPECT_EQ(Rgb(back, 319, 100), 0u);
        EXPECT_EQ(s.window.Shown(), (platform::video::Size{320, 240}));
        EXPECT_EQ(s.renderer.Source(), kImageVideo);
    }
}

TEST(DxRendererTest, AnOffsetDarkensTheFrameAndOtherFormatsAreIgnored) {
    Started s;
    s.renderer.SetOffset(10, 30);
    s.Draw(Solid(64, 48, 0x00FF00), 64, 48);
    EXPECT_EQ(Rgb(s.renderer.BackImage(), 0, 0), 0u);
    const int shown = s.window.Presentations();
    s.Draw(SolidYuy2(64, 48, 81, 90, 240), 64, 48, kFourCCYUY2);
    EXPECT_EQ(s.window.Presentations(), shown);
    EXPECT_TRUE(Near(Rgb(s.renderer.BackImage(), 320, 240), qRgb(0, 255, 0)));
}

TEST(DxRendererTest, LargePicturesGrowTheVideoSurface) {
    Started s;
    s.Draw(Solid(2560, 1440, 0x0000FF), 2560, 1440);
    EXPECT_EQ(s.renderer.VideoSurfaceSize(), (SurfaceSize{2560, 1536}));
    EXPECT_TRUE(Near(Rgb(s.renderer.BackImage(), 320, 240), qRgb(0, 0, 255)));
    EXPECT_EQ(s.renderer.GetSnapshotSize(), (SurfaceSize{2560, 1440}));
}

TEST(DxRendererTest, AFailedGrowthDropsThePictureUntilOneFits) {
    MemoryPresenter window({640, 480});
    DeviceFaults faults;
    faults.maxSurfacePixels = 2048 * 1536;
    CDxRenderer renderer(std::make_unique<VideoDevice>(faults));
    ASSERT_EQ(renderer.InitSurface(&window, kArea, {0, 0, 640, 480}, kFourCCBGRA), nullptr);
    const auto big = Solid(2560, 1440, 0x0000FF);
    renderer.DrawFrame({kFourCCBGRA, 2560, 1440, big.data()});
    EXPECT_EQ(renderer.VideoSurfaceSize(), (SurfaceSize{0, 0}));
    EXPECT_EQ(window.Presentations(), 0);
    const auto small = Solid(320, 240, 0x00FF00);
    renderer.DrawFrame({kFourCCBGRA, 320, 240, small.data()});
    EXPECT_EQ(renderer.VideoSurfaceSize(), (SurfaceSize{320, 240}));
    EXPECT_TRUE(Near(Rgb(renderer.BackImage(), 320, 240), qRgb(0, 255, 0)));
}

TEST(DxRendererTest, DisplayRectanglesAreClippedToTheArea) {
    Started s;
    s.renderer.SetDisplayRect({0, 0, 3000, 2000});
    EXPECT_EQ(s.renderer.ClipRect(), (Rect{0, 0, 2048, 1536}));
    s.Draw(Solid(704, 480, 0xFFFFFF), 704, 480);
    EXPECT_EQ(s.renderer.BackImage().size(), QSize(2048, 1536));
    EXPECT_EQ(s.window.Shown(), (platform::video::Size{2048, 1536}));
}

// Icons and text over a mid-grey picture: each icon's centre stops being grey where the layout
// puts it, and nowhere else along the bottom row of icons.
TEST(DxRendererTest, OverlayLayout) {
    Started s;
    const auto grey = Solid(640, 480, 0x808080);
    s.renderer.SetTextLine(0, "WWWW");
    s.renderer.SetTextLine(2, "EVENT : CeMr");
    s.renderer.SetSpeakerIcon(true);
    s.renderer.SetMicIcon(true);
    s.Draw(grey, 640, 480);
    const QImage back = s.renderer.BackImage();
    const int iconY = 480 - 2 - kOverlayIconSize + kOverlayIconSize / 2;
    auto iconAt = [&](int slot) {
        return Rgb(back, 2 + slot * kOverlayIconSize + kOverlayIconSize / 2, iconY);
    };
    EXPECT_FALSE(Near(iconAt(0), qRgb(128, 128, 128)));    // speaker
    EXPECT_FALSE(Near(iconAt(1), qRgb(128, 128, 128)));    // microphone
    EXPECT_TRUE(Near(iconAt(2), qRgb(240, 170, 20), 60));  // rec, event form
    EXPECT_TRUE(Near(iconAt(3), qRgb(220, 30, 30), 60));   // mot, recording form
    EXPECT_TRUE(Near(iconAt(4), qRgb(128, 128, 128), 2));  // nothing after them
    int white = 0, black = 0;
    for (int y = 1; y < 30; ++y) {
        for (int x = 1; x < 100; ++x) {
            white += Rgb(back, x, y) == 0xFFFFFFu;
            black += Rgb(back, x, y) == 0u;
        }
    }
    EXPECT_GT(white, 30);
    EXPECT_GT(black, 10);  // the shadow
    // The microphone alone sits where the speaker would.
    s.renderer.SetSpeakerIcon(false);
    s.renderer.SetTextLine(2, "plain");
    s.renderer.Redraw();
    const QImage after = s.renderer.BackImage();
    EXPECT_FALSE(Near(Rgb(after, 2 + 16, iconY), qRgb(128, 128, 128)));
    EXPECT_TRUE(Near(Rgb(after, 2 + 32 + 16, iconY), qRgb(128, 128, 128), 2));
}

TEST(DxRendererTest, ImagesAreBlackAndVideoClearsTheSurface) {
    Started s;
    s.Draw(Solid(640, 480, 0xFFFFFF), 640, 480);
    s.renderer.ShowImage(0);
    EXPECT_EQ(Rgb(s.renderer.BackImage(), 320, 240), 0u);
    EXPECT_EQ(s.renderer.Source(), 0);
    s.renderer.ShowImage(kImageVideo);
    EXPECT_EQ(s.renderer.Source(), kImageVideo);
    EXPECT_TRUE(Near(Rgb(s.renderer.BackImage(), 320, 240), 0u, 2));
}

// A YV12 picture with smooth luma and chroma, as a decoder hands it on (strides wider than the
// picture).
struct Planes {
    int width, height, yStride, chromaStride;
    std::vector<uint8_t> y, u, v;
    Planes(int w, int h)
        : width(w),
          height(h),
          yStride(w + 16),
          chromaStride((w + 1) / 2 + 8),
          y(static_cast<size_t>(yStride) * h),
          u(static_cast<size_t>(chromaStride) * ((h + 1) / 2)),
          v(u.size()) {
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) {
                y[static_cast<size_t>(r) * yStride + x] =
                    static_cast<uint8_t>(40 + (x + r) * 160 / (w + h));
            }
        }
        for (int r = 0; r < (h + 1) / 2; ++r) {
            for (int x = 0; x < (w + 1) / 2; ++x) {
                u[static_cast<size_t>(r) * chromaStride + x] =
                    static_cast<uint8_t>(90 + x * 80 / w);
                v[static_cast<size_t>(r) * chromaStride + x] =
                    static_cast<uint8_t>(170 - r * 80 / h);
            }
        }
    }
    RendererPicture Picture() const {
        return {kFourCCYV12, width, height, y.data(), u.data(), v.data(), yStride, chromaStride};
    }
    // The route pictures took before: converted whole to BGRA at the decoder's size.
    std::vector<uint8_t> Bgra() const {
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
        EXPECT_TRUE(ConvertToBgra(out.data(), width * 4, y.data(), u.data(), v.data(), yStride,
                                  chromaStride, width, height));
        return out;
    }
};

// The largest difference of any colour channel inside the frame lines.
int LargestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int r = 1; r + 1 < a.height(); ++r) {
        for (int x = 1; x + 1 < a.width(); ++x) {
            const QRgb p = a.pixel(x, r);
            const QRgb q = b.pixel(x, r);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return most;
}

// A YV12 picture is scaled plane by plane to the window's size and converted there, in either
// surface format, and on a display without planar surfaces converted whole: each way it shows
// what the picture converted whole and then scaled shows, at odd sizes, scaled up or down, and
// with a display the area clips.
TEST(DxRendererTest, PlanarPicturesLookAsPicturesConvertedWhole) {
    struct Case {
        const char* name;
        int width, height;
        Rect display;
    };
    const Case cases[] = {
        {"1080p scaled down", 1920, 1080, {0, 0, 640, 360}},
        {"odd size scaled up", 333, 187, {0, 0, 640, 480}},
        {"same size", 320, 240, {0, 0, 320, 240}},
        {"odd same size", 161, 121, {0, 0, 161, 121}},
        {"display clipped to the area", 640, 480, {0, 0, 2100, 1600}},
    };
    for (const Case& c : cases) {
        const Planes planes(c.width, c.height);
        Started reference(kFourCCBGRA, c.display);
        const auto bgra = planes.Bgra();
        reference.Draw(bgra, c.width, c.height);
        const QImage want = reference.renderer.BackImage();
        ASSERT_FALSE(want.isNull()) << c.name;
        for (const uint32_t fourcc : {kFourCCBGRA, kFourCCYUY2}) {
            for (const bool planarRefused : {false, true}) {
                DeviceFaults faults;
                faults.refusedFormats[static_cast<size_t>(platform::video::PixelFormat::kYV12)] =
                    planarRefused;
                MemoryPresenter window({640, 480});
                CDxRenderer renderer(std::make_unique<VideoDevice>(faults));
                ASSERT_EQ(renderer.InitSurface(&window, kArea, c.display, fourcc), nullptr);
                renderer.DrawFrame(planes.Picture());
                const QImage got = renderer.BackImage();
                ASSERT_EQ(got.size(), want.size()) << c.name;
                EXPECT_LE(LargestDifference(got, want), 12)
                    << c.name << (fourcc == kFourCCBGRA ? " BGRA" : " YUY2")
                    << (planarRefused ? " converted whole" : " planar");
                EXPECT_EQ(renderer.GetSnapshotSize(), (SurfaceSize{c.width, c.height}));
                renderer.ShowImage(0);
                renderer.ShowImage(kImageVideo);
                EXPECT_TRUE(
                    Near(Rgb(renderer.BackImage(), got.width() / 2, got.height() / 2), 0u, 2))
                    << c.name << ": the cleared video surface is black";
            }
        }
    }
}

TEST(DxRendererTest, PlanarPicturesWithoutChromaPlanesAreIgnored) {
    Started s;
    const Planes planes(64, 48);
    RendererPicture picture = planes.Picture();
    picture.v = nullptr;
    s.renderer.DrawFrame(picture);
    EXPECT_EQ(s.window.Presentations(), 0);
}

TEST(DxRendererTest, SnapshotsHoldThePictureWithItsOverlayAtThePictureSize) {
    Started s(kFourCCBGRA, {0, 0, 352, 240});
    EXPECT_EQ(s.renderer.GetSnapshotSize(), (SurfaceSize{2048, 1536}));
    s.renderer.SetSpeakerIcon(true);
    s.Draw(Solid(704, 480, 0x3060C0), 704, 480);
    const std::optional<RendererSnapshot> shot = s.renderer.CopySnapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 704);
    EXPECT_EQ(shot->height, 480);
    ASSERT_EQ(shot->bgra.size(), 704u * 480 * 4);
    auto at = [&](int x, int y) {
        const uint8_t* p = &shot->bgra[(static_cast<size_t>(y) * 704 + x) * 4];
        return qRgb(p[2], p[1], p[0]);
    };
    EXPECT_TRUE(Near(at(352, 200), qRgb(0x30, 0x60, 0xC0)));
    // The speaker icon, twice its size after the scale back up.
    EXPECT_FALSE(Near(at(2 * (2 + 16), 2 * (240 - 2 - 16)), qRgb(0x30, 0x60, 0xC0)));
}

// Pictures from one thread, texts and redraws from another: the sanitizers see one lock.
TEST(DxRendererTest, CallsFromSeveralThreads) {
    Started s;
    const auto pixels = Solid(320, 240, 0x204060);
    std::thread decode([&] {
        for (int i = 0; i < 200; ++i) {
            s.Draw(pixels, 320, 240);
        }
    });
    std::thread texts([&] {
        for (int i = 0; i < 200; ++i) {
            s.renderer.SetTextLine(i % 4, "line " + std::to_string(i));
            s.renderer.Redraw();
        }
    });
    for (int i = 0; i < 50; ++i) {
        s.renderer.SetDisplayRect({0, 0, 320 + i, 240 + i});
        (void)s.renderer.CopySnapshot();
    }
    decode.join();
    texts.join();
    EXPECT_EQ(s.renderer.GetSnapshotSize(), (SurfaceSize{320, 240}));
}

}  // namespace
}  // namespace viewer

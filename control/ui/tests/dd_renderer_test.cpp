// The renderer on software surfaces with an in-memory window: pictures against libswscale's own
// conversion, the keyed overlay, zoom, growth, faults of the display and snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "control/ui/dd_renderer.h"
#include "testing/test_pictures.h"

namespace control::ui {
namespace {

using platform::video::MemoryPresenter;
using platform::video::PixelFormat;
using platform::video::Size;
using platform::video::Surface;
using platform::video::VideoDevice;
using platform::video::testing::MakePicture;
using platform::video::testing::MeanError;
using platform::video::testing::SwscaleToBgra;
using platform::video::testing::TestPicture;

// YV12 stores V before U, so the v plane goes in the second slot; both chroma planes share one
// stride.
media::PictureDesc DescOf(const TestPicture& p) {
    media::PictureDesc d;
    d.SetFourCC(platform::video::kFourCCYV12);
    d.SetSize(p.width, p.height);
    d.SetPlanes(p.y.data(), p.v.data(), p.u.data(), p.yStride, p.chromaStride);
    return d;
}

// Elements after the text stay zero from the value-initialised line.
OverlayLine Line(std::u16string_view text) {
    OverlayLine line{};
    std::copy(text.begin(), text.end(), line.begin());
    return line;
}

class RendererTest : public ::testing::Test {
protected:
    // Each refused format makes the device fall back to the next. Init returns null on success and
    // an error text otherwise.
    void Start(Size client, std::initializer_list<PixelFormat> refused = {}) {
        m_window = std::make_unique<MemoryPresenter>(client);
        auto device = std::make_unique<VideoDevice>();
        for (PixelFormat f : refused) {
            device->Refuse(f);
        }
        m_renderer = std::make_unique<CDDrawRenderer>(std::move(device));
        ASSERT_EQ(m_renderer->Init(m_window.get()), nullptr);
    }
    // Any record field not set here keeps its default.
    void Draw(const TestPicture& p, std::array<OverlayLine, 4> lines = {}) {
        const media::PictureDesc desc = DescOf(p);
        FrameDrawRecord record;
        record.picture = &desc;
        record.lines = lines;
        m_renderer->DrawFrame(record);
    }
    // First checks the presented size, then the mean per-byte error of two tightly packed BGRA
    // images of that size.
    double ErrorAgainst(const std::vector<uint8_t>& expected, Size size) {
        EXPECT_EQ(m_window->Shown(), size);
        const auto shown = m_window->Pixels();
        return MeanError(shown.data(), size.width * 4, expected.data(), size.width * 4, size.width,
                         size.height);
    }
    std::unique_ptr<MemoryPresenter> m_window;
    std::unique_ptr<CDDrawRenderer> m_renderer;
};

// Refusing more formats steps the video surface from YV12 to YUY2 to BGRA. Each format is checked
// at four window sizes, including odd and non-4:3 ones.
TEST_F(RendererTest, PicturesLookLikeSwscalesAtEveryWindowSizeAndSurfaceFormat) {
    const struct {
        std::initializer_list<PixelFormat> refused;
        uint32_t fourcc;
    } displays[] = {
        {{}, platform::video::kFourCCYV12},
        {{PixelFormat::kYV12}, platform::video::kFourCCYUY2},
        {{PixelFormat::kYV12, PixelFormat::kYUY2}, platform::video::kFourCCBGRA},
    };
    const Size windows[] = {{640, 480}, {320, 240}, {1000, 300}, {97, 61}};
    const TestPicture picture = MakePicture(352, 240);
    for (const auto& display : displays) {
        for (const Size window : windows) {
            SCOPED_TRACE(::testing::Message()
                         << display.fourcc << " " << window.width << "x" << window.height);
            Start(window, display.refused);
            EXPECT_EQ(m_renderer->VideoFourCC(), display.fourcc);
            Draw(picture);
            EXPECT_LT(ErrorAgainst(SwscaleToBgra(picture, window.width, window.height), window),
                      6.0);
        }
    }
}

TEST_F(RendererTest, ZoomedViewShowsTheEvenSourceRectangle) {
    Start({640, 480});
    const TestPicture picture = MakePicture(704, 480);
    m_renderer->WithView([](RenderViewState& v) {
        v.zoomState = RenderViewState::kZoomed;
        // Given in the view's reference frame, not in picture pixels.
        v.zoomRect = {16, 12, 1264, 948};
    });
    Draw(picture);
    // (16, 12, 1264, 948) of the frame is (8, 6, 694, 474) of a 704 x 480 picture.
    const double zoomed =
        ErrorAgainst(SwscaleToBgra(picture, 640, 480, 8, 6, 686, 468), {640, 480});
    EXPECT_LT(zoomed, 6.0);
    // The whole picture, or the rectangle a pixel off, are clearly further away.
    EXPECT_GT(ErrorAgainst(SwscaleToBgra(picture, 640, 480), {640, 480}), 3 * zoomed);
    // The bounds are ratios of the zoomed error, so they hold whatever the converter's own error
    // is.
    EXPECT_GT(ErrorAgainst(SwscaleToBgra(picture, 640, 480, 10, 8, 686, 468), {640, 480}),
              1.5 * zoomed);
}

// On a flat grey picture, any white or black in the top left can only come from the overlay text.
// No pixel anywhere may keep the key colour.
TEST_F(RendererTest, OverlayTextIsKeyedOverThePictureAndTheKeyNeverShows) {
    Start({320, 240});
    TestPicture picture = MakePicture(320, 240);
    std::fill(picture.y.begin(), picture.y.end(), 81);  // a flat mid grey, far from white
    // 128 is neutral chroma, so the picture is pure grey.
    std::fill(picture.u.begin(), picture.u.end(), 128);
    std::fill(picture.v.begin(), picture.v.end(), 128);
    Draw(picture);
    // The mask drops the top byte, so only colour is compared.
    const uint32_t plain = m_window->Pixel(100, 100) & 0xFFFFFF;
    // The bottom-left line carries the event tag, so it appears only as icons; the top-right line
    // is empty.
    Draw(picture, {Line(u"WWWW"), {}, Line(u"EVENT : Rec Mot"), Line(u"9X9")});
    int white = 0;
    int black = 0;
    int key = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint32_t px = m_window->Pixel(x, y) & 0xFFFFFF;
            // Counted only in the 80 x 20 corner where WWWW is drawn.
            white += px == 0xFFFFFF && x < 80 && y < 20;
            black += px == 0 && x < 80 && y < 20;
            key += px == (CDDrawRenderer::kKeyColour & 0xFFFFFF);
        }
    }
    EXPECT_GT(white, 20);  // the text and its shadow in the top left
    EXPECT_GT(black, 20);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(m_window->Pixel(160, 120) & 0xFFFFFF, plain);  // the middle is the picture
    // Two icons (Rec, then Mot) along the bottom left, 32 pixels each from x = 2.
    const uint32_t rec = m_window->Pixel(2 + 16, 240 - 2 - 32 + 4) & 0xFFFFFF;
    const uint32_t mot = m_window->Pixel(2 + 32 + 16, 240 - 2 - 32 + 4) & 0xFFFFFF;
    EXPECT_NE(rec, plain);
    EXPECT_NE(mot, plain);
    EXPECT_NE(rec, mot);
    // Only two event words are present, so the third slot shows the picture.
    EXPECT_EQ(m_window->Pixel(2 + 64 + 16, 240 - 2 - 32 + 4) & 0xFFFFFF, plain);
}

// The surface starts at 1280 x 960 and is replaced by the picture's size only when a picture does
// not fit. 1600 x 1200 after 1920 x 1080 gives 1600 x 1200, not the union. Smaller pictures keep
// it as is. The two oversized pictures are neither presented nor allowed to change the surface.
TEST_F(RendererTest, VideoSurfaceGrowsWithPicturesAndDropsAbsurdOnes) {
    Start({320, 240});
    EXPECT_EQ(m_renderer->VideoSize(), (Size{1280, 960}));
    const struct {
        int w, h;
        Size surface;
        bool shown;
    } steps[] = {
        {704, 480, {1280, 960}, true},    {1920, 1080, {1920, 1080}, true},
        {1600, 1200, {1600, 1200}, true}, {35, 27, {1600, 1200}, true},
        {16384, 16, {1600, 1200}, false}, {16, 9000, {1600, 1200}, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
        const int before = m_window->Presentations();
        Draw(MakePicture(s.w, s.h, 0));
        EXPECT_EQ(m_renderer->VideoSize(), s.surface);
        EXPECT_EQ(m_window->Presentations() - before, s.shown ? 1 : 0);
    }
}

TEST_F(RendererTest, ConvertingDisplaysKeepOneBufferPerSurfaceSize) {
    Start({320, 240}, {PixelFormat::kYV12});
    // Two bytes per surface pixel: 1280 x 960 x 2 = 2,457,600, then 1920 x 1080 x 2 = 4,147,200
    // after growth.
    EXPECT_EQ(m_renderer->ConversionBufferBytes(), 1280u * 960 * 2);
    Draw(MakePicture(1920, 1080, 0));
    EXPECT_EQ(m_renderer->ConversionBufferBytes(), 1920u * 1080 * 2);
}

TEST_F(RendererTest, ConvertingDisplaysShowPicturesThatFillOrOverrunTheirSurface) {
    // 1280 x 960 fills the first surface; 1281 x 961 grows it to a size the converter's padded
    // 2 x 2 blocks overrun, so that picture goes through the conversion buffer.
    const Size sizes[] = {{35, 27}, {1280, 960}, {1281, 961}, {352, 240}};
    for (PixelFormat display : {PixelFormat::kYUY2, PixelFormat::kBGRA}) {
        // Refusing YV12 gives a YUY2 surface; refusing YUY2 as well gives BGRA.
        Start({320, 240},
              display == PixelFormat::kYUY2
                  ? std::initializer_list<PixelFormat>{PixelFormat::kYV12}
                  : std::initializer_list<PixelFormat>{PixelFormat::kYV12, PixelFormat::kYUY2});
        // Each size must be presented exactly once and match swscale's scaling to the 320 x 240
        // window.
        for (const Size size : sizes) {
            SCOPED_TRACE(::testing::Message() << platform::video::FourCCOf(display) << " "
                                              << size.width << "x" << size.height);
            const TestPicture picture = MakePicture(size.width, size.height);
            const int before = m_window->Presentations();
            Draw(picture);
            EXPECT_EQ(m_window->Presentations(), before + 1);
            EXPECT_LT(ErrorAgainst(SwscaleToBgra(picture, 320, 240), {320, 240}), 6.0);
        }
    }
}

// A window that shows only copies, as windows that cannot keep a surface do.
class CopyingPresenter final : public platform::video::Presenter {
public:
    // Reports the wrapped window's sizes and passes every Present through, so pictures land where
    // the test reads them.
    explicit CopyingPresenter(MemoryPresenter& shown) : m_shown(shown) {}
    bool IsVisible() const override { return true; }
    Size ClientSize() const override { return m_shown.ClientSize(); }
    Size ScreenSize() const override { return m_shown.ScreenSize(); }
    void Present(const uint8_t* bgra, int pitch, Size size) override {
        m_shown.Present(bgra, pitch, size);
    }

private:
    MemoryPresenter& m_shown;
};

TEST(RendererPresentTest, EveryPresentationShowsItsOwnPictureWhetherTheWindowKeepsOrCopies) {
    const TestPicture a = MakePicture(352, 240);
    // Reversing the luma makes b clearly differ from a, so a stale picture would fail the
    // comparison.
    TestPicture b = MakePicture(704, 480, 0);
    std::reverse(b.y.begin(), b.y.end());
    const struct {
        const TestPicture* picture;
        Size client;
    } steps[] = {
        {&a, {320, 240}},   {&b, {320, 240}}, {&a, {200, 100}},   {&b, {640, 480}},
        {&a, {640, 480}},   {&b, {97, 61}},   {&b, {2000, 1100}},  // beyond the screen: regrown
        {&a, {2000, 1100}},
    };
    // The same steps run against the window itself and against the copying wrapper.
    for (bool keeps : {true, false}) {
        MemoryPresenter shown({320, 240}, {1920, 1080});
        CopyingPresenter copying(shown);
        platform::video::Presenter& window =
            keeps ? static_cast<platform::video::Presenter&>(shown) : copying;
        CDDrawRenderer renderer(std::make_unique<VideoDevice>());
        ASSERT_EQ(renderer.Init(&window), nullptr);
        int n = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(::testing::Message() << (keeps ? "keeps " : "copies ") << "step " << n++);
            shown.SetClientSize(step.client);
            // Called after each client-size change and before drawing.
            renderer.EnsureBackSize();
            const media::PictureDesc desc = DescOf(*step.picture);
            FrameDrawRecord record;
            record.picture = &desc;
            renderer.DrawFrame(record);
            ASSERT_EQ(shown.Shown(), step.client);
            const auto pixels = shown.Pixels();
            const auto expected =
                SwscaleToBgra(*step.picture, step.client.width, step.client.height);
            EXPECT_LT(MeanError(pixels.data(), step.client.width * 4, expected.data(),
                                step.client.width * 4, step.client.width, step.client.height),
                      6.0);
            // What the window shows is not what the renderer draws the next picture into.
            Surface* next = renderer.BackSurface();
            ASSERT_NE(next, nullptr);
            // Scribbling over the back surface must not change what was presented, so the two must
            // not share memory.
            std::memset(next->Data(), 0x5A, next->Bytes());
            EXPECT_EQ(shown.Pixels(), pixels);
        }
    }
}

// While hidden, the picture is drawn but not presented; Redraw after showing presents it once.
TEST_F(RendererTest, HiddenWindowsGetThePictureButNoPresentation) {
    Start({320, 240});
    m_window->SetVisible(false);
    Draw(MakePicture(352, 240));
    EXPECT_EQ(m_window->Presentations(), 0);
    m_window->SetVisible(true);
    m_renderer->Redraw();
    EXPECT_EQ(m_window->Presentations(), 1);
    EXPECT_LT(ErrorAgainst(SwscaleToBgra(MakePicture(352, 240), 320, 240), {320, 240}), 6.0);
}

TEST_F(RendererTest, LostSurfacesCostOnePictureAndImagesAreRebuilt) {
    Start({320, 240});
    const TestPicture picture = MakePicture(352, 240);
    Draw(picture);
    // A lost video surface costs the next draw, with the presentation count staying at 1; the draw
    // after that is shown. The back surface behaves the same way.
    m_renderer->VideoSurface()->MarkLost();
    Draw(picture);  // the lock finds no memory: dropped, the surface restored
    EXPECT_EQ(m_window->Presentations(), 1);
    Draw(picture);
    EXPECT_EQ(m_window->Presentations(), 2);
    m_renderer->BackSurface()->MarkLost();
    Draw(picture);
    EXPECT_EQ(m_window->Presentations(), 2);
    Draw(picture);
    EXPECT_EQ(m_window->Presentations(), 3);
    // An image surface is rebuilt from its picture and shown at once.
    m_renderer->ImageSurface(3)->MarkLost();
    m_renderer->ShowImage(3);
    EXPECT_EQ(m_window->Presentations(), 4);
    EXPECT_FALSE(m_renderer->ImageSurface(3)->IsLost());
}

// Showing the image already on screen does nothing: no presentation and no view change. The three
// out-of-range indexes are ignored too. Only a different image resets viewMode and audioIcon; the
// sum 2 is 1 + 1.
TEST_F(RendererTest, ImagesResetTheViewOnlyWhenTheyChange) {
    Start({320, 240});
    m_renderer->ShowImage(3);
    const int shown = m_window->Presentations();
    m_renderer->WithView([](RenderViewState& v) {
        v.viewMode = 1;
        v.audioIcon = 1;
    });
    m_renderer->ShowImage(3);
    for (int bad : {-1, 4, 300}) {
        m_renderer->ShowImage(bad);
    }
    EXPECT_EQ(m_window->Presentations(), shown);
    EXPECT_EQ(m_renderer->WithView([](RenderViewState& v) { return v.viewMode + v.audioIcon; }), 2);
    m_renderer->ShowImage(0);
    EXPECT_EQ(m_renderer->WithView([](RenderViewState& v) { return v.viewMode + v.audioIcon; }), 0);
}

// Each fault fails a different Init step, and Init returns that step's text. Refusing all three
// formats leaves no off-screen surface format.
TEST(RendererInitTest, EachFailingStepGivesItsText) {
    using platform::video::DeviceFaults;
    const struct {
        const char* text;
        void (*fault)(VideoDevice&);
    } cases[] = {
        {"Error in DirectDrawCreate()", [](VideoDevice& d) { d.Faults().failCreate = true; }},
        {"Error in SetCooperativeLevel()",
         [](VideoDevice& d) { d.Faults().failCooperativeLevel = true; }},
        {"Error in InitPrimarySurface()",
         [](VideoDevice& d) { d.Faults().displayBitsPerPixel = 16; }},
        {"Error in InitOffScreenPlain()",
         [](VideoDevice& d) {
             for (PixelFormat f : {PixelFormat::kYV12, PixelFormat::kYUY2, PixelFormat::kBGRA}) {
                 d.Refuse(f);
             }
         }},
        {"Error in InitRGBBackSurface()",
         [](VideoDevice& d) { d.Faults().maxSurfacePixels = 1280 * 960; }},
    };
    for (const auto& c : cases) {
        MemoryPresenter window({320, 240}, {1920, 1080});
        auto device = std::make_unique<VideoDevice>();
        c.fault(*device);
        CDDrawRenderer renderer(std::move(device));
        const char* text = renderer.Init(&window);
        ASSERT_NE(text, nullptr) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    // Without video memory, Init still succeeds and reports that it does not use it.
    MemoryPresenter window({320, 240});
    auto device = std::make_unique<VideoDevice>();
    device->Faults().noVideoMemory = true;
    CDDrawRenderer renderer(std::move(device));
    EXPECT_EQ(renderer.Init(&window), nullptr);
    EXPECT_FALSE(renderer.UsesVideoMemory());
}

// The points are a corner, a rivet centre, the interior and the far corner. The expected luma is
// truncated, not rounded, by the cast.
TEST_F(RendererTest, StandInImagesAreBuiltWithFullRangeCoefficients) {
    // On a BGRA display the plate's pixels are the bitmap's own; on YV12 its luma follows
    // Y = 0.299 R + 0.587 G + 0.114 B.
    const QImage plate = StandInImage(1).convertToFormat(QImage::Format_RGB888);
    for (bool planar : {true, false}) {
        Start({320, 240},
              planar ? std::initializer_list<PixelFormat>{}
                     : std::initializer_list<PixelFormat>{PixelFormat::kYV12, PixelFormat::kYUY2});
        platform::video::Surface* s = m_renderer->ImageSurface(1);
        for (const QPoint at : {QPoint(0, 0), QPoint(14, 14), QPoint(200, 100), QPoint(351, 239)}) {
            const uchar* rgb = plate.constScanLine(at.y()) + at.x() * 3;
            const uint8_t* row = s->Data() + static_cast<size_t>(at.y()) * s->Pitch();
            if (planar) {
                const int y = static_cast<int>(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
                EXPECT_EQ(row[at.x()], y);
            } else {
                // BGRA order: byte 0 holds blue, which is rgb[2] of the RGB888 plate.
                EXPECT_EQ(row[at.x() * 4], rgb[2]);
                EXPECT_EQ(row[at.x() * 4 + 1], rgb[1]);
                EXPECT_EQ(row[at.x() * 4 + 2], rgb[0]);
            }
        }
    }
}

// A 40-byte header followed by stride x height bytes; for 704 x 480 that is 40 + 2112 x 480 =
// 1,013,800. The strides are stated per size.
TEST_F(RendererTest, GrabGivesAPaddedDibInEitherRowOrder) {
    Start({320, 240});
    GrabRequest ask;
    EXPECT_EQ(m_renderer->Grab(&ask), 1);  // before any picture: image 1 is not shown yet
    const struct {
        int w, h;
        size_t stride;
    } sizes[] = {{704, 480, 2112}, {35, 27, 116}, {33, 5, 104}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.w);
        TestPicture picture = MakePicture(size.w, size.h, 0);
        Draw(picture);
        GrabRequest probe;
        ASSERT_EQ(m_renderer->Grab(&probe), 1);
        EXPECT_EQ(probe.width, size.w);
        EXPECT_EQ(probe.height, size.h);
        const size_t bytes = GrabBufferBytes(size.w, size.h);
        EXPECT_EQ(bytes, 40 + size.stride * size.h);
        const auto expected = SwscaleToBgra(picture, size.w, size.h);
        // Order -1 stores row y at y (top down); order 0 stores it at height - 1 - y (bottom up).
        for (int order : {-1, 0}) {
            // Sixteen spare bytes of 0xEE show any write past the DIB's size.
            std::vector<uint8_t> buffer(bytes + 16, 0xEE);
            // Positional fields; the fifth is the row order and the last is the capacity.
            GrabRequest grab{0, size.w, size.h, buffer.data(), order, bytes - 1};
            // The call is refused with 0, and the buffer's first byte is left untouched.
            EXPECT_EQ(m_renderer->Grab(&grab), 0);  // one byte short: refused, nothing written
            EXPECT_EQ(buffer[0], 0xEE);
            grab.capacity = bytes;
            ASSERT_EQ(m_renderer->Grab(&grab), 1);
            EXPECT_EQ(buffer[bytes], 0xEE);
            uint32_t header[3];
            std::memcpy(header, buffer.data(), sizeof header);
            // The header size, the DIB width from GrabDibWidth, and the height, positive in either
            // row order.
            EXPECT_EQ(header[0], 40u);
            EXPECT_EQ(header[1], static_cast<uint32_t>(GrabDibWidth(size.w)));
            EXPECT_EQ(header[2], static_cast<uint32_t>(size.h));
            // Every row in its place: compare each against swscale's row of the picture.
            double error = 0;
            for (int y = 0; y < size.h; ++y) {
                const int stored = order < 0 ? y : size.h - 1 - y;
                const uint8_t* row = buffer.data() + 40 + size.stride * stored;
                for (int x = 0; x < size.w; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        // Each DIB pixel's three bytes are compared with the first three bytes of
                        // swscale's BGRA pixel.
                        error += std::abs(row[x * 3 + c] -
                                          expected[(static_cast<size_t>(y) * size.w + x) * 4 + c]);
                    }
                }
            }
            EXPECT_LT(error / (3.0 * size.w * size.h), 6.0) << "row order " << order;
        }
    }
    // A null request still returns 1.
    EXPECT_EQ(m_renderer->Grab(nullptr), 1);
}

}  // namespace
}  // namespace control::ui

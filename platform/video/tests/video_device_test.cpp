// The software surfaces against libswscale's own conversion of the same pictures, and the blit
// rules a renderer builds on (colour key, rectangles, lost surfaces, refused formats).
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "platform/video/surface.h"
#include "platform/video/video_device.h"
#include "platform/video/yv12_converter.h"
#include "testing/test_pictures.h"

namespace platform::video {
namespace {

using testing::MakePicture;
using testing::MeanError;
using testing::SwscaleToBgra;
using testing::TestPicture;

// Fills Yv12Planes in its field order, y then v then u, so Cr is passed before Cb. Putting the
// picture's u second would swap the chroma planes without any error.
Yv12Planes PlanesOf(const TestPicture& p) {
    return {p.y.data(), p.v.data(), p.u.data(), p.yStride, p.chromaStride, p.width, p.height};
}

// The picture in a surface of its own format, filled the way the renderer fills one.
std::unique_ptr<Surface> SurfaceWith(VideoDevice& device, const TestPicture& p, PixelFormat f) {
    // Null here means the device refused the format or size.
    auto s = device.CreateSurface({p.width, p.height, f});
    if (!s) {
        return nullptr;
    }
    // YV12 is copied plane by plane, row by row, because the surface's pitch need not equal the
    // picture's strides.
    if (f == PixelFormat::kYV12) {
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(s->Data() + static_cast<size_t>(y) * s->Pitch(),
                        p.y.data() + static_cast<size_t>(y) * p.yStride, p.width);
        }
        // Chroma columns round up for odd widths: a 35-pixel picture has 18 chroma bytes per row.
        const int cw = (p.width + 1) / 2;
        for (int y = 0; y < s->ChromaRows(); ++y) {
            // The surface's chroma rows are half its luma pitch, the same layout Blt reads through
            // SourcePlanes.
            std::memcpy(s->PlaneV() + static_cast<size_t>(y) * (s->Pitch() / 2),
                        p.v.data() + static_cast<size_t>(y) * p.chromaStride, cw);
            std::memcpy(s->PlaneU() + static_cast<size_t>(y) * (s->Pitch() / 2),
                        p.u.data() + static_cast<size_t>(y) * p.chromaStride, cw);
        }
        return s;
    }
    // Packed layouts through the converter, which pads odd sizes: convert aside, then copy.
    const int bpp = f == PixelFormat::kBGRA ? 4 : 2;
    // For width 35 the converter writes 36 pixels per row, so a BGRA buffer row is 144 bytes; for
    // height 27 it writes 28 rows.
    const int pitch = Yv12Converter::PaddedWidth(p.width) * bpp;
    std::vector<uint8_t> packed(static_cast<size_t>(pitch) * Yv12Converter::PaddedHeight(p.height));
    Yv12Converter converter;
    // A refused conversion yields no surface, which the tests then assert against.
    if (!converter.Convert(PlanesOf(p), f, packed.data(), pitch)) {
        return nullptr;
    }
    // Only the picture's rows are copied, but each at its padded width, so odd-width surfaces also
    // receive the converter's extra column.
    for (int y = 0; y < p.height; ++y) {
        std::memcpy(s->Data() + static_cast<size_t>(y) * s->Pitch(),
                    packed.data() + static_cast<size_t>(y) * pitch,
                    static_cast<size_t>(Yv12Converter::PaddedWidth(p.width)) * bpp);
    }
    return s;
}

// Each case scales a whole picture, or part of one, onto a BGRA surface of another size. The
// result is compared with libswscale converting the same picture straight to BGRA at the window
// size.
TEST(VideoDeviceTest, ScaledBltOfEveryFormatMatchesSwscale) {
    const struct {
        PixelFormat format;
        int w, h;    // picture
        int dw, dh;  // window
        Rect part;   // empty = whole picture
    } cases[] = {
        {PixelFormat::kYV12, 352, 240, 640, 480, {}},
        {PixelFormat::kYV12, 704, 480, 320, 240, {}},
        {PixelFormat::kYV12, 35, 27, 101, 77, {}},  // odd sizes: last chroma row and column
        {PixelFormat::kYV12, 704, 480, 500, 400, {8, 6, 694, 474}},
        {PixelFormat::kYV12, 1920, 1080, 1280, 720, {}},
        {PixelFormat::kYV12, 1920, 1080, 1280, 720, {480, 270, 1440, 810}},
        {PixelFormat::kYUY2, 352, 240, 640, 480, {}},
        {PixelFormat::kYUY2, 35, 27, 101, 77, {}},
        {PixelFormat::kBGRA, 352, 240, 640, 480, {}},
        {PixelFormat::kBGRA, 35, 27, 101, 77, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << FourCCOf(c.format) << " " << c.w << "x" << c.h
                                          << " -> " << c.dw << "x" << c.dh);
        VideoDevice device;
        const TestPicture picture = MakePicture(c.w, c.h);
        auto src = SurfaceWith(device, picture, c.format);
        ASSERT_TRUE(src);
        auto dst = device.CreateSurface({c.dw, c.dh, PixelFormat::kBGRA});
        // The crop {8, 6, 694, 474} of a 704x480 picture is 686x468 pixels. Its even origin keeps
        // the chroma origin, 4 and 3, on whole samples.
        const Rect part = c.part.Empty() ? src->Bounds() : c.part;
        // Every case changes size, so this takes the scaling path: BGRA sources convert in one
        // libswscale pass, and YV12 and YUY2 go through a planar picture first.
        ASSERT_EQ(device.Blt(*dst, dst->Bounds(), *src, part), BlitResult::kOk);
        const auto expected =
            SwscaleToBgra(picture, c.dw, c.dh, part.left, part.top, part.Width(), part.Height());
        // A mean error under 6 allows small rounding differences between the device's route and
        // the reference.
        EXPECT_LT(MeanError(dst->Data(), dst->Pitch(), expected.data(), c.dw * 4, c.dw, c.dh), 6.0);
    }
}

// Fills the whole destination with a sentinel and scales a picture into an odd-edged 101x77
// rectangle. It then counts pixels changed outside that rectangle and pixels left untouched inside
// it; both counts must be zero.
TEST(VideoDeviceTest, ScaledBltWritesOnlyItsDestinationRectangle) {
    constexpr uint32_t kSentinel = 0x00123456;
    const Rect into{3, 5, 104, 82};  // odd left and width, as a client area may be
    for (PixelFormat f : {PixelFormat::kYV12, PixelFormat::kYUY2, PixelFormat::kBGRA}) {
        for (auto [w, h] : {std::pair{35, 27}, {352, 240}}) {
            SCOPED_TRACE(::testing::Message() << FourCCOf(f) << " " << w << "x" << h);
            VideoDevice device;
            const TestPicture picture = MakePicture(w, h);
            auto src = SurfaceWith(device, picture, f);
            auto dst = device.CreateSurface({160, 100, PixelFormat::kBGRA});
            ASSERT_TRUE(src && dst);
            ASSERT_EQ(device.ColorFill(*dst, dst->Bounds(), kSentinel), BlitResult::kOk);
            ASSERT_EQ(device.Blt(*dst, into, *src, src->Bounds()), BlitResult::kOk);
            int outside = 0;
            int inside = 0;
            for (int y = 0; y < dst->Height(); ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(
                    dst->Data() + static_cast<size_t>(y) * dst->Pitch());
                for (int x = 0; x < dst->Width(); ++x) {
                    const bool in =
                        x >= into.left && x < into.right && y >= into.top && y < into.bottom;
                    // Only the colour bits are compared, so whatever alpha the blit writes plays
                    // no part in either count.
                    const bool sentinel = (row[x] & 0xFFFFFF) == kSentinel;
                    outside += !in && !sentinel;
                    inside += in && sentinel;
                }
            }
            EXPECT_EQ(outside, 0);
            EXPECT_EQ(inside, 0);
        }
    }
}

// The converter must write nothing beyond PaddedHeight rows of the given pitch: 256 guard bytes
// after that span, filled with 0xEE, must come back unchanged.
TEST(VideoDeviceTest, ConverterStaysInsideThePaddedPicture) {
    // Rows a little longer than the picture, and as long as a large surface's.
    for (auto [w, h, slack] : {std::tuple{64, 32, 8},
                               {35, 27, 8},
                               {33, 5, 8},
                               {2, 2, 8},
                               {1, 1, 8},
                               {35, 27, 2560},
                               {360, 240, 2560},
                               {1281, 9, 640}}) {
        for (PixelFormat f : {PixelFormat::kYUY2, PixelFormat::kBGRA}) {
            SCOPED_TRACE(::testing::Message()
                         << w << "x" << h << " +" << slack << " " << FourCCOf(f));
            const TestPicture picture = MakePicture(w, h, 0);
            const int bpp = f == PixelFormat::kBGRA ? 4 : 2;
            // Slack lengthens the rows past the padded width. For 1281x9 with slack 640 the BGRA
            // pitch is 1282*4+640 = 5768 bytes, which differs from the converter's own 1282*4, so
            // it converts aside. The 2x2 and 1x1 pictures are narrower than 16 pixels and go aside
            // too, while 64x32 is written straight into out.
            const int pitch = Yv12Converter::PaddedWidth(w) * bpp + slack;
            // Bytes from here on must stay 0xEE; the slack at the end of each row lies inside this
            // span and is not checked.
            const size_t used = static_cast<size_t>(pitch) * Yv12Converter::PaddedHeight(h);
            std::vector<uint8_t> out(used + 256, 0xEE);
            Yv12Converter converter;
            ASSERT_TRUE(converter.Convert(PlanesOf(picture), f, out.data(), pitch));
            for (size_t i = used; i < out.size(); ++i) {
                ASSERT_EQ(out[i], 0xEE) << "written past the picture at " << i;
            }
            if (f == PixelFormat::kBGRA) {
                // The bottom-right pixel is converted too (odd sizes are padded, not cut).
                const auto expected = SwscaleToBgra(picture, w, h);
                // For 35x27 with slack 8 the pitch is 152, so the bottom-right pixel is at 26*152
                // + 34*4 = 4088 in out. The tightly packed reference has it at (26*35 + 34)*4 =
                // 3776.
                const size_t at = static_cast<size_t>(h - 1) * pitch + (w - 1) * 4;
                const size_t ex = (static_cast<size_t>(h - 1) * w + (w - 1)) * 4;
                // Only the three colour channels are compared, each within 6.
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(out[at + c], expected[ex + c], 6) << "channel " << c;
                }
            }
        }
    }
}

// Each call breaks one rule Convert checks: a Y stride of 63 below the width of 64, a missing Cb
// plane, or a chroma stride of 31 below the 32 chroma columns. The last two calls use a
// destination pitch of 63 pixels below the padded 64, and an output format other than YUY2 or
// BGRA.
TEST(VideoDeviceTest, ConverterRefusesPicturesItCannotRead) {
    const TestPicture p = MakePicture(64, 32);
    std::vector<uint8_t> out(64 * 32 * 4);
    Yv12Converter converter;
    Yv12Planes narrow = PlanesOf(p);
    narrow.yStride = 63;
    Yv12Planes noChroma = PlanesOf(p);
    noChroma.u = nullptr;
    Yv12Planes narrowChroma = PlanesOf(p);
    narrowChroma.chromaStride = 31;
    for (const Yv12Planes& bad : {narrow, noChroma, narrowChroma}) {
        EXPECT_FALSE(converter.Convert(bad, PixelFormat::kBGRA, out.data(), 64 * 4));
    }
    EXPECT_FALSE(converter.Convert(PlanesOf(p), PixelFormat::kBGRA, out.data(), 63 * 4));
    EXPECT_FALSE(converter.Convert(PlanesOf(p), PixelFormat::kYV12, out.data(), 64 * 4));
}

// A 4x1 keyed overlay goes to (1, 1) of a filled 6x2 background. Only overlay pixels whose colour
// bits differ from the key may change the background, and nothing outside the overlay's rectangle
// may change.
TEST(VideoDeviceTest, KeyedBltFastSkipsOnlyTheKeyColour) {
    VideoDevice device;
    auto overlay = device.CreateSurface({4, 1, PixelFormat::kBGRA});
    auto back = device.CreateSurface({6, 2, PixelFormat::kBGRA});
    overlay->SetColorKey(0x000A000A);
    // The key compares the colour bits only; a neighbour of the key is a colour like any other.
    const uint32_t pixels[4] = {0x000A000A, 0xFF0A000A, 0x000A000B, 0x00FFFFFF};
    // 0xFF0A000A differs from the key only in its top byte, which the key ignores, so it is
    // skipped; 0x000A000B differs by one blue step and is drawn.
    const bool shown[4] = {false, false, true, true};
    std::memcpy(overlay->Data(), pixels, sizeof pixels);
    ASSERT_EQ(device.ColorFill(*back, back->Bounds(), 0x00123456), BlitResult::kOk);
    ASSERT_EQ(device.BltFastKeyed(*back, 1, 1, *overlay, overlay->Bounds()), BlitResult::kOk);
    const auto* row0 = reinterpret_cast<const uint32_t*>(back->Data());
    const auto* row1 = reinterpret_cast<const uint32_t*>(back->Data() + back->Pitch());
    // Row 0, and columns 0 and 5 of row 1, lie outside the overlay and must keep the fill.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(row0[i], 0x00123456u);
    }
    EXPECT_EQ(row1[0], 0x00123456u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(row1[1 + i], shown[i] ? pixels[i] : 0x00123456u) << i;
    }
    EXPECT_EQ(row1[5], 0x00123456u);
}

// Rectangles are {left, top, right, bottom}. Each refused case breaks one bound, and the last two
// have right not beyond left, so they are expected to be refused as empty.
TEST(VideoDeviceTest, BlitsRefuseRectanglesOutsideTheirSurfacesAndLostSurfaces) {
    VideoDevice device;
    auto a = device.CreateSurface({16, 8, PixelFormat::kBGRA});
    auto b = device.CreateSurface({16, 8, PixelFormat::kBGRA});
    const struct {
        Rect dst, src;
        BlitResult result;
    } cases[] = {
        {{0, 0, 16, 8}, {0, 0, 16, 8}, BlitResult::kOk},
        {{0, 0, 17, 8}, {0, 0, 16, 8}, BlitResult::kInvalidRect},
        {{0, 0, 16, 8}, {-1, 0, 16, 8}, BlitResult::kInvalidRect},
        {{0, 0, 16, 8}, {0, 0, 16, 9}, BlitResult::kInvalidRect},
        {{4, 4, 4, 8}, {0, 0, 16, 8}, BlitResult::kInvalidRect},
        {{8, 4, 4, 8}, {0, 0, 16, 8}, BlitResult::kInvalidRect},
    };
    // The first case copies through the same-format path; every other case must fail its rectangle
    // check.
    for (const auto& c : cases) {
        EXPECT_EQ(device.Blt(*a, c.dst, *b, c.src), c.result);
    }
    EXPECT_EQ(device.ColorFill(*a, {0, 0, 16, 9}, 0), BlitResult::kInvalidRect);
    // Placed at x = 1, a 16-wide source would end at column 17 of a 16-wide surface.
    EXPECT_EQ(device.BltFastKeyed(*a, 1, 0, *b, b->Bounds()), BlitResult::kInvalidRect);

    // While b is lost, Lock gives null, and each blit that names b reports the loss whichever side
    // b is on.
    b->MarkLost();
    EXPECT_EQ(b->Lock(), nullptr);
    EXPECT_EQ(device.Blt(*a, a->Bounds(), *b, b->Bounds()), BlitResult::kSurfaceLost);
    EXPECT_EQ(device.BltFastKeyed(*a, 0, 0, *b, b->Bounds()), BlitResult::kSurfaceLost);
    EXPECT_EQ(device.ColorFill(*b, b->Bounds(), 0), BlitResult::kSurfaceLost);
    // Restore makes b lockable and blittable again.
    b->Restore();
    EXPECT_NE(b->Lock(), nullptr);
    EXPECT_EQ(device.Blt(*a, a->Bounds(), *b, b->Bounds()), BlitResult::kOk);
}

// Each creation meets one injected limit: YV12 is refused, video memory is unavailable, and
// surfaces are capped at 10000 pixels.
TEST(VideoDeviceTest, CreationHonoursTheInjectedDriverLimits) {
    VideoDevice device;
    device.Refuse(PixelFormat::kYV12);
    device.Faults().noVideoMemory = true;
    device.Faults().maxSurfacePixels = 100 * 100;
    // The format refusal applies whatever the memory kind.
    EXPECT_FALSE(device.CreateSurface({8, 8, PixelFormat::kYV12, MemoryKind::kSystem}));
    EXPECT_FALSE(device.CreateSurface({8, 8, PixelFormat::kYUY2, MemoryKind::kVideo}));
    EXPECT_TRUE(device.CreateSurface({8, 8, PixelFormat::kYUY2, MemoryKind::kSystem}));
    // 101*100 = 10100 pixels exceed the cap by one column.
    EXPECT_FALSE(device.CreateSurface({101, 100, PixelFormat::kBGRA, MemoryKind::kSystem}));
    // None of the device's fault checks catches a zero or negative size, since 0*8 and 8*-1 fall
    // under the cap, so these refusals come from Surface::Make.
    EXPECT_FALSE(device.CreateSurface({0, 8, PixelFormat::kBGRA, MemoryKind::kSystem}));
    EXPECT_FALSE(device.CreateSurface({8, -1, PixelFormat::kBGRA, MemoryKind::kSystem}));
}

}  // namespace
}  // namespace platform::video

// The viewer's pixel routines against libswscale, and the shrinks on small hand-made pictures.
#include "viewer/core/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/test_pictures.h"

namespace viewer {
namespace {

using platform::video::testing::MakePicture;
using platform::video::testing::MeanError;
using platform::video::testing::TestPicture;

// Each chroma sample belongs to its 2x2 block of pixels: the test spreads it over the block, and
// libswscale converts the full-resolution planes, so only the colour matrix and the planes'
// layout are compared.
constexpr int kOracleSlack = 64;

std::vector<uint8_t> SwscaleToBgraByBlocks(const TestPicture& p) {
    const size_t n = static_cast<size_t>(p.width) * p.height;
    std::vector<uint8_t> u(n), v(n);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const size_t from = static_cast<size_t>(y / 2) * p.chromaStride + x / 2;
            u[static_cast<size_t>(y) * p.width + x] = p.u[from];
            v[static_cast<size_t>(y) * p.width + x] = p.v[from];
        }
    }
    SwsContext* ctx =
        sws_getContext(p.width, p.height, AV_PIX_FMT_YUV444P, p.width, p.height, AV_PIX_FMT_BGRA,
                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    const uint8_t* planes[4] = {p.y.data(), u.data(), v.data(), nullptr};
    const int strides[4] = {p.yStride, p.width, p.width, 0};
    const int pitch = p.width * 4 + kOracleSlack;
    std::vector<uint8_t> wide(static_cast<size_t>(pitch) * (p.height + 2));
    uint8_t* dst[4] = {wide.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {pitch, 0, 0, 0};
    sws_scale(ctx, planes, strides, 0, p.height, dst, dstStrides);
    sws_freeContext(ctx);
    std::vector<uint8_t> out(n * 4);
    for (int y = 0; y < p.height; ++y) {
        std::copy_n(wide.data() + static_cast<size_t>(y) * pitch, p.width * 4,
                    out.data() + static_cast<size_t>(y) * p.width * 4);
    }
    return out;
}

std::vector<uint8_t> SwscaleToYuy2(const TestPicture& p) {
    SwsContext* ctx = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height,
                                     AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* planes[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
    const int strides[4] = {p.yStride, p.chromaStride, p.chromaStride, 0};
    // libswscale's vector code may store whole runs past a short line's end: its lines and
    // rows get room to spare, so it never writes into the picture under test.
    const int pitch = ((p.width + 1) / 2) * 4 + kOracleSlack;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * (p.height + 2));
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {pitch, 0, 0, 0};
    sws_scale(ctx, planes, strides, 0, p.height, dst, dstStrides);
    sws_freeContext(ctx);
    return out;
}

struct SizeCase {
    int width;
    int height;
    int padding;  // odd paddings give odd strides
};

class ConvertTest : public ::testing::TestWithParam<SizeCase> {};

// The destination is exactly width x height pixels, so a converter writing the padded block of
// an odd picture shows up as an overflow under the sanitizer.
TEST_P(ConvertTest, BgraMatchesLibswscale) {
    PixelInit(0);
    const SizeCase c = GetParam();
    const TestPicture p = MakePicture(c.width, c.height, c.padding);
    const int pitch = c.width * 4;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * c.height);
    ASSERT_TRUE(ConvertToBgra(out.data(), pitch, p.y.data(), p.u.data(), p.v.data(), p.yStride,
                              p.chromaStride, c.width, c.height));
    const std::vector<uint8_t> expected = SwscaleToBgraByBlocks(p);
    EXPECT_LT(MeanError(out.data(), pitch, expected.data(), pitch, c.width, c.height), 3.0);
    // The last column and row of odd pictures are real pixels, not padding.
    const size_t corner = static_cast<size_t>(c.height - 1) * pitch + (c.width - 1) * 4;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out[corner + k], expected[corner + k], 8) << k;
    }
}

TEST_P(ConvertTest, Yuy2MatchesLibswscale) {
    const SizeCase c = GetParam();
    const TestPicture p = MakePicture(c.width, c.height, c.padding);
    const int pitch = c.width * 2;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * c.height);
    ASSERT_TRUE(ConvertToYuy2(out.data(), pitch, p.y.data(), p.u.data(), p.v.data(), p.yStride,
                              p.chromaStride, c.width, c.height));
    const std::vector<uint8_t> expected = SwscaleToYuy2(p);
    const int expectedPitch = ((c.width + 1) / 2) * 4 + kOracleSlack;
    // libswscale leaves the last pixel of an odd line unwritten: that one is checked against the
    // source planes instead.
    const int evenBytes = (c.width & ~1) * 2;
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
        if (c.width & 1) {
            const uint8_t* last = &out[static_cast<size_t>(y) * pitch + evenBytes];
            EXPECT_EQ(last[0], p.y[static_cast<size_t>(y) * p.yStride + c.width - 1]);
            EXPECT_EQ(last[1], p.u[static_cast<size_t>(y / 2) * p.chromaStride + c.width / 2]);
        }
        for (int x = 0; x < evenBytes; ++x) {
            const int d = std::abs(out[static_cast<size_t>(y) * pitch + x] -
                                   expected[static_cast<size_t>(y) * expectedPitch + x]);
            worst = std::max(worst, d);
        }
    }
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConvertTest,
                         ::testing::Values(SizeCase{64, 48, 16}, SizeCase{63, 47, 16},
                                           SizeCase{7, 5, 3}, SizeCase{8, 6, 0},
                                           SizeCase{33, 17, 5}, SizeCase{1920, 1080, 32},
                                           SizeCase{3001, 9, 1}),
                         [](const auto& info) {
                             const SizeCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    "_stride_plus_" + std::to_string(c.padding);
                         });

// Red in BT.601: a swap of the two chroma planes turns it blue.
TEST(ConvertColourTest, RedStaysRed) {
    constexpr int kW = 32, kH = 16;
    std::vector<uint8_t> y(kW * kH, 81), u(kW * kH / 4, 90), v(kW * kH / 4, 240);
    std::vector<uint8_t> bgra(kW * kH * 4), yuy2(kW * kH * 2);
    ASSERT_TRUE(
        ConvertToBgra(bgra.data(), kW * 4, y.data(), u.data(), v.data(), kW, kW / 2, kW, kH));
    ASSERT_TRUE(
        ConvertToYuy2(yuy2.data(), kW * 2, y.data(), u.data(), v.data(), kW, kW / 2, kW, kH));
    EXPECT_LT(bgra[0], 30);
    EXPECT_LT(bgra[1], 30);
    EXPECT_GT(bgra[2], 225);
    EXPECT_EQ(yuy2[0], 81);
    EXPECT_EQ(yuy2[1], 90);
    EXPECT_EQ(yuy2[3], 240);
}

TEST(ConvertColourTest, FlipTurnsRowsOver) {
    constexpr int kW = 16, kH = 4;
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4, 128), v(kW * kH / 4, 128);
    for (int row = 0; row < kH; ++row) {
        std::memset(&y[row * kW], 40 + row * 50, kW);
    }
    std::vector<uint8_t> yuy2(kW * kH * 2);
    ASSERT_TRUE(Pixels().yv12ToYuy2(yuy2.data(), kW * 2, y.data(), u.data(), v.data(), kW, kW / 2,
                                    kW, kH, true));
    for (int row = 0; row < kH; ++row) {
        EXPECT_EQ(yuy2[static_cast<size_t>(row) * kW * 2], 40 + (kH - 1 - row) * 50) << row;
    }
}

TEST(ConvertColourTest, RefusesADestinationNarrowerThanThePicture) {
    std::vector<uint8_t> y(64), u(16), v(16), out(64 * 4);
    EXPECT_FALSE(ConvertToBgra(out.data(), 4, y.data(), u.data(), v.data(), 8, 4, 8, 8));
    EXPECT_FALSE(ConvertToYuy2(nullptr, 16, y.data(), u.data(), v.data(), 8, 4, 8, 8));
}

struct ShrinkCase {
    const char* name;
    bool yuy2;
    int width, height, h, v;
    std::vector<uint8_t> src;  // rows of width pixels, packed
    int result;
    std::vector<uint8_t> expected;  // rows of width / h pixels, packed
};

class ShrinkTest : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkTest, Table) {
    const ShrinkCase& c = GetParam();
    const int bpp = c.yuy2 ? 2 : 4;
    const int srcStride = c.width * bpp;
    const int dstStride = c.width * bpp;
    std::vector<uint8_t> dst(static_cast<size_t>(dstStride) * c.height, 0xEE);
    const uint8_t* src = c.src.empty() ? nullptr : c.src.data();
    auto shrink = c.yuy2 ? ShrinkYuy2 : ShrinkBgra;
    EXPECT_EQ(shrink(dst.data(), dstStride, src, srcStride, c.width, c.height, c.h, c.v), c.result);
    if (c.result == 0) {
        EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xEE));
        return;
    }
    const int outBytes = c.width / c.h * bpp;
    std::vector<uint8_t> got;
    for (int row = 0; row < c.height / c.v; ++row) {
        got.insert(got.end(), dst.begin() + row * dstStride,
                   dst.begin() + row * dstStride + outBytes);
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShrinkTest,
    ::testing::Values(
        // 4x2 by 2x2: truncated averages per byte.
        ShrinkCase{"bgra_2x2",
                   false,
                   4,
                   2,
                   2,
                   2,
                   {0, 10, 20, 255, 1, 11, 21, 255, 100, 0, 0, 0, 101, 0, 0, 0,  //
                    2, 12, 22, 255, 2, 12, 23, 254, 102, 3, 0, 0, 103, 0, 0, 0},
                   1,
                   {1, 11, 21, 254, 101, 0, 0, 0}},
        ShrinkCase{
            "bgra_copy", false, 2, 1, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        ShrinkCase{"bgra_blank", false, 2, 2, 1, 1, {}, 1, std::vector<uint8_t>(16, 0)},
        ShrinkCase{"yuy2_blank", true, 4, 1, 1, 1, {}, 1, {16, 128, 16, 128, 16, 128, 16, 128}},
        // Pairs of pixel pairs: Y0, U, Y1, V each averaged over 2 x 1.
        ShrinkCase{"yuy2_2x1",
                   true,
                   4,
                   1,
                   2,
                   1,
                   {10, 100, 20, 200, 11, 103, 21, 201},
                   1,
                   {10, 101, 20, 200}},
        ShrinkCase{
            "zero_h", false, 2, 2, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, 0, {}},
        ShrinkCase{"negative_v", true, 4, 1, 1, -1, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines wider than any fixed working array: 12,000 BGRA pixels need 24,000 sums at factor 2, and
// a 6,000-pixel YUY2 background line is 12,000 bytes.
TEST(ShrinkWideTest, WidePicturesShrinkWhole) {
    constexpr int kW = 12000, kH = 4;
    std::vector<uint8_t> src(static_cast<size_t>(kW) * 4 * kH);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<uint8_t>((i / 4) % 251);
    }
    std::vector<uint8_t> dst(static_cast<size_t>(kW / 2) * 4 * (kH / 2));
    ASSERT_EQ(ShrinkBgra(dst.data(), kW / 2 * 4, src.data(), kW * 4, kW, kH, 2, 2), 1);
    // The last group of the last line: pixels 11998 and 11999 of rows 2 and 3.
    auto at = [&](int row, int x) { return int{src[(static_cast<size_t>(row) * kW + x) * 4]}; };
    EXPECT_EQ(dst[dst.size() - 4], (at(2, 11998) + at(2, 11999) + at(3, 11998) + at(3, 11999)) / 4);

    constexpr int kYuy2W = 6000;
    std::vector<uint8_t> blank(static_cast<size_t>(kYuy2W) * 2 * 2);
    ASSERT_EQ(ShrinkYuy2(blank.data(), kYuy2W * 2, nullptr, 0, kYuy2W, 2, 1, 1), 1);
    EXPECT_EQ(blank[blank.size() - 4], 16);
    EXPECT_EQ(blank[blank.size() - 1], 128);
}

TEST(PixelInitTest, FillsTheTableOnceAndStaysFilled) {
    EXPECT_EQ(PixelInit(0), 1);
    EXPECT_EQ(PixelCpuFlags(), 0u);
    EXPECT_EQ(PixelInit(1), 1);
    const uint32_t flags = PixelCpuFlags();
    EXPECT_EQ(PixelInit(0), 1);
    EXPECT_EQ(PixelCpuFlags(), flags);
    ASSERT_NE(Pixels().lineCopy, nullptr);
    uint8_t from[7] = {1, 2, 3, 4, 5, 6, 7}, to[7] = {};
    EXPECT_EQ(Pixels().lineCopy(to, from, 7), 7u);
    EXPECT_EQ(std::memcmp(from, to, 7), 0);
}

}  // namespace
}  // namespace viewer

#include "streaming/mirrasol/picture_size.h"

#include <gtest/gtest.h>

#include <string>

namespace streaming {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
    return DecodeHexText(text).value();
}

// Sequence parameter sets (after the NAL header byte) as x264 writes them through ffmpeg.
TEST(ParseH264Sps, SizesOfRealEncoders) {
    struct Case {
        const char* name;
        const char* sps;
        uint16_t width, height;
    };
    for (const Case& c : {
             // High profile, 1088 coded rows cropped by 4 (frame only): 1080.
             Case{"High1080", "640028acd940780227e5c044000003000400000300c83c60c658", 1920, 1080},
             Case{"High720", "64001facd9405005bb011000000300100000030320f1831960", 1280, 720},
             Case{"HighCif", "64000dacd9416096c044000003000400000300c83c50a658", 352, 288},
             Case{"Baseline", "42c01ed900a03db011000003000100000300320f162e48", 640, 480},
             // Field coding: map units are field macroblock pairs.
             Case{"Interlaced", "64001eacd940b424d8088000000300800000190f8a14cb", 720, 576},
             // 4:4:4 profile 244, separate colour plane flag read.
             Case{"Chroma444", "f4001e919b2816849b011000000300100000030321f1429960", 720, 576},
         }) {
        SCOPED_TRACE(c.name);
        auto size = ParseH264Sps(Hex(c.sps));
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
    }
}

TEST(ParseH264Sps, SetsThatEndEarlyOrSayNothingGiveNoSize) {
    const std::vector<uint8_t> full = Hex("640028acd940780227e5c044000003000400000300c83c60c658");
    for (size_t cut : {0u, 1u, 3u, 6u, 8u}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(ParseH264Sps(std::span(full).first(cut)).has_value());
    }
    // Only zero bits: a code word longer than any field may be.
    EXPECT_FALSE(ParseH264Sps(std::vector<uint8_t>(64, 0)).has_value());
    // A picture-order cycle longer than a stream may have is not walked.
    EXPECT_FALSE(ParseH264Sps(Hex("42c01ed7008080")).has_value());
}

// A scaling-list delta is a signed byte; a code word near 2^32 is refused, not added.
TEST(ParseH264Sps, ScalingDeltaOutsideAByteGivesNoSize) {
    // High profile, scaling matrix present, first list's delta the code word 2^32 - 3: 2^31 - 1.
    EXPECT_FALSE(ParseH264Sps(Hex("64001ead80000000fffffffe")).has_value());
    // A camera's set the fuzzer found.
    EXPECT_FALSE(ParseH264Sps(Hex("df03ffffffffffffff000001b001000001891300000001ffffffb524ffff"
                                  "ffffffffffff"))
                     .has_value());
}

TEST(ParseMpeg4Header, VolOfAnyObjectType) {
    // ffmpeg's mpeg4 encoder at 704x576: VOS, VO, VOL, user data.
    const std::string config =
        "000001b001000001b58913000001000000012000c48d8800cd1604481443000001b24c61766335392e33372e"
        "313030";
    Mpeg4HeaderInfo info = ParseMpeg4Header(Hex(config));
    EXPECT_EQ(info.width, 704);
    EXPECT_EQ(info.height, 576);
    EXPECT_EQ(info.timeIncrementResolution, 25u);
    EXPECT_EQ(info.timeIncrementBits, 5u);
    EXPECT_FALSE(info.interlaced);

    // The same VOL with video_object_type_indication 17 (Advanced Simple) gives the same size.
    std::string other = config;
    other.replace(other.find("2000c4"), 6, "2008c4");
    info = ParseMpeg4Header(Hex(other));
    EXPECT_EQ(info.width, 704);
    EXPECT_EQ(info.height, 576);

    // ffmpeg's mpeg4 encoder with B-frames at 320x240 (Advanced Simple, object type 17, as
    // ffprobe reads it): VOS, VO, VOL, user data, GOV.
    info = ParseMpeg4Header(
        Hex("000001b0f1000001b5a913000001000000012008d48d0800cd0a041e14103f000001b24c6176633539"
            "2e33372e313030000001b3001007"));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.timeIncrementResolution, 25u);

    // Cut inside the VOL: nothing read past the end, no size.
    const std::vector<uint8_t> bytes = Hex(config);
    info = ParseMpeg4Header(std::span(bytes).first(config.find("2000c4") / 2 + 6));
    EXPECT_EQ(info.width, 0);
}

TEST(ParseMpeg4Header, GroupAndVopFields) {
    // GOV 01:02:03 then a P-VOP (coding type 1) after a VOL with 25 ticks a second.
    std::vector<uint8_t> bytes =
        Hex("00000120"
            "00c48d8800cd1604481443"
            "000001b3"
            "0850c0"
            "000001b6");
    // 01 (P), no modulo ones, marker, increment 00011 (5 bits for 25 ticks).
    bytes.push_back(0b01010001);
    bytes.push_back(0b10000000);
    const Mpeg4HeaderInfo info = ParseMpeg4Header(bytes);
    EXPECT_EQ(info.govHours, 1u);
    EXPECT_EQ(info.govMinutes, 2u);
    EXPECT_EQ(info.govSeconds, 3u);
    EXPECT_EQ(info.vopCodingType, 1);
    EXPECT_EQ(info.vopTimeIncrement, 3u);
}

TEST(JpegPictureSize, StartOfFrameAfterOtherSegments) {
    const std::vector<uint8_t> jpeg =
        Hex("ffd8"
            "ffe000104a46494600010100000100010000"
            "ffdb0004aabb"
            "ffc0000b0801e002800301220002");
    auto size = JpegPictureSize(jpeg);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, (PictureSize{640, 480}));
    EXPECT_FALSE(JpegPictureSize(std::span(jpeg).first(jpeg.size() - 8)).has_value());
    EXPECT_FALSE(JpegPictureSize(Hex("ffd8ffda000c")).has_value());
    EXPECT_FALSE(JpegPictureSize(Hex("ffd8ffdb0000ffc0")).has_value());
}

TEST(DecodeHexText, OddOrForeignDigitsAreNoBytes) {
    EXPECT_EQ(DecodeHexText("00B6aF").value(), (std::vector<uint8_t>{0x00, 0xB6, 0xAF}));
    EXPECT_FALSE(DecodeHexText("000001b").has_value());
    EXPECT_FALSE(DecodeHexText("0g").has_value());
    EXPECT_TRUE(DecodeHexText("").value().empty());
}

}  // namespace
}  // namespace streaming

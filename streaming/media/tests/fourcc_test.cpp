#include "streaming/media/fourcc.h"

#include <gtest/gtest.h>

#include "streaming/common/media_frame_header.h"

namespace streaming {
namespace {

TEST(FourCC, Classes) {
    const std::pair<uint32_t, int> cases[] = {
        {kFourCCG711, 1}, {kFourCCG726, 1}, {kFourCCM4s2, 2}, {kFourCCH264, 2}, {kFourCCMpg4, 2},
        {kFourCCXvid, 2}, {kFourCCXid, 2},  {kFourCCMjpg, 2}, {kFourCCMeta, 3}, {kFourCCPcmu, 0},
        {kFourCCPcma, 0}, {kFourCCMp4a, 0}, {kFourCCPcm, 0},  {0, 0},
    };
    for (auto [tag, expected] : cases) {
        EXPECT_EQ(ClassifyFourCC(tag), expected) << std::hex << tag;
    }
    EXPECT_EQ(MakeFourCC("MJPG"), 0x47504A4Du);
    EXPECT_EQ(MakeFourCC("META"), 0x4154454Du);
}

TEST(FourCC, TagChoiceOfBothLibraries) {
    struct Case {
        const char* name;
        uint8_t pt;
        const char* medium;
        std::optional<TagChoice> tolvane;
        TagChoice mirrasol;
    };
    const Case cases[] = {
        {"H264", 96, "video", TagChoice{kFourCCH264, 0}, {kFourCCH264, 0}},
        {"MP4V-ES", 96, "video", TagChoice{kFourCCMpg4, 0}, {kFourCCM4s2, 0}},
        {"JPEG", 96, "video", TagChoice{kFourCCMjpg, 0}, {kFourCCMjpg, 0}},
        {"ANYTHING", 26, "video", TagChoice{kFourCCMjpg, 0}, {kFourCCMjpg, 0}},
        {"PCMU", 0, "audio", TagChoice{kFourCCG711, 1}, {kFourCCPcmu, 16}},
        {"PCMA", 8, "audio", TagChoice{kFourCCG711, 0}, {kFourCCPcma, 16}},
        {"G726-32", 97, "audio", TagChoice{kFourCCG726, 32}, {kFourCCG726, 32}},
        {"G726", 97, "audio", TagChoice{kFourCCG726, 0}, {kFourCCG726, 0}},
        // AAL2 packing is repacked to the plain order, so it carries its rate as the plain does.
        {"AAL2-G726-32", 97, "audio", TagChoice{kFourCCG726, 32}, {kFourCCG726, 32}},
        {"AAL2-G726-24", 97, "audio", TagChoice{kFourCCG726, 24}, {kFourCCG726, 24}},
        {"AAL2-G726-16", 97, "audio", TagChoice{kFourCCG726, 16}, {kFourCCG726, 16}},
        {"AAL2-G726-40", 97, "audio", TagChoice{kFourCCG726, 40}, {kFourCCG726, 40}},
        // No rate the coder has: not repacked, so no rate that would let a host play it.
        {"AAL2-G726-33", 97, "audio", TagChoice{kFourCCG726, 0}, {kFourCCG726, 0}},
        {"AAL2-G726", 97, "audio", TagChoice{kFourCCG726, 0}, {kFourCCG726, 0}},
        {"AAL2-G726-32X", 97, "audio", TagChoice{kFourCCG726, 0}, {kFourCCG726, 0}},
        {"MPEG4-GENERIC", 97, "audio", std::nullopt, {kFourCCMp4a, 0}},
        {"MPEG4-GENERIC", 98, "application", TagChoice{kFourCCMeta, 0}, {kFourCCG711, 0}},
        {"VND.ONVIF.METADATA", 107, "application", TagChoice{kFourCCMeta, 0}, {kFourCCG711, 0}},
        {"L16", 11, "audio", std::nullopt, {kFourCCG711, 0}},
        {"", 96, "application", std::nullopt, {kFourCCG711, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.pt));
        auto tolvane = ChooseTolvaneTag(c.name, c.pt, c.medium);
        ASSERT_EQ(tolvane.has_value(), c.tolvane.has_value());
        if (tolvane) {
            EXPECT_EQ(tolvane->fourcc, c.tolvane->fourcc);
            EXPECT_EQ(tolvane->parameter, c.tolvane->parameter);
        }
        TagChoice mirrasol = ChooseMirrasolTag(c.name, c.pt);
        EXPECT_EQ(mirrasol.fourcc, c.mirrasol.fourcc);
        EXPECT_EQ(mirrasol.parameter, c.mirrasol.parameter);
    }
    EXPECT_EQ(AudioFrameKind(8000, 1), (8000u << 16) | 1u);
}

TEST(MediaFrameHeader, MirrasolWritersPutEachFieldAtItsOffset) {
    auto word32 = [](const uint8_t* p) {
        return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    };
    auto word16 = [](const uint8_t* p) { return p[0] | p[1] << 8; };
    uint8_t bytes[48];
    StoreFrameHeader(bytes, MirrasolVideoHeader(kFourCCH264, true, 1234, 640, 480, 7, 0xA1B2C3D4));
    EXPECT_EQ(word16(bytes + 0), 1);
    EXPECT_EQ(word16(bytes + 2), 2);
    EXPECT_EQ(word32(bytes + 4), kFourCCH264);
    EXPECT_EQ(word32(bytes + 8), 1234u);
    EXPECT_EQ(word16(bytes + 12), 480);
    EXPECT_EQ(word16(bytes + 14), 640);
    EXPECT_EQ(word32(bytes + 28), 7u);
    EXPECT_EQ(word32(bytes + 40), 0xA1B2C3D4u);
    EXPECT_EQ(word32(bytes + 44), 0u);

    StoreFrameHeader(bytes, MirrasolAudioHeader(kFourCCPcmu, 160, 16, 8000, 1, 99));
    EXPECT_EQ(word16(bytes + 0), 1);
    EXPECT_EQ(word16(bytes + 2), 1);
    EXPECT_EQ(word16(bytes + 12), 16);
    EXPECT_EQ(word16(bytes + 14), 8000);
    EXPECT_EQ(word32(bytes + 20), 1u << 16);
    EXPECT_EQ(word32(bytes + 40), 99u);
    EXPECT_EQ(LoadFrameHeader(bytes).length, 160u);
}

}  // namespace
}  // namespace streaming

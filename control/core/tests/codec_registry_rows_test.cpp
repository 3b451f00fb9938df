// The control's decoders as the codec registry picks them: for every FourCC of the registry the
// decoder class, the audio codec, the accepted tag, and the picture probe; unknown tags get
// nothing and probe nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "control/core/codec_globals.h"
#include "control/core/codec_h264_dec.h"
#include "control/core/codec_header.h"
#include "control/core/codec_mjpg_dec.h"
#include "control/core/codec_mpg4_dec.h"
#include "control/core/codec_video_dec.h"
#include "media/codec_audio.h"
#include "media/codec_registry.h"

namespace control {
namespace {

enum class Made { kNone, kMpg4, kMjpg, kH264 };

Made MadeOf(const codec_MPEG_dec* decoder) {
    if (decoder == nullptr) {
        return Made::kNone;
    }
    if (dynamic_cast<const codec_MPG4_dec*>(decoder) != nullptr) {
        return Made::kMpg4;
    }
    if (dynamic_cast<const codec_MJPG_dec*>(decoder) != nullptr) {
        return Made::kMjpg;
    }
    if (dynamic_cast<const codec_H264_dec*>(decoder) != nullptr) {
        return Made::kH264;
    }
    ADD_FAILURE() << "a decoder of no known class";
    return Made::kNone;
}

uint32_t Tag(const char* text) {
    uint32_t fourcc = 0;
    std::memcpy(&fourcc, text, 4);
    return fourcc;
}

struct Row {
    const char* tag;
    Made video;
    bool audio;
    const char* accepted;  // SupportedCodecFourCC without a header; "" for 0
};

const Row kRows[] = {
    {"H264", Made::kH264, false, "H264"}, {"MPG4", Made::kMpg4, false, "MPG4"},
    {"M4S2", Made::kMpg4, false, "M4S2"}, {"XVID", Made::kNone, false, "XVID"},
    {"X_ID", Made::kNone, false, "XVID"}, {"MJPG", Made::kMjpg, false, "MJPG"},
    {"g711", Made::kNone, true, "g711"},  {"g726", Made::kNone, true, "g726"},
    {"PCM_", Made::kNone, true, "PCM_"},  {"META", Made::kNone, false, ""},
};

class ControlCodecRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CodecGlobalsInit()); }
};

TEST_F(ControlCodecRows, EveryRegistryFourCCGetsItsDecoder) {
    ASSERT_EQ(media::CodecEntries().size(), std::size(kRows));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.tag);
        const uint32_t fourcc = Tag(row.tag);
        ASSERT_NE(media::FindCodecEntry(fourcc), nullptr);
        EXPECT_EQ(MadeOf(MakeVideoDecoder(fourcc).get()), row.video);
        EXPECT_EQ(codec_video_dec(fourcc, 0).HasDecoder(), row.video != Made::kNone);
        EXPECT_EQ(VideoCodecOf(fourcc).has_value(), row.video != Made::kNone);
        EXPECT_EQ(media::codec_audio_dec(fourcc).HasCodec(), row.audio);
        EXPECT_EQ(media::codec_audio_enc(fourcc).HasCodec(), row.audio);
        EXPECT_EQ(SupportedCodecFourCC(fourcc, nullptr, 0),
                  row.accepted[0] == '\0' ? 0u : Tag(row.accepted));
    }
}

TEST_F(ControlCodecRows, UnknownFourCCGetsNothing) {
    const uint8_t bytes[64] = {0, 0, 0, 1, 0x67};
    for (const char* tag : {"h264", "AAC_", "X264", "PCMU"}) {
        SCOPED_TRACE(tag);
        const uint32_t fourcc = Tag(tag);
        EXPECT_EQ(MakeVideoDecoder(fourcc), nullptr);
        codec_video_dec holder(fourcc, 0);
        EXPECT_FALSE(holder.HasDecoder());
        size_t headerLength = 1;
        EXPECT_FALSE(holder.Init(320, 240, bytes, sizeof bytes, headerLength));
        EXPECT_EQ(headerLength, 0u);
        media::PictureDesc picture;
        EXPECT_FALSE(holder.Decode(bytes, sizeof bytes, picture, true));
        EXPECT_FALSE(holder.Close());
        EXPECT_FALSE(media::codec_audio_dec(fourcc).HasCodec());
        EXPECT_EQ(SupportedCodecFourCC(fourcc, nullptr, 0), 0u);
        EXPECT_EQ(CodecHeaderLength(fourcc, bytes, sizeof bytes), 0u);
        EXPECT_EQ(CodecBitCount(fourcc), 0);
        EXPECT_EQ(ProbeVideoSize(fourcc, bytes, sizeof bytes), 0u);
    }
}

}  // namespace
}  // namespace control

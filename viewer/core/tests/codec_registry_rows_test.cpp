// Halvorin's decoders as the codec registry picks them: for every FourCC of the registry the
// decoder class, the library codec it opens and the bits per pixel; unknown tags get a holder
// that answers false.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <vector>

#include "media/codec_registry.h"
#include "viewer/core/media_codecs.h"

namespace viewer {
namespace {

// Names the decoder class an object turned out to be, so expectations compare enums instead of
// pointers.
enum class Made { kNone, kM4s2, kMjpg, kH264 };

// Tests the casts in a fixed order and falls back to kNone for null or any other subclass of
// codec_MPEG_dec.
Made MadeOf(const codec_MPEG_dec* decoder) {
    if (decoder == nullptr) {
        return Made::kNone;
    }
    if (dynamic_cast<const codec_M4S2_dec*>(decoder) != nullptr) {
        return Made::kM4s2;
    }
    if (dynamic_cast<const codec_MJPG_dec*>(decoder) != nullptr) {
        return Made::kMjpg;
    }
    if (dynamic_cast<const codec_H264_dec*>(decoder) != nullptr) {
        return Made::kH264;
    }
    return Made::kNone;
}

// Packs the first four characters in native byte order, matching how the registry's FourCC words
// are compared. The text must have at least four bytes.
uint32_t Tag(const char* text) {
    uint32_t fourcc = 0;
    std::memcpy(&fourcc, text, 4);
    return fourcc;
}

// Only H264, M4S2 and MJPG have video decoders. The other registry tags are present but report no
// decoder, a codec id of 0, a FourCC of 0 and 0 bits per pixel.
TEST(ViewerCodecRows, EveryRegistryFourCCGetsItsDecoder) {
    const struct {
        const char* tag;
        Made video;
        int codecId;
    } rows[] = {
        {"H264", Made::kH264, AV_CODEC_ID_H264},
        {"MPG4", Made::kNone, 0},
        {"M4S2", Made::kM4s2, AV_CODEC_ID_MPEG4},
        {"XVID", Made::kNone, 0},
        {"X_ID", Made::kNone, 0},
        {"MJPG", Made::kMjpg, AV_CODEC_ID_MJPEG},
        {"g711", Made::kNone, 0},
        {"g726", Made::kNone, 0},
        {"PCM_", Made::kNone, 0},
        {"META", Made::kNone, 0},
    };
    // The registry size must equal the table size, so any new registry entry fails here until a
    // row is added for it.
    ASSERT_EQ(media::CodecEntries().size(), std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        const uint32_t fourcc = Tag(row.tag);
        ASSERT_NE(media::FindCodecEntry(fourcc), nullptr);
        // Every decoding family reports 24 bits per pixel, and non-decoding tags report 0.
        const bool decodes = row.video != Made::kNone;
        EXPECT_EQ(codec_video_dec(fourcc).HasDecoder(), decodes);
        EXPECT_EQ(VideoFourCC(fourcc), decodes ? fourcc : 0u);
        EXPECT_EQ(VideoCodecId(fourcc), row.codecId);
        EXPECT_EQ(VideoBitsPerPixel(fourcc), decodes ? 24 : 0);
    }
    // Each family's row makes its own class.
    EXPECT_EQ(MadeOf(kH264DecoderRow.make().get()), Made::kH264);
    EXPECT_EQ(MadeOf(kM4s2DecoderRow.make().get()), Made::kM4s2);
    EXPECT_EQ(MadeOf(kMjpgDecoderRow.make().get()), Made::kMjpg);
    // Each row's family enum must match the class its make() builds.
    EXPECT_EQ(kH264DecoderRow.family, media::VideoFamily::kH264);
    EXPECT_EQ(kM4s2DecoderRow.family, media::VideoFamily::kMpeg4);
    EXPECT_EQ(kMjpgDecoderRow.family, media::VideoFamily::kMjpeg);
}

// Tags are matched byte for byte: lowercase "h264" is unknown, and "MPG4" is registered but has no
// decoder.
TEST(ViewerCodecRows, UnknownFourCCGetsAHolderThatAnswersFalse) {
    // The input is non-empty, so the false results come from the missing decoder rather than from
    // an empty buffer.
    const uint8_t bytes[64] = {0, 0, 0, 1, 0x67};
    std::vector<uint8_t> out(PictureBytes(kFourCCYuy2, 320, 240));
    for (const char* tag : {"h264", "AAC_", "X264", "MPG4"}) {
        SCOPED_TRACE(tag);
        const uint32_t fourcc = Tag(tag);
        codec_video_dec holder(fourcc);
        EXPECT_FALSE(holder.HasDecoder());
        // Init is refused even when it is given a valid H.264 codec id.
        EXPECT_FALSE(holder.Init(VideoCodecId(kFourCCH264), 320, 240));
        DecodedPicture picture;
        EXPECT_FALSE(holder.Decode(bytes, sizeof bytes, out.data(), kFourCCYuy2, picture));
        holder.Close();
        // Probing the picture size through an unknown tag yields 0 rather than a size.
        EXPECT_EQ(ProbePictureSize(fourcc, bytes, sizeof bytes), 0u);
        EXPECT_EQ(VideoCodecId(fourcc), 0);
    }
}

}  // namespace
}  // namespace viewer

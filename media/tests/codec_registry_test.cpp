// The codec registry's two halves row by row: every FourCC's class, hold-back and depacketiser
// (the RTP half), its decoder family, the products that decode it, its accepted tag, probes and
// recorded tag and bit count (the decode half); unknown tags refused by both; and each probe on
// frames a real encoder made.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>
#include <vector>

#include "media/codec_registry.h"
#include "streaming/media/codec_table.h"
#include "streaming/media/fourcc.h"
#include "testing/video_fixtures.h"

namespace media {
namespace {

using namespace streaming;
using testing_support::Bytes;

constexpr int kNotInRtpHalf = -1;
constexpr uint8_t kBoth = kDecodedByControl | kDecodedByViewer;

struct Row {
    const char* tag;
    int fourccClass;
    int held;  // frames UDP video holds back; kNotInRtpHalf when the RTP half has no row
    bool depacketizer;
    VideoFamily video;
    AudioFamily audio;
    uint8_t decodedBy;
    const char* acceptedAs;  // "" when refused
    bool headerCheck;
    bool configProbe;
    bool sizeProbe;
    const char* aviTag;
    int aviBits;
};

const Row kRows[] = {
    {"H264", kClassVideo, 15, true, VideoFamily::kH264, AudioFamily::kNone, kBoth, "H264", false,
     true, true, "H264", 24},
    {"MPG4", kClassVideo, 15, true, VideoFamily::kMpeg4, AudioFamily::kNone, kDecodedByControl,
     "MPG4", false, true, true, "M4S2", 24},
    {"M4S2", kClassVideo, 15, true, VideoFamily::kMpeg4, AudioFamily::kNone, kBoth, "M4S2", false,
     true, true, "M4S2", 24},
    {"XVID", kClassVideo, 15, false, VideoFamily::kNone, AudioFamily::kNone, kDecodedByNone, "XVID",
     true, false, false, "XVID", 12},
    {"X_ID", kClassVideo, 15, false, VideoFamily::kNone, AudioFamily::kNone, kDecodedByNone, "XVID",
     true, false, false, "X_ID", 0},
    {"MJPG", kClassVideo, 2, true, VideoFamily::kMjpeg, AudioFamily::kNone, kBoth, "MJPG", false,
     false, true, "MJPG", 24},
    {"g711", kClassAudio, 1, true, VideoFamily::kNone, AudioFamily::kG711, kBoth, "g711", false,
     false, false, "g711", 0},
    {"g726", kClassAudio, 1, true, VideoFamily::kNone, AudioFamily::kG726, kBoth, "g726", false,
     false, false, "g726", 0},
    {"PCM_", kClassNone, kNotInRtpHalf, false, VideoFamily::kNone, AudioFamily::kPcm,
     kDecodedByControl, "PCM_", false, false, false, "PCM_", 0},
    {"META", kClassMetadata, 1, true, VideoFamily::kNone, AudioFamily::kNone, kDecodedByNone, "",
     false, false, false, "META", 0},
};

uint32_t Tag(const char* text) {
    return text[0] == '\0' ? 0
                           : static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

TEST(CodecRegistry, EveryFourCCInBothHalves) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.tag);
        const uint32_t fourcc = Tag(row.tag);
        EXPECT_EQ(ClassifyFourCC(fourcc), row.fourccClass);
        const CodecHandler* rtp = FindCodec(fourcc);
        if (row.held == kNotInRtpHalf) {
            EXPECT_EQ(rtp, nullptr);
        } else {
            ASSERT_NE(rtp, nullptr);
            EXPECT_EQ(static_cast<int>(rtp->udpFramesHeld), row.held);
            EXPECT_EQ(rtp->make != nullptr, row.depacketizer);
            EXPECT_EQ(static_cast<int>(rtp->fourccClass), row.fourccClass);
        }

        const CodecEntry* codec = FindCodecEntry(fourcc);
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->fourcc, fourcc);
        EXPECT_EQ(codec->video, row.video);
        EXPECT_EQ(codec->audio, row.audio);
        EXPECT_EQ(codec->decodedBy, row.decodedBy);
        EXPECT_EQ(codec->acceptedAs, Tag(row.acceptedAs));
        EXPECT_EQ(codec->headerCheck != nullptr, row.headerCheck);
        EXPECT_EQ(codec->configLength != nullptr, row.configProbe);
        EXPECT_EQ(codec->recordedConfigLength != nullptr, row.configProbe);
        EXPECT_EQ(codec->pictureSize != nullptr, row.sizeProbe);
        EXPECT_EQ(AviVideoTag(fourcc), Tag(row.aviTag));
        EXPECT_EQ(codec->aviBitCount, row.aviBits);

        for (const DecodedBy product : {kDecodedByControl, kDecodedByViewer}) {
            const bool decodes = (row.decodedBy & product) != 0;
            EXPECT_EQ(FindVideoDecoder(fourcc, product) != nullptr,
                      decodes && row.video != VideoFamily::kNone);
            EXPECT_EQ(FindAudioDecoder(fourcc, product) != nullptr,
                      decodes && row.audio != AudioFamily::kNone);
        }
    }
}

// A codec added to the registry without its row above fails here, so the table stays whole.
TEST(CodecRegistry, TableCoversEveryRow) {
    ASSERT_EQ(CodecEntries().size(), std::size(kRows));
    for (const CodecEntry& codec : CodecEntries()) {
        bool listed = false;
        for (const Row& row : kRows) {
            listed = listed || Tag(row.tag) == codec.fourcc;
        }
        EXPECT_TRUE(listed) << std::string(reinterpret_cast<const char*>(&codec.fourcc), 4);
    }
}

TEST(CodecRegistry, UnknownFourCCIsRefusedByBothHalves) {
    for (const char* text : {"h264", "AAC_", "X264", "\xFF\xFF\xFF\xFF"}) {
        SCOPED_TRACE(text);
        const uint32_t fourcc = Tag(text);
        EXPECT_EQ(ClassifyFourCC(fourcc), kClassNone);
        EXPECT_EQ(FindCodec(fourcc), nullptr);
        EXPECT_EQ(FindCodecEntry(fourcc), nullptr);
        EXPECT_EQ(FindVideoDecoder(fourcc, kDecodedByControl), nullptr);
        EXPECT_EQ(FindVideoDecoder(fourcc, kDecodedByViewer), nullptr);
        EXPECT_EQ(FindAudioDecoder(fourcc, kDecodedByControl), nullptr);
        // A recording keeps the camera's own tag.
        EXPECT_EQ(AviVideoTag(fourcc), fourcc);
    }
    EXPECT_EQ(FindCodecEntry(0), nullptr);
    EXPECT_EQ(ClassifyFourCC(0), kClassNone);
    EXPECT_EQ(VideoFamilyCodecId(VideoFamily::kNone), 0);
}

// Only names both libraries tag alike are the table's; the rest stay each library's own rules.
TEST(CodecRegistry, EncodingNamesOfTheRtpHalf) {
    const CodecHandler* h264 = FindCodecByName("H264");
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->fourcc, kFourCCH264);
    for (const char* name : {"h264", "H264 ", "", "JPEG", "MP4V-ES", "PCMU", "G726-32"}) {
        EXPECT_EQ(FindCodecByName(name), nullptr) << name;
    }
    EXPECT_EQ(ChooseTolvaneTag("H264", 96, "video")->fourcc, kFourCCH264);
    EXPECT_EQ(ChooseMirrasolTag("H264", 96).fourcc, kFourCCH264);
}

TEST(CodecRegistry, FamiliesOpenTheirLibraryDecoders) {
    const struct {
        VideoFamily family;
        AVCodecID id;
    } families[] = {{VideoFamily::kMpeg4, AV_CODEC_ID_MPEG4},
                    {VideoFamily::kMjpeg, AV_CODEC_ID_MJPEG},
                    {VideoFamily::kH264, AV_CODEC_ID_H264}};
    ASSERT_EQ(LibraryVideoFamilies().size(), std::size(families));
    for (size_t i = 0; i < std::size(families); ++i) {
        // The order is the one the control finds its decoders in.
        EXPECT_EQ(LibraryVideoFamilies()[i], families[i].family);
        EXPECT_EQ(VideoFamilyCodecId(families[i].family), families[i].id);
    }
}

// Each video codec's probes on the first frame of a stream ffmpeg encoded at a size of its own.
TEST(CodecRegistry, ProbesReadRealFrames) {
    const struct {
        const char* tag;
        int width;
        int height;
        const char* arguments;
        bool config;
    } cases[] = {
        {"H264", 208, 160, "-c:v libx264 -pix_fmt yuv420p -g 10 -x264-params aud=1 -f h264", true},
        {"MPG4", 176, 144, "-c:v mpeg4 -g 10 -f m4v", true},
        {"M4S2", 176, 144, "-c:v mpeg4 -g 10 -f m4v", true},
        {"MJPG", 160, 112, "-c:v mjpeg -pix_fmt yuvj420p -f mjpeg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        testing_support::ScratchFolder folder;
        const Bytes stream = testing_support::FfmpegEncode(
            folder, std::string("probe_") + c.tag,
            "-f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                ":rate=25 -frames:v 2 " + c.arguments);
        ASSERT_FALSE(stream.empty());
        const std::string tag = c.tag;
        const std::vector<Bytes> frames = tag == "H264"   ? testing_support::SplitH264(stream)
                                          : tag == "MJPG" ? testing_support::SplitJpeg(stream)
                                                          : testing_support::SplitMpeg4(stream);
        ASSERT_FALSE(frames.empty());
        const Bytes& key = frames[0];
        const CodecEntry* codec = FindCodecEntry(Tag(c.tag));
        ASSERT_NE(codec, nullptr);
        ASSERT_NE(codec->pictureSize, nullptr);
        const PictureSize size = codec->pictureSize(*codec, key.data(), key.size());
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        // A frame cut short of its headers tells no size.
        const PictureSize none = codec->pictureSize(*codec, key.data(), 3);
        EXPECT_EQ(none.width, 0);
        if (!c.config) {
            continue;
        }
        // The configuration ends where the key frame's picture data begins: what follows it
        // opens with a start code, and it is neither empty nor the whole frame.
        const size_t config = codec->configLength(key.data(), key.size());
        ASSERT_GT(config, 0u);
        ASSERT_LT(config + 4, key.size());
        EXPECT_EQ(key[config], 0);
        EXPECT_EQ(key[config + 1], 0);
        EXPECT_LE(codec->recordedConfigLength(key.data(), key.size()), config);
        EXPECT_EQ(codec->configLength(nullptr, key.size()), 0u);
    }
}

}  // namespace
}  // namespace media

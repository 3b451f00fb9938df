/*
 * Holds the fixed codec table and the libavcodec ids of the video families, and answers lookups
 * over them. Every lookup is a linear scan that returns the first row whose FourCC matches, and
 * the decoder lookups also require a family and the asking product's bit. The picture-size probe
 * opens a fresh libavcodec decoder for each call, so no state carries over between frames.
 */
#include "media/codec_registry.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <array>

#include "media/codec_probes.h"
#include "media/video_decoder_core.h"

namespace media {
namespace {

using namespace streaming;

// Rows with this value open a decoder in both products.
constexpr uint8_t kBoth = kDecodedByControl | kDecodedByViewer;

// "MPG4" names another codec in AVI files; MPEG-4 Visual is tagged "M4S2".
constexpr std::array<CodecEntry, 10> kCodecs = {{
    {.fourcc = kFourCCH264,
     .video = VideoFamily::kH264,
     .decodedBy = kBoth,
     .acceptedAs = kFourCCH264,
     .configLength = &H264ConfigLength,
     .recordedConfigLength = &H264ConfigLength,
     .pictureSize = &ProbeDecodedPictureSize,
     .aviBitCount = 24},
    {.fourcc = kFourCCMpg4,
     .video = VideoFamily::kMpeg4,
     .decodedBy = kDecodedByControl,
     .acceptedAs = kFourCCMpg4,
     .configLength = &Mpeg4ConfigLength,
     .recordedConfigLength = &Mpeg4RecordedConfigLength,
     .pictureSize = &ProbeDecodedPictureSize,
     .aviTag = kFourCCM4s2,
     .aviBitCount = 24},
    {.fourcc = kFourCCM4s2,
     .video = VideoFamily::kMpeg4,
     .decodedBy = kBoth,
     .acceptedAs = kFourCCM4s2,
     .configLength = &Mpeg4ConfigLength,
     .recordedConfigLength = &Mpeg4RecordedConfigLength,
     .pictureSize = &ProbeDecodedPictureSize,
     .aviBitCount = 24},
    // XviD streams are taken (and recorded) but decoded by neither product.
    {.fourcc = kFourCCXvid,
     .acceptedAs = kFourCCXvid,
     .headerCheck = &HasXvidUserData,
     .aviBitCount = 12},
    {.fourcc = kFourCCXid, .acceptedAs = kFourCCXvid, .headerCheck = &HasXvidUserData},
    {.fourcc = kFourCCMjpg,
     .video = VideoFamily::kMjpeg,
     .decodedBy = kBoth,
     .acceptedAs = kFourCCMjpg,
     .pictureSize = &ProbeDecodedPictureSize,
     .aviBitCount = 24},
    {.fourcc = kFourCCG711,
     .audio = AudioFamily::kG711,
     .decodedBy = kBoth,
     .acceptedAs = kFourCCG711},
    {.fourcc = kFourCCG726,
     .audio = AudioFamily::kG726,
     .decodedBy = kBoth,
     .acceptedAs = kFourCCG726},
    {.fourcc = kFourCCPcm,
     .audio = AudioFamily::kPcm,
     .decodedBy = kDecodedByControl,
     .acceptedAs = kFourCCPcm},
    {.fourcc = kFourCCMeta},
}};

struct FamilyCodec {
    VideoFamily family;
    AVCodecID id;
};

// Named ids: the numbers of older library versions mean other codecs today.
constexpr FamilyCodec kFamilyCodecs[] = {
    {VideoFamily::kMpeg4, AV_CODEC_ID_MPEG4},
    {VideoFamily::kMjpeg, AV_CODEC_ID_MJPEG},
    {VideoFamily::kH264, AV_CODEC_ID_H264},
};

// Checked at compile time, so a family added past kVideoFamilySlots fails the build instead of
// overrunning a table indexed by family.
constexpr bool FamiliesFitTheirSlots() {
    for (const CodecEntry& codec : kCodecs) {
        if (static_cast<size_t>(codec.video) >= kVideoFamilySlots) {
            return false;
        }
    }
    return true;
}
static_assert(FamiliesFitTheirSlots(), "kVideoFamilySlots must cover every family");

// Built at compile time from kFamilyCodecs, so both keep the same order: MPEG-4, MJPEG, then
// H.264.
constexpr std::array<VideoFamily, std::size(kFamilyCodecs)> kLibraryFamilies = [] {
    std::array<VideoFamily, std::size(kFamilyCodecs)> families{};
    for (size_t i = 0; i < families.size(); ++i) {
        families[i] = kFamilyCodecs[i].family;
    }
    return families;
}();

}  // namespace

const CodecEntry* FindCodecEntry(uint32_t fourcc) {
    for (const CodecEntry& codec : kCodecs) {
        if (codec.fourcc == fourcc) {
            return &codec;
        }
    }
    return nullptr;
}

std::span<const CodecEntry> CodecEntries() {
    return kCodecs;
}

const CodecEntry* FindVideoDecoder(uint32_t fourcc, DecodedBy product) {
    const CodecEntry* codec = FindCodecEntry(fourcc);
    // A FourCC known only as audio, or decoded only by the other product, gives null.
    return codec != nullptr && codec->video != VideoFamily::kNone && (codec->decodedBy & product)
               ? codec
               : nullptr;
}

const CodecEntry* FindAudioDecoder(uint32_t fourcc, DecodedBy product) {
    const CodecEntry* codec = FindCodecEntry(fourcc);
    return codec != nullptr && codec->audio != AudioFamily::kNone && (codec->decodedBy & product)
               ? codec
               : nullptr;
}

int VideoFamilyCodecId(VideoFamily family) {
    for (const FamilyCodec& codec : kFamilyCodecs) {
        if (codec.family == family) {
            return codec.id;
        }
    }
    // 0 is AV_CODEC_ID_NONE, which the probe below treats as having no decoder.
    return 0;
}

std::span<const VideoFamily> LibraryVideoFamilies() {
    return kLibraryFamilies;
}

PictureSize ProbeDecodedPictureSize(const CodecEntry& codec, const uint8_t* bytes, size_t length) {
    const int id = VideoFamilyCodecId(codec.video);
    if (id == 0) {
        return {};
    }
    VideoDecoderCore decoder;
    if (!decoder.Open(avcodec_find_decoder(static_cast<AVCodecID>(id)))) {
        return {};
    }
    PictureDesc unused;
    // The decode result is ignored; the decoder's width and height are read even when no picture
    // came out.
    decoder.Decode(bytes, length, unused);
    return {decoder.Width(), decoder.Height()};
}

uint32_t AviVideoTag(uint32_t fourcc) {
    const CodecEntry* codec = FindCodecEntry(fourcc);
    // An unknown FourCC is returned as itself.
    return codec != nullptr ? codec->aviTag : fourcc;
}

}  // namespace media

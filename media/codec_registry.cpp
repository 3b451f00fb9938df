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

constexpr uint8_t kBoth = kDecodedByControl | kDecodedByViewer;

// "MPG4" names another codec in AVI files; MPEG-4 Visual is tagged "M4S2".
constexpr std::array<CodecEntry, 10> kCodecs = {{
    {kFourCCH264, VideoFamily::kH264, AudioFamily::kNone, kBoth, kFourCCH264, nullptr,
     &H264ConfigLength, &H264ConfigLength, &ProbeDecodedPictureSize, kFourCCH264, 24},
    {kFourCCMpg4, VideoFamily::kMpeg4, AudioFamily::kNone, kDecodedByControl, kFourCCMpg4, nullptr,
     &Mpeg4ConfigLength, &Mpeg4RecordedConfigLength, &ProbeDecodedPictureSize, kFourCCM4s2, 24},
    {kFourCCM4s2, VideoFamily::kMpeg4, AudioFamily::kNone, kBoth, kFourCCM4s2, nullptr,
     &Mpeg4ConfigLength, &Mpeg4RecordedConfigLength, &ProbeDecodedPictureSize, kFourCCM4s2, 24},
    {kFourCCXvid, VideoFamily::kNone, AudioFamily::kNone, kDecodedByNone, kFourCCXvid,
     &HasXvidUserData, nullptr, nullptr, nullptr, kFourCCXvid, 12},
    {kFourCCXid, VideoFamily::kNone, AudioFamily::kNone, kDecodedByNone, kFourCCXvid,
     &HasXvidUserData, nullptr, nullptr, nullptr, kFourCCXid, 0},
    {kFourCCMjpg, VideoFamily::kMjpeg, AudioFamily::kNone, kBoth, kFourCCMjpg, nullptr, nullptr,
     nullptr, &ProbeDecodedPictureSize, kFourCCMjpg, 24},
    {kFourCCG711, VideoFamily::kNone, AudioFamily::kG711, kBoth, kFourCCG711, nullptr, nullptr,
     nullptr, nullptr, kFourCCG711, 0},
    {kFourCCG726, VideoFamily::kNone, AudioFamily::kG726, kBoth, kFourCCG726, nullptr, nullptr,
     nullptr, nullptr, kFourCCG726, 0},
    {kFourCCPcm, VideoFamily::kNone, AudioFamily::kPcm, kDecodedByControl, kFourCCPcm, nullptr,
     nullptr, nullptr, nullptr, kFourCCPcm, 0},
    {kFourCCMeta, VideoFamily::kNone, AudioFamily::kNone, kDecodedByNone, 0, nullptr, nullptr,
     nullptr, nullptr, kFourCCMeta, 0},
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

constexpr bool FamiliesFitTheirSlots() {
    for (const CodecEntry& codec : kCodecs) {
        if (static_cast<size_t>(codec.video) >= kVideoFamilySlots) {
            return false;
        }
    }
    return true;
}
static_assert(FamiliesFitTheirSlots(), "kVideoFamilySlots must cover every family");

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
    decoder.Decode(bytes, length, unused);
    return {decoder.Width(), decoder.Height()};
}

uint32_t AviVideoTag(uint32_t fourcc) {
    const CodecEntry* codec = FindCodecEntry(fourcc);
    return codec != nullptr ? codec->aviTag : fourcc;
}

}  // namespace media

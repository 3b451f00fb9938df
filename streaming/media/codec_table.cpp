#include "streaming/media/codec_table.h"

#include <array>

#include "streaming/media/depacketizer.h"
#include "streaming/rtp/rtp_sources.h"

namespace streaming {
namespace {

constexpr uint32_t kHeld = 15;  // frames held back by UDP video, for at most the hold time
constexpr uint32_t kHeldJpeg = 2;

// The frames held back and the one in progress, each as large as allowed, with packets charged
// up to twice their payload, fit what a session may queue.
static_assert(rtp::kDefaultQueueBudget >= 2 * (kHeld + 1) * kVideoFrameLimit);

constexpr std::array<CodecHandler, 9> kCodecs = {{
    {kFourCCH264, kClassVideo, kHeld, &MakeH264Depacketizer, "H264"},
    {kFourCCMpg4, kClassVideo, kHeld, &MakeMpeg4Depacketizer},
    {kFourCCM4s2, kClassVideo, kHeld, &MakeMpeg4Depacketizer},
    {kFourCCXvid, kClassVideo, kHeld, nullptr},
    {kFourCCXid, kClassVideo, kHeld, nullptr},
    {kFourCCMjpg, kClassVideo, kHeldJpeg, &MakeJpegDepacketizer},
    {kFourCCG711, kClassAudio, 1, &MakeAudioDepacketizer},
    {kFourCCG726, kClassAudio, 1, &MakeAudioDepacketizer},
    {kFourCCMeta, kClassMetadata, 1, &MakeMetadataDepacketizer},
}};

}  // namespace

const CodecHandler* FindCodec(uint32_t fourcc) {
    for (const CodecHandler& codec : kCodecs) {
        if (codec.fourcc == fourcc) {
            return &codec;
        }
    }
    return nullptr;
}

const CodecHandler* FindCodecByName(std::string_view name) {
    for (const CodecHandler& codec : kCodecs) {
        if (codec.encodingName != nullptr && name == codec.encodingName) {
            return &codec;
        }
    }
    return nullptr;
}

int ClassifyFourCC(uint32_t fourcc) {
    const CodecHandler* codec = FindCodec(fourcc);
    return codec != nullptr ? codec->fourccClass : kClassNone;
}

std::optional<TagChoice> TolvaneTagRule(const SdpMedium& medium) {
    return ChooseTolvaneTag(medium.codecName, medium.payloadType, medium.mediumName);
}

}  // namespace streaming

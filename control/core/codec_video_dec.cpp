#include "control/core/codec_video_dec.h"

#include "control/core/codec_globals.h"
#include "control/core/codec_h264_dec.h"
#include "control/core/codec_mjpg_dec.h"
#include "control/core/codec_mpg4_dec.h"
#include "media/video_decoder_core.h"

namespace control {

namespace {

// The control's decoder class for each family it decodes.
constexpr VideoDecoderRow kDecoders[] = {kMpg4DecoderRow, kMjpgDecoderRow, kH264DecoderRow};

}  // namespace

std::unique_ptr<codec_MPEG_dec> MakeVideoDecoder(uint32_t fourcc) {
    const auto codec = VideoCodecOf(fourcc);
    if (!codec) {
        return nullptr;
    }
    for (const VideoDecoderRow& row : kDecoders) {
        if (row.family == *codec) {
            return row.make(fourcc);
        }
    }
    return nullptr;
}

codec_video_dec::codec_video_dec(uint32_t fourcc, int) : m_decoder(MakeVideoDecoder(fourcc)) {}

// The decoder frees its library objects itself, closed or not.
codec_video_dec::~codec_video_dec() = default;

bool codec_video_dec::Init(int width, int height, const uint8_t* header, size_t headerBytes,
                           size_t& headerLength) {
    if (!m_decoder) {
        headerLength = 0;
        return false;
    }
    return m_decoder->Init(width, height, header, headerBytes, headerLength);
}

bool codec_video_dec::Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                             bool keyFrame) {
    return m_decoder && m_decoder->Decode(bytes, length, picture, keyFrame);
}

bool codec_video_dec::QueryPictureInfo(media::PictureDesc& picture) {
    return m_decoder && m_decoder->QueryPictureInfo(picture);
}

bool codec_video_dec::Close() {
    return m_decoder && m_decoder->Close();
}

uint32_t ProbeVideoSize(uint32_t fourcc, const uint8_t* bytes, size_t length) {
    const media::CodecEntry* codec = media::FindVideoDecoder(fourcc, media::kDecodedByControl);
    // A family whose library decoder was not found probes nothing, as it decodes nothing.
    if (codec == nullptr || codec->pictureSize == nullptr ||
        (media::VideoFamilyCodecId(codec->video) != 0 &&
         CodecGlobalDecoder(codec->video) == nullptr)) {
        return 0;
    }
    const auto [width, height] = codec->pictureSize(*codec, bytes, length);
    // A size the decoders refuse, or one that does not fit its 16 bits, is no size.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
        int64_t{width} * height > media::kLargestPicturePixels) {
        return 0;
    }
    return static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height);
}

}  // namespace control

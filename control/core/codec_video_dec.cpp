#include "control/core/codec_video_dec.h"

#include "control/core/codec_globals.h"
#include "control/core/codec_h264_dec.h"
#include "control/core/codec_mjpg_dec.h"
#include "control/core/codec_mpg4_dec.h"
#include "media/video_decoder_core.h"

namespace control {

std::unique_ptr<codec_MPEG_dec> MakeVideoDecoder(uint32_t fourcc) {
    const auto codec = VideoCodecOf(fourcc);
    if (!codec) {
        return nullptr;
    }
    switch (*codec) {
        case VideoCodec::kMpeg4:
            return std::make_unique<codec_MPG4_dec>(fourcc);
        case VideoCodec::kMjpeg:
            return std::make_unique<codec_MJPG_dec>();
        case VideoCodec::kH264:
            return std::make_unique<codec_H264_dec>();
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
    const auto codec = VideoCodecOf(fourcc);
    if (!codec) {
        return 0;
    }
    media::VideoDecoderCore decoder;
    if (!decoder.Open(CodecGlobalDecoder(*codec))) {
        return 0;
    }
    media::PictureDesc unused;
    decoder.Decode(bytes, length, unused);
    const int width = decoder.Width();
    const int height = decoder.Height();
    // A size the decoders refuse, or one that does not fit its 16 bits, is no size.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
        int64_t{width} * height > media::kLargestPicturePixels) {
        return 0;
    }
    return static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height);
}

}  // namespace control

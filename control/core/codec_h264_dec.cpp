#include "control/core/codec_h264_dec.h"

#include "control/core/codec_globals.h"
#include "control/core/codec_header.h"
#include "streaming/media/fourcc.h"

namespace control {

bool codec_H264_dec::Init(int, int, const uint8_t* header, size_t headerBytes,
                          size_t& headerLength) {
    headerLength = CodecHeaderLength(streaming::kFourCCH264, header, headerBytes);
    return m_core.Open(CodecGlobalDecoder(VideoCodec::kH264));
}

bool codec_H264_dec::Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                            bool) {
    switch (m_core.Decode(bytes, length, picture)) {
        case media::VideoDecoderCore::Result::kPicture:
        case media::VideoDecoderCore::Result::kNoPicture:
            // A frame taken without a picture sits in the reorder buffer (B-frames): its picture
            // comes out with a later frame.
            return true;
        case media::VideoDecoderCore::Result::kFailed:
            break;
    }
    return false;
}

bool codec_H264_dec::Close() {
    m_core.Close();
    return true;
}

std::unique_ptr<codec_MPEG_dec> MakeH264Decoder(uint32_t) {
    return std::make_unique<codec_H264_dec>();
}

}  // namespace control

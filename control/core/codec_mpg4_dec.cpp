#include "control/core/codec_mpg4_dec.h"

#include "control/core/codec_globals.h"
#include "control/core/codec_header.h"

namespace control {

bool codec_MPG4_dec::Init(int, int, const uint8_t* header, size_t headerBytes,
                          size_t& headerLength) {
    headerLength = CodecHeaderLength(m_fourcc, header, headerBytes);
    return m_core.Open(CodecGlobalDecoder(VideoCodec::kMpeg4));
}

bool codec_MPG4_dec::Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                            bool) {
    switch (m_core.Decode(bytes, length, picture)) {
        case media::VideoDecoderCore::Result::kPicture:
        case media::VideoDecoderCore::Result::kNoPicture:
            // A decoder with B-frame delay holds a picture back until the next reference frame
            // has come: the frame was taken, its picture comes out later.
            return true;
        case media::VideoDecoderCore::Result::kFailed:
            break;
    }
    return false;
}

bool codec_MPG4_dec::Close() {
    m_core.Close();
    return true;
}

std::unique_ptr<codec_MPEG_dec> MakeMpg4Decoder(uint32_t fourcc) {
    return std::make_unique<codec_MPG4_dec>(fourcc);
}

}  // namespace control

/*
 * Opens the shared MJPEG handle in a VideoDecoderCore, and reports a frame as decoded only when a
 * picture came out.
 */
#include "control/core/codec_mjpg_dec.h"

#include "control/core/codec_globals.h"

namespace control {

bool codec_MJPG_dec::Init(int, int, const uint8_t*, size_t, size_t& headerLength) {
    headerLength = 0;  // a JPEG carries its tables in every picture
    return m_core.Open(CodecGlobalDecoder(VideoCodec::kMjpeg));
}

bool codec_MJPG_dec::Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                            bool) {
    // Unlike the H.264 and MPEG-4 decoders, kNoPicture answers false here.
    return m_core.Decode(bytes, length, picture) == media::VideoDecoderCore::Result::kPicture;
}

bool codec_MJPG_dec::Close() {
    m_core.Close();
    return true;
}

std::unique_ptr<codec_MPEG_dec> MakeMjpgDecoder(uint32_t) {
    return std::make_unique<codec_MJPG_dec>();
}

}  // namespace control

/*
 * Declares the H.264 decoder class over its own VideoDecoderCore and the row that
 * codec_video_dec's table matches by family to pick MakeH264Decoder, which ignores its fourcc.
 */
#pragma once
// H.264 in Annex B byte stream over libavcodec's H.264 decoder.
#include "control/core/codec_mpeg_dec.h"
#include "media/video_decoder_core.h"

namespace control {

class codec_H264_dec final : public codec_MPEG_dec {
public:
    bool Init(int width, int height, const uint8_t* header, size_t headerBytes,
              size_t& headerLength) override;
    bool Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                bool keyFrame) override;
    // Answers false: picture details come only out of Decode.
    bool QueryPictureInfo(media::PictureDesc&) override { return false; }
    bool Close() override;
    int Reserved() override { return 0; }

private:
    media::VideoDecoderCore m_core;
};

std::unique_ptr<codec_MPEG_dec> MakeH264Decoder(uint32_t fourcc);
inline constexpr VideoDecoderRow kH264DecoderRow{media::VideoFamily::kH264, &MakeH264Decoder};

}  // namespace control

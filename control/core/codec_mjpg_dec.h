/*
 * Declares the MJPEG decoder class and the row that ties the MJPEG family to MakeMjpgDecoder,
 * whose fourcc argument is ignored.
 */
#pragma once
// Motion JPEG, one JPEG picture per frame, over libavcodec's MJPEG decoder.
#include "control/core/codec_mpeg_dec.h"
#include "media/video_decoder_core.h"

namespace control {

class codec_MJPG_dec final : public codec_MPEG_dec {
public:
    bool Init(int width, int height, const uint8_t* header, size_t headerBytes,
              size_t& headerLength) override;
    bool Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                bool keyFrame) override;
    // Picture details come only from Decode, and Reserved answers 0.
    bool QueryPictureInfo(media::PictureDesc&) override { return false; }
    bool Close() override;
    int Reserved() override { return 0; }

private:
    // Opened by Init and closed by Close; the planes of the pictures Decode fills belong to it.
    media::VideoDecoderCore m_core;
};

std::unique_ptr<codec_MPEG_dec> MakeMjpgDecoder(uint32_t fourcc);
inline constexpr VideoDecoderRow kMjpgDecoderRow{media::VideoFamily::kMjpeg, &MakeMjpgDecoder};

}  // namespace control

#pragma once
// MPEG-4 Visual ("MPG4", "M4S2") over libavcodec's MPEG-4 decoder.
#include "control/core/codec_mpeg_dec.h"
#include "media/video_decoder_core.h"

namespace control {

class codec_MPG4_dec final : public codec_MPEG_dec {
public:
    // fourcc: "MPG4" or "M4S2", the tag the stream came with.
    explicit codec_MPG4_dec(uint32_t fourcc) : m_fourcc(fourcc) {}

    bool Init(int width, int height, const uint8_t* header, size_t headerBytes,
              size_t& headerLength) override;
    bool Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                bool keyFrame) override;
    bool QueryPictureInfo(media::PictureDesc&) override { return false; }
    bool Close() override;
    int Reserved() override { return 0; }

private:
    uint32_t m_fourcc;
    media::VideoDecoderCore m_core;
};

std::unique_ptr<codec_MPEG_dec> MakeMpg4Decoder(uint32_t fourcc);
inline constexpr VideoDecoderRow kMpg4DecoderRow{media::VideoFamily::kMpeg4, &MakeMpg4Decoder};

}  // namespace control

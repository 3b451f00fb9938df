#pragma once
// The video decoder a stream's FourCC asks for, or none: "MPG4"/"M4S2", "MJPG" and "H264" have
// one; every other tag ("XVID" and "X_ID" among them) gets a holder whose operations answer false.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/core/codec_mpeg_dec.h"

namespace control {

class codec_video_dec {
public:
    // option is not used.
    codec_video_dec(uint32_t fourcc, int option);
    ~codec_video_dec();
    codec_video_dec(const codec_video_dec&) = delete;
    codec_video_dec& operator=(const codec_video_dec&) = delete;

    bool HasDecoder() const { return m_decoder != nullptr; }

    bool Init(int width, int height, const uint8_t* header, size_t headerBytes,
              size_t& headerLength);
    bool Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture, bool keyFrame);
    bool QueryPictureInfo(media::PictureDesc& picture);
    bool Close();

private:
    std::unique_ptr<codec_MPEG_dec> m_decoder;
};

// The decoder codec_video_dec makes for a tag, null for a tag without one.
std::unique_ptr<codec_MPEG_dec> MakeVideoDecoder(uint32_t fourcc);

// width << 16 | height as a fresh decoder reads them from one frame (whether or not a picture
// came out), 0 for a tag without a decoder, a frame that declares no size, or a size the
// decoders refuse.
uint32_t ProbeVideoSize(uint32_t fourcc, const uint8_t* bytes, size_t length);

}  // namespace control

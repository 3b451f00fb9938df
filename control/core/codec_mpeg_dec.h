#pragma once
// The video decoders' common face: each decodes one codec's frames into YV12 pictures whose
// planes belong to the decoder until its next Decode or Close.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/codec_registry.h"
#include "media/picture_desc.h"

namespace control {

class codec_MPEG_dec {
public:
    virtual ~codec_MPEG_dec() = default;

    // Opens the decoder; headerLength gets the length of the codec configuration at the start of
    // header (CodecHeaderLength). The picture size comes from the stream, not from width x height.
    virtual bool Init(int width, int height, const uint8_t* header, size_t headerBytes,
                      size_t& headerLength) = 0;
    // One frame in; true with picture filled when a picture came out. False leaves picture as it
    // was.
    virtual bool Decode(const uint8_t* bytes, size_t length, media::PictureDesc& picture,
                        bool keyFrame) = 0;
    virtual bool QueryPictureInfo(media::PictureDesc& picture) = 0;
    virtual bool Close() = 0;
    virtual int Reserved() = 0;
};

// Makes the control's decoder of one family for a tag; each decoder class's file has its row.
using VideoDecoderFactory = std::unique_ptr<codec_MPEG_dec> (*)(uint32_t fourcc);
struct VideoDecoderRow {
    media::VideoFamily family;
    VideoDecoderFactory make;
};

}  // namespace control

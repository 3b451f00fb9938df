#pragma once
// The libavcodec decoding the three video decoders share: one context decoding on the calling
// thread, every packet copied into a padded buffer of the decoder's own, every picture handed on
// as YV12 (read in place when its layout allows, otherwise converted into a decoder-owned buffer).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/picture_desc.h"

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace media {

// The largest picture a decoder takes; the size comes from the camera.
inline constexpr int64_t kLargestPicturePixels = int64_t{8192} * 8192;

struct AvFree {
    void operator()(AVCodecContext* context) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVPacket* packet) const;
    void operator()(AVBufferRef* buffer) const;
    void operator()(SwsContext* scaler) const;
    void operator()(uint8_t* memory) const;
};

class VideoDecoderCore {
public:
    enum class Result { kPicture, kNoPicture, kFailed };

    VideoDecoderCore();
    ~VideoDecoderCore();
    VideoDecoderCore(const VideoDecoderCore&) = delete;
    VideoDecoderCore& operator=(const VideoDecoderCore&) = delete;

    // False when codec is null or the library does not open it. Pictures larger than
    // kLargestPicturePixels are refused.
    bool Open(const AVCodec* codec);
    void Close();
    bool IsOpen() const { return m_context != nullptr; }

    static constexpr int64_t kNoTime = INT64_MIN;

    // One packet in, at most one picture out. kNoPicture: the decoder took the packet and holds
    // its picture back (or the packet held none); kFailed: the library refused the packet. Both
    // leave picture as it was and the planes it describes valid. time goes with the packet's
    // picture: with B-frames the picture coming out belongs to an earlier packet.
    Result Decode(const uint8_t* bytes, size_t length, PictureDesc& picture,
                  int64_t time = kNoTime);
    // The time given with the packet whose picture came out last; kNoTime when it had none.
    int64_t PictureTime() const { return m_pictureTime; }

    // The picture size the stream has declared so far, 0 x 0 before any.
    int Width() const;
    int Height() const;

private:
    bool StagePacket(const uint8_t* bytes, size_t length);
    bool Publish(PictureDesc& picture);
    bool Convert(const AVFrame& frame, PictureDesc& picture);

    std::unique_ptr<AVCodecContext, AvFree> m_context;
    std::unique_ptr<AVPacket, AvFree> m_packet;
    std::unique_ptr<AVBufferRef, AvFree> m_packetBuffer;  // grows; reused while only we hold it
    std::unique_ptr<AVFrame, AvFree> m_received;          // every receive clears it first
    std::unique_ptr<AVFrame, AvFree> m_latest;            // newest picture of the current Decode
    std::unique_ptr<AVFrame, AvFree> m_shown;  // what the last delivered picture points into
    std::unique_ptr<SwsContext, AvFree> m_scaler;
    int m_scalerWidth = 0;
    int m_scalerHeight = 0;
    int m_scalerFormat = -1;
    int m_scalerRange = -1;
    std::unique_ptr<uint8_t, AvFree> m_converted;
    size_t m_convertedCapacity = 0;
    int64_t m_pictureTime = kNoTime;
};

}  // namespace media

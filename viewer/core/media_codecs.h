#pragma once
// The viewer's codecs: G.711 and G.726 decoders and a G.711 encoder behind audio holders, and
// three video decoders that convert each picture straight into the caller's YUY2 or BGRA buffer
// (or hand its YV12 planes on), behind a holder picked by FourCC.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/codec_registry.h"
#include "media/picture_desc.h"
#include "media/video_decoder_core.h"
#include "platform/video/surface.h"
#include "platform/video/yv12_converter.h"
#include "streaming/media/fourcc.h"

namespace viewer {

// The codec tags are the streaming library's, the picture formats the platform's.
using streaming::kFourCCG711;
using streaming::kFourCCG726;
using streaming::kFourCCH264;
using streaming::kFourCCM4s2;
using streaming::kFourCCMjpg;
using streaming::kFourCCPcma;
using streaming::kFourCCPcmu;
using streaming::MakeFourCC;
inline constexpr uint32_t kFourCCYuy2 = platform::video::kFourCCYUY2;
inline constexpr uint32_t kFourCCBgra = platform::video::kFourCCBGRA;
inline constexpr uint32_t kFourCCYv12 = platform::video::kFourCCYV12;

// The codec ids the audio codecs are opened with (libavcodec's PCM_MULAW and PCM_ALAW).
inline constexpr int kCodecIdMuLaw = 0x10006;
inline constexpr int kCodecIdALaw = 0x10007;

// Reference-counted start and end of the codec library; both answer the count after the call.
int CodecLibraryStart();
int CodecLibraryEnd();

// The FourCC itself for the ones the registry has the viewer decode ("M4S2", "H264" and "MJPG"),
// else 0.
uint32_t VideoFourCC(uint32_t fourcc);
// 24 for those video FourCCs, else 0.
int VideoBitsPerPixel(uint32_t fourcc);
// Codec configuration never leads the viewer's frames.
inline constexpr int CodecHeaderLength(uint32_t) {
    return 0;
}
// libavcodec's id for a video FourCC, 0 for none.
int VideoCodecId(uint32_t fourcc);

// The largest picture a decoder is opened for; the size comes from the camera.
inline constexpr int kLargestPictureSide = 4096;

// Row pitch and size of a packed picture buffer of the given size in "YUY2" or "BGRA"; rows and
// columns are rounded up to even, as the converter works on 2x2 blocks. 0 for another format or
// a size outside 1..kLargestPictureSide.
int PictureStride(uint32_t format, int width);
size_t PictureBytes(uint32_t format, int width, int height);

// ---- audio

class codec_WAVE_dec {
public:
    virtual ~codec_WAVE_dec() = default;
    // codecId: kCodecIdMuLaw/kCodecIdALaw, or the G.726 rate in kbit/s for the G.726 decoder.
    virtual bool Init(int codecId, int bits, int rate, int channels) = 0;
    // 16-bit PCM into out; false (out unchanged beyond capacity) when the frame would not fit.
    virtual bool Decode(const uint8_t* data, int length, uint8_t* out, size_t capacity,
                        size_t& outBytes) = 0;
    virtual void Close() = 0;
};

class codec_WAVE_enc {
public:
    virtual ~codec_WAVE_enc() = default;
    virtual bool Init(int codecId, int bits, int rate, int channels) = 0;
    // One G.711 byte per 16-bit sample; false when it would not fit capacity.
    virtual bool Encode(const uint8_t* samples, int byteLength, uint8_t* out, size_t capacity,
                        size_t& outBytes) = 0;
    virtual void Close() = 0;
};

// G.711 through libavcodec's PCM decoders.
class codec_SOUND_dec final : public codec_WAVE_dec {
public:
    codec_SOUND_dec();
    ~codec_SOUND_dec() override;
    bool Init(int codecId, int bits, int rate, int channels) override;
    bool Decode(const uint8_t* data, int length, uint8_t* out, size_t capacity,
                size_t& outBytes) override;
    void Close() override;

private:
    struct Library;
    std::unique_ptr<Library> m_library;
};

class codec_SOUND_enc final : public codec_WAVE_enc {
public:
    bool Init(int codecId, int bits, int rate, int channels) override;
    bool Encode(const uint8_t* samples, int byteLength, uint8_t* out, size_t capacity,
                size_t& outBytes) override;
    void Close() override { m_open = false; }

private:
    bool m_open = false;
    bool m_muLaw = true;
};

// Decoded bytes a frame of length payload bytes gives at most (16-bit output), 0 when the FourCC
// or format has no decoder.
size_t DecodedAudioBytes(uint32_t fourcc, int bits, int length);

class codec_audio_dec {
public:
    // "g726" gets the G.726 decoder, every other FourCC the G.711 one.
    explicit codec_audio_dec(uint32_t fourcc);
    ~codec_audio_dec();
    codec_audio_dec(const codec_audio_dec&) = delete;
    codec_audio_dec& operator=(const codec_audio_dec&) = delete;

    bool Init(int codecId, int bits, int rate, int channels);
    bool Decode(const uint8_t* data, int length, uint8_t* out, size_t capacity, size_t& outBytes);
    void Close();
    uint32_t FourCC() const { return m_fourcc; }
    int Bits() const { return m_bits; }

private:
    uint32_t m_fourcc;
    int m_bits = 0;
    std::unique_ptr<codec_WAVE_dec> m_codec;
};

class codec_audio_enc {
public:
    codec_audio_enc();
    bool Init(int codecId, int bits, int rate, int channels);
    bool Encode(const uint8_t* samples, int byteLength, uint8_t* out, size_t capacity,
                size_t& outBytes);
    void Close();

private:
    int m_bits = 0;
    std::unique_ptr<codec_SOUND_enc> m_codec;
};

// ---- video

// A decoded picture as the decoders hand it on: packed in the caller's buffer, or for "YV12"
// the decoder's own planes (valid until its next Decode or Close).
struct DecodedPicture {
    uint32_t format = 0;  // 0: the frame was taken and no picture came out of it
    int width = 0;
    int height = 0;
    media::PictureDesc yv12;
    // The time given with the frame this picture was decoded from (with B-frames an earlier
    // frame than the one that brought it out); kNoTime when none was given.
    int64_t time = media::VideoDecoderCore::kNoTime;
};

// One libavcodec video decoder converting into the caller's buffer.
class VIDEODEC {
public:
    bool Open(int codecId, int width, int height);
    // out holds PictureBytes(format, width, height) for "YUY2"/"BGRA"; ignored for "YV12".
    // True when the decoder took the frame: picture is then the picture that came out, or has
    // format 0 when the decoder holds it back for reordering (B-frames) or the frame held none.
    // time goes with the frame's picture.
    bool Decode(const uint8_t* data, size_t length, uint8_t* out, uint32_t format,
                DecodedPicture& picture, int64_t time = media::VideoDecoderCore::kNoTime);
    void Close();

private:
    media::VideoDecoderCore m_core;
    platform::video::Yv12Converter m_converter;
    int m_width = 0;
    int m_height = 0;
};

class codec_MPEG_dec {
public:
    virtual ~codec_MPEG_dec() = default;
    virtual bool Init(int codecId, int width, int height) = 0;
    virtual bool Decode(const uint8_t* data, size_t length, uint8_t* out, uint32_t format,
                        DecodedPicture& picture, int64_t time) = 0;
    virtual void Close() = 0;
};

// Makes the viewer's decoder of one family; beside each decoder class its row.
using VideoDecoderFactory = std::unique_ptr<codec_MPEG_dec> (*)();
struct VideoDecoderRow {
    media::VideoFamily family;
    VideoDecoderFactory make;
};

// The three decoders differ only in the codec they open.
class codec_H264_dec : public codec_MPEG_dec {
public:
    bool Init(int codecId, int width, int height) override;
    bool Decode(const uint8_t* data, size_t length, uint8_t* out, uint32_t format,
                DecodedPicture& picture, int64_t time) override;
    void Close() override;

private:
    VIDEODEC m_decoder;
};
class codec_M4S2_dec final : public codec_H264_dec {};
class codec_MJPG_dec final : public codec_H264_dec {};

template <typename Decoder>
std::unique_ptr<codec_MPEG_dec> MakeVideoDecoder() {
    return std::make_unique<Decoder>();
}
inline constexpr VideoDecoderRow kH264DecoderRow{media::VideoFamily::kH264,
                                                 &MakeVideoDecoder<codec_H264_dec>};
inline constexpr VideoDecoderRow kM4s2DecoderRow{media::VideoFamily::kMpeg4,
                                                 &MakeVideoDecoder<codec_M4S2_dec>};
inline constexpr VideoDecoderRow kMjpgDecoderRow{media::VideoFamily::kMjpeg,
                                                 &MakeVideoDecoder<codec_MJPG_dec>};

// width << 16 | height of the picture a fresh decoder for fourcc reads from one frame (its size
// is known once the headers are read, whether or not a picture came out); 0 when it reads none
// or one outside the decoders' range.
uint32_t ProbePictureSize(uint32_t fourcc, const uint8_t* data, size_t length);

class codec_video_dec {
public:
    // "M4S2", "H264" and "MJPG" get a decoder; any other FourCC a holder that answers false.
    explicit codec_video_dec(uint32_t fourcc);
    bool HasDecoder() const { return m_decoder != nullptr; }
    uint32_t FourCC() const { return m_fourcc; }
    bool Init(int codecId, int width, int height);
    // As VIDEODEC::Decode.
    bool Decode(const uint8_t* data, size_t length, uint8_t* out, uint32_t format,
                DecodedPicture& picture, int64_t time = media::VideoDecoderCore::kNoTime);
    void Close();

private:
    uint32_t m_fourcc;
    std::unique_ptr<codec_MPEG_dec> m_decoder;
};

}  // namespace viewer

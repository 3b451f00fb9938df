#pragma once
// Holders of one audio codec picked by the registry's family of a FourCC ("g711", "g726",
// "PCM_"); with any other FourCC they hold none and every operation answers false.
#include <cstdint>
#include <memory>

#include "media/codec_wave.h"
#include "streaming/media/fourcc.h"

namespace media {

// A FourCC as the little-endian word of its four characters.
constexpr uint32_t MakeAudioFourCC(const char (&tag)[5]) {
    return streaming::MakeFourCC(tag);
}

class codec_audio_enc {
public:
    explicit codec_audio_enc(uint32_t fourcc);
    // Closes the codec first, so its state never outlives the holder.
    ~codec_audio_enc();
    codec_audio_enc(const codec_audio_enc&) = delete;
    codec_audio_enc& operator=(const codec_audio_enc&) = delete;

    bool HasCodec() const { return m_codec != nullptr; }
    bool Init(int param, int clockRate);
    bool Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen);
    bool Close();

private:
    std::unique_ptr<codec_WAVE_enc> m_codec;
};

class codec_audio_dec {
public:
    explicit codec_audio_dec(uint32_t fourcc);
    ~codec_audio_dec();
    codec_audio_dec(const codec_audio_dec&) = delete;
    codec_audio_dec& operator=(const codec_audio_dec&) = delete;

    bool HasCodec() const { return m_codec != nullptr; }
    bool Init(int param, int clockRate);
    bool Decode(const uint8_t* data, int len, PcmBlock& out);
    bool Close();

private:
    std::unique_ptr<codec_WAVE_dec> m_codec;
};

}  // namespace media

#pragma once
// The audio codec bases: an encoder turns 16-bit PCM into a camera's audio format, a decoder
// the reverse into a buffer of its own.
#include <cstdint>

#include "media/pcm_block.h"

namespace media {

// Every decoder's output buffer: 16,000 samples.
inline constexpr int kAudioDecodeBufferBytes = 32000;

class codec_WAVE_enc {
public:
    virtual ~codec_WAVE_enc() = default;
    // param: the law for G.711 (1 mu-law, 0 A-law), kbit/s for G.726.
    virtual bool Init(int param, int clockRate) = 0;
    // Never writes more than capacity bytes; false (nothing written) when the output would not fit.
    virtual bool Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) = 0;
    virtual bool Close() = 0;
};

class codec_WAVE_dec {
public:
    virtual ~codec_WAVE_dec() = default;
    virtual bool Init(int param, int clockRate) = 0;
    // On success out's samples point into the codec's buffer until the next Decode.
    virtual bool Decode(const uint8_t* data, int len, PcmBlock& out) = 0;
    virtual bool Close() = 0;
};

namespace audio_detail {

inline int16_t LoadSample(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void StoreSample(uint8_t* p, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace audio_detail

}  // namespace media

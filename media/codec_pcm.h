/*
 * Declares the pass-through audio codecs, of which only the decoder keeps state.
 */
#pragma once
// 16-bit PCM passed through unchanged.
#include <vector>

#include "media/codec_wave.h"

namespace media {

class codec_PCM_enc final : public codec_WAVE_enc {
public:
    bool Init(int param, int clockRate) override;
    bool Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) override;
    bool Close() override;
};

class codec_PCM_dec final : public codec_WAVE_dec {
public:
    codec_PCM_dec();
    bool Init(int param, int clockRate) override;
    bool Decode(const uint8_t* data, int len, PcmBlock& out) override;
    bool Close() override;

private:
    // Allocated in the constructor; Decode's output points into it until the next Decode or Close.
    std::vector<uint8_t> m_buffer;
    int m_clockRate = 0;
};

}  // namespace media

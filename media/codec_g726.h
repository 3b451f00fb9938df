#pragma once
// ITU-T G.726 ADPCM at 16, 24, 32 and 40 kbit/s on 16-bit PCM at 8 kHz. Code words are packed
// least significant bits first (8 code words of b bits in b bytes). The coder state lives from
// Init to Init, across any number of calls.
#include <memory>
#include <vector>

#include "media/codec_wave.h"
#include "media/g726_coder.h"

namespace media {

class codec_G726_enc final : public codec_WAVE_enc {
public:
    codec_G726_enc();
    // false for a rate other than 16, 24, 32 or 40 kbit/s (kbit/s / 8 gives the bits).
    bool Init(int param, int clockRate) override;
    // Output bytes: ceil(samples * bits / 8).
    bool Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) override;
    bool Close() override;

private:
    struct State {
        int clockRate = 0;
        int channels = 1;
        G726Coder coder{0};
    };
    std::unique_ptr<State> m_state;
};

class codec_G726_dec final : public codec_WAVE_dec {
public:
    codec_G726_dec();
    bool Init(int param, int clockRate) override;
    // len * 8 / bits code words; leftover bits of a last partial code word are dropped.
    bool Decode(const uint8_t* data, int len, PcmBlock& out) override;
    bool Close() override;

private:
    struct State {
        std::vector<uint8_t> buffer;
        int clockRate = 0;
        int channels = 1;
        G726Coder coder{0};
    };
    std::unique_ptr<State> m_state;
};

}  // namespace media

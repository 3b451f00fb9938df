#pragma once
// ITU-T G.711 mu-law and A-law, one byte per 16-bit sample.
#include <memory>
#include <vector>

#include "media/codec_wave.h"

namespace media {

int16_t MuLawToLinear(uint8_t code);
int16_t ALawToLinear(uint8_t code);
// Positive samples give codes 0x80-0xFF, as the standard has it.
uint8_t LinearToMuLaw(int16_t sample);
uint8_t LinearToALaw(int16_t sample);

class codec_G711_enc final : public codec_WAVE_enc {
public:
    codec_G711_enc();
    bool Init(int param, int clockRate) override;
    bool Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) override;
    bool Close() override;

private:
    struct State {
        bool muLaw = true;
        int clockRate = 0;
        int channels = 1;
    };
    std::unique_ptr<State> m_state;
};

class codec_G711_dec final : public codec_WAVE_dec {
public:
    codec_G711_dec();
    bool Init(int param, int clockRate) override;
    bool Decode(const uint8_t* data, int len, PcmBlock& out) override;
    bool Close() override;

private:
    struct State {
        std::vector<uint8_t> buffer;
        bool muLaw = true;
        int clockRate = 0;
        int channels = 1;
    };
    std::unique_ptr<State> m_state;
};

}  // namespace media

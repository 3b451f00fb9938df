#pragma once
// ITU-T G.726 ADPCM on 14-bit linear samples at 16, 24, 32 and 40 kbit/s (2 to 5 bits per code
// word): one coder state per direction, carried from sample to sample.
#include <array>
#include <cstdint>

namespace media {

struct G726State {
    int32_t yl = 34816;           // steady-state scale factor
    int32_t yu = 544;             // unlocked scale factor
    int32_t dms = 0;              // short-term average of F(I)
    int32_t dml = 0;              // long-term average of F(I)
    int32_t ap = 0;               // speed control
    std::array<int32_t, 2> a{};   // pole coefficients
    std::array<int32_t, 6> b{};   // zero coefficients
    std::array<int32_t, 2> pk{};  // signs of dq + sez
    std::array<int32_t, 6> dq{};  // quantised differences, 11-bit floating point
    std::array<int32_t, 2> sr{};  // reconstructed signal, 11-bit floating point
    int32_t td = 0;               // tone detected

    G726State() {
        dq.fill(32);
        sr.fill(32);
    }
};

class G726Coder {
public:
    // kItu follows the standard's arithmetic. kFfmpeg reproduces FFmpeg's decoder, which mixes
    // the scale factors with floor rounding and leaks the zero coefficients by 2^-8 at every
    // rate; it exists so that everything else can be compared with FFmpeg bit for bit.
    enum class Arithmetic { kItu, kFfmpeg };

    // bits per code word: 2, 3, 4 or 5; anything else gives an unusable coder.
    explicit G726Coder(int bits = 4, Arithmetic arithmetic = Arithmetic::kItu);
    bool Valid() const { return m_table != nullptr; }
    int Bits() const { return m_bits; }
    void ResetState() { m_state = G726State{}; }

    // sl: a 14-bit linear sample → code word.
    int Encode(int sl);
    // code word → 14-bit linear reconstructed sample.
    int Decode(int code);

    // The estimates one sample starts from.
    struct Prediction {
        int32_t sez;
        int32_t se;
        int32_t y;
    };

private:
    struct Tables;
    int32_t Reconstructed(const Prediction& p, int32_t dq) const;
    int32_t DifferencePlusZeros(const Prediction& p, int32_t dq, int32_t sr) const;
    int Reconstruct(int code, int y) const;
    void Update(int y, int code, int dq, int sr, int dqsez);

    int m_bits;
    Arithmetic m_arithmetic;
    const Tables* m_table;
    G726State m_state;
};

}  // namespace media

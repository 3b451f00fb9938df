#include "media/g726_coder.h"

#include <cstdlib>

namespace media {

// Per rate: quantizer decision levels (log2 domain in steps of 1/128) and, per code word, the
// reconstruction level, the scale factor multiplier (times 512) and the speed control input
// (times 512).
struct G726Coder::Tables {
    const int32_t* quant;
    int quantSize;
    const int32_t* dqln;
    const int32_t* wi;
    const int32_t* fi;
};

namespace {

constexpr int32_t kQuant16[] = {261};
constexpr int32_t kDqln16[] = {116, 365, 365, 116};
constexpr int32_t kWi16[] = {-704, 14048, 14048, -704};
constexpr int32_t kFi16[] = {0, 0xE00, 0xE00, 0};

constexpr int32_t kQuant24[] = {8, 218, 331};
constexpr int32_t kDqln24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int32_t kWi24[] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr int32_t kFi24[] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

constexpr int32_t kQuant32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int32_t kDqln32[] = {-2048, 4,   135, 213, 273, 323, 373, 425,
                               425,   373, 323, 273, 213, 135, 4,   -2048};
constexpr int32_t kWi32[] = {-384,  576,   1312, 2048, 3584, 6336, 11360, 35904,
                             35904, 11360, 6336, 3584, 2048, 1312, 576,   -384};
constexpr int32_t kFi32[] = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                             0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};

constexpr int32_t kQuant40[] = {-122, -16, 68,  139, 198, 250, 298, 339,
                                378,  413, 445, 475, 502, 528, 553};
constexpr int32_t kDqln40[] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395,  429,
                               459,   488, 514, 539, 566, 566, 539, 514, 488, 459,  429,
                               395,   358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int32_t kWi40[] = {448,   448,   768,   1248,  1280,  1312,  1856,  3200,
                             4512,  5728,  7008,  8960,  11456, 14080, 16928, 22272,
                             22272, 16928, 14080, 11456, 8960,  7008,  5728,  4512,
                             3200,  1856,  1312,  1280,  1248,  768,   448,   448};
constexpr int32_t kFi40[] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200,
                             0x200, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xC00,
                             0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400, 0x200, 0x200,
                             0x200, 0x200, 0x200, 0,     0,     0,     0,     0};

// The coder's registers are 16 bits wide; wrapping keeps its arithmetic that of the standard.
inline int32_t S16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Number of powers of two (1 .. 0x4000) not above val: the bit length of val for val > 0.
int Log2Count(int32_t val) {
    int i = 0;
    while (i < 15 && val >= (1 << i)) {
        ++i;
    }
    return i;
}

int Quantize(const int32_t* table, int size, int32_t val) {
    int i = 0;
    while (i < size && val >= table[i]) {
        ++i;
    }
    return i;
}

// Product of a predictor coefficient and a value in the coder's 11-bit floating point form.
int32_t FloatMultiply(int32_t an, int32_t srn) {
    const int32_t anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const int32_t anexp = Log2Count(anmag) - 6;
    const int32_t anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
    const int32_t wanexp = anexp + ((srn >> 6) & 0xF) - 13;
    const int32_t wanmant = (anmant * (srn & 077) + 0x30) >> 4;
    const int32_t retval = wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
    return (an ^ srn) < 0 ? -retval : retval;
}

// Magnitude and sign to the 11-bit floating point form (4-bit exponent, 6-bit mantissa).
int32_t ToFloat(int32_t mag, bool negative) {
    if (mag == 0) {
        return negative ? -992 : 32;
    }
    const int32_t exp = Log2Count(mag);
    const int32_t value = (exp << 6) + ((mag << 6) >> exp);
    return negative ? value - 0x400 : value;
}

}  // namespace

G726Coder::G726Coder(int bits, Arithmetic arithmetic)
    : m_bits(bits), m_arithmetic(arithmetic), m_table(nullptr) {
    static constexpr Tables k16{kQuant16, 1, kDqln16, kWi16, kFi16};
    static constexpr Tables k24{kQuant24, 3, kDqln24, kWi24, kFi24};
    static constexpr Tables k32{kQuant32, 7, kDqln32, kWi32, kFi32};
    static constexpr Tables k40{kQuant40, 15, kDqln40, kWi40, kFi40};
    switch (bits) {
        case 2:
            m_table = &k16;
            break;
        case 3:
            m_table = &k24;
            break;
        case 4:
            m_table = &k32;
            break;
        case 5:
            m_table = &k40;
            break;
        default:
            break;
    }
}

int G726Coder::Reconstruct(int code, int y) const {
    const bool negative = (code & (1 << (m_bits - 1))) != 0;
    const int32_t dql = m_table->dqln[code] + (y >> 2);
    if (dql < 0) {
        return negative ? -0x8000 : 0;
    }
    const int32_t dex = (dql >> 7) & 15;
    const int32_t dqt = 128 + (dql & 127);
    const int32_t dq = (dqt << 7) >> (14 - dex);
    // Sign and magnitude, as the standard keeps it.
    return negative ? dq - 0x8000 : dq;
}

namespace {

using Prediction = G726Coder::Prediction;

Prediction Predict(const G726State& s, bool floorMix) {
    int32_t sezi = 0;
    for (int i = 0; i < 6; ++i) {
        sezi += FloatMultiply(s.b[i] >> 2, s.dq[i]);
    }
    sezi = S16(sezi);
    const int32_t sei =
        S16(sezi + FloatMultiply(s.a[1] >> 2, s.sr[1]) + FloatMultiply(s.a[0] >> 2, s.sr[0]));
    int32_t y;
    if (floorMix) {
        const int32_t al = s.ap >= 256 ? 64 : s.ap >> 2;
        y = (s.yl + (s.yu - (s.yl >> 6)) * al) >> 6;
    } else if (s.ap >= 256) {
        y = s.yu;
    } else {
        y = s.yl >> 6;
        const int32_t dif = s.yu - y;
        const int32_t al = s.ap >> 2;
        if (dif > 0) {
            y += (dif * al) >> 6;
        } else if (dif < 0) {
            // The product is taken on the magnitude, so it rounds towards zero.
            y += (dif * al + 0x3F) >> 6;
        }
    }
    return {sezi >> 1, sei >> 1, y};
}

}  // namespace

void G726Coder::Update(int y, int code, int dq, int sr, int dqsez) {
    G726State& s = m_state;
    const int32_t wi = m_table->wi[code];
    const int32_t fi = m_table->fi[code];
    const int32_t pk0 = dqsez < 0 ? 1 : 0;
    const int32_t mag = dq & 0x7FFF;

    // Transition detector: a large difference while a tone was seen marks a modem signal.
    const int32_t ylint = s.yl >> 15;
    const int32_t ylfrac = (s.yl >> 10) & 0x1F;
    const int32_t thr1 = (32 + ylfrac) << ylint;
    const int32_t thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int32_t dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s.td != 0 && mag > dqthr;

    s.yu = y + ((wi - y) >> 5);
    if (s.yu < 544) {
        s.yu = 544;
    } else if (s.yu > 5120) {
        s.yu = 5120;
    }
    s.yl += s.yu + ((-s.yl) >> 6);

    int32_t a2p = 0;
    if (tr) {
        s.a.fill(0);
        s.b.fill(0);
    } else {
        const int32_t pks1 = pk0 ^ s.pk[0];
        a2p = S16(s.a[1] - (s.a[1] >> 7));
        if (dqsez != 0) {
            const int32_t fa1 = pks1 ? s.a[0] : -s.a[0];
            if (fa1 < -8191) {
                a2p -= 0x100;
            } else if (fa1 > 8191) {
                a2p += 0xFF;
            } else {
                a2p += fa1 >> 5;
            }
            if (pk0 ^ s.pk[1]) {
                if (a2p <= -12160) {
                    a2p = -12288;
                } else if (a2p >= 12416) {
                    a2p = 12288;
                } else {
                    a2p -= 0x80;
                }
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        s.a[1] = a2p;

        s.a[0] -= s.a[0] >> 8;
        if (dqsez != 0) {
            s.a[0] += pks1 == 0 ? 192 : -192;
        }
        const int32_t a1ul = 15360 - a2p;
        if (s.a[0] < -a1ul) {
            s.a[0] = -a1ul;
        } else if (s.a[0] > a1ul) {
            s.a[0] = a1ul;
        }

        const int shift = m_bits == 5 && m_arithmetic == Arithmetic::kItu ? 9 : 8;
        for (int i = 0; i < 6; ++i) {
            int32_t b = s.b[i] - (s.b[i] >> shift);
            if (mag != 0) {
                b += (dq ^ s.dq[i]) >= 0 ? 128 : -128;
            }
            s.b[i] = S16(b);
        }
    }

    for (int i = 5; i > 0; --i) {
        s.dq[i] = s.dq[i - 1];
    }
    s.dq[0] = ToFloat(mag, dq < 0);

    s.sr[1] = s.sr[0];
    if (sr > -32768) {
        s.sr[0] = ToFloat(std::abs(sr), sr < 0);
    } else {
        s.sr[0] = -992;
    }

    s.pk[1] = s.pk[0];
    s.pk[0] = pk0;

    if (tr) {
        s.td = 0;
    } else {
        s.td = a2p < -11776 ? 1 : 0;
    }

    s.dms += (fi - s.dms) >> 5;
    s.dml += ((fi << 2) - s.dml) >> 7;
    if (tr) {
        s.ap = 256;
    } else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3)) {
        s.ap += (0x200 - s.ap) >> 4;
    } else {
        s.ap += (-s.ap) >> 4;
    }
}

int32_t G726Coder::Reconstructed(const Prediction& p, int32_t dq) const {
    // The standard keeps a 14-bit difference magnitude; FFmpeg keeps all 15 bits.
    const int32_t magnitudeMask = m_arithmetic == Arithmetic::kItu ? 0x3FFF : 0x7FFF;
    return S16(dq < 0 ? p.se - (dq & magnitudeMask) : p.se + dq);
}

int32_t G726Coder::DifferencePlusZeros(const Prediction& p, int32_t dq, int32_t sr) const {
    if (m_arithmetic == Arithmetic::kItu) {
        return S16(sr - p.se + p.sez);
    }
    return p.sez + (dq < 0 ? -(dq & 0x7FFF) : dq);
}

int G726Coder::Encode(int sl) {
    const Prediction p = Predict(m_state, m_arithmetic == Arithmetic::kFfmpeg);
    const int32_t d = S16(sl - p.se);

    // Base-2 logarithm of |d| with a 7-bit fraction, relative to the scale factor.
    const int32_t dqm = std::abs(d);
    const int32_t exp = Log2Count(dqm >> 1);
    const int32_t mant = ((dqm << 7) >> exp) & 0x7F;
    const int32_t dln = S16((exp << 7) + mant - (p.y >> 2));
    const int size = m_table->quantSize;
    int i = Quantize(m_table->quant, size, dln);
    int code;
    if (d < 0) {
        code = (size << 1) + 1 - i;
    } else if (i == 0 && m_bits != 2) {
        // Zero is not a code word at these rates: the smallest positive step is sent as the
        // smallest negative one.
        code = (size << 1) + 1;
    } else {
        code = i;
    }

    const int32_t dq = S16(Reconstruct(code, p.y));
    const int32_t sr = Reconstructed(p, dq);
    Update(p.y, code, dq, sr, DifferencePlusZeros(p, dq, sr));
    return code;
}

int G726Coder::Decode(int code) {
    code &= (1 << m_bits) - 1;
    const Prediction p = Predict(m_state, m_arithmetic == Arithmetic::kFfmpeg);
    const int32_t dq = S16(Reconstruct(code, p.y));
    const int32_t sr = Reconstructed(p, dq);
    Update(p.y, code, dq, sr, DifferencePlusZeros(p, dq, sr));
    return sr;
}

}  // namespace media

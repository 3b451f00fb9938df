/*
 * Converts between 16-bit linear samples and G.711 bytes, one byte per sample, in the law chosen
 * at Init. The law conversions are free functions. The encoder writes codes into the caller's
 * buffer, while the decoder writes little-endian samples into a 32,000-byte buffer that it
 * allocates on its first Decode and keeps across Init. Close drops the state, so Encode and Decode
 * fail until Init builds it again.
 */
#include "media/codec_g711.h"

namespace media {

using audio_detail::LoadSample;
using audio_detail::StoreSample;

int16_t MuLawToLinear(uint8_t code) {
    // Codes are stored inverted: code 0xFF gives u 0 and t 0x84, so the result is 0.
    const int u = static_cast<uint8_t>(~code);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

int16_t ALawToLinear(uint8_t code) {
    // The even bits are stored toggled: code 0xD5 gives a 0x80, segment 0 and t 8, and the result
    // is +8 because the top bit marks a positive sample.
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else {
        t = (t + 0x108) << (segment - 1);
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

namespace {

// Position of the highest set bit.
int HighestBit(int v) {
    // Starts at -1, so 1 gives 0, and 0 or a negative value gives -1.
    int bit = -1;
    while (v > 0) {
        v >>= 1;
        ++bit;
    }
    return bit;
}

// Param 1 mu-law, 0 A-law; anything else is refused. Reopening keeps a decoder's buffer.
template <class State>
bool InitLaw(std::unique_ptr<State>& state, int param, int clockRate) {
    if (param != 0 && param != 1) {
        return false;
    }
    // Only an empty state, as left by Close, is rebuilt.
    if (!state) {
        state = std::make_unique<State>();
    }
    state->muLaw = param == 1;
    state->clockRate = clockRate;
    state->channels = 1;
    return true;
}

}  // namespace

uint8_t LinearToMuLaw(int16_t sample) {
    const bool negative = sample < 0;
    // One's complement for negative samples keeps -32768 in range.
    int biased = (negative ? -sample - 1 : sample) + 132;
    // The clip keeps the highest set bit at 14 or below, so the segment stays within 0 to 7;
    // biased runs from 132 (bit 7) to 32512.
    if (biased > 32512) {
        biased = 32512;
    }
    // For sample 0, biased is 132, segment is 0 and mantissa is (132 >> 3) & 0x0F = 0, so code 0
    // is inverted to 0xFF.
    const int segment = HighestBit(biased) - 7;
    const int mantissa = (biased >> (segment + 3)) & 0x0F;
    const int code = (negative ? 0x80 : 0x00) | (segment << 4) | mantissa;
    return static_cast<uint8_t>(~code);
}

uint8_t LinearToALaw(int16_t sample) {
    const bool negative = sample < 0;
    const int magnitude = (negative ? -sample - 1 : sample) >> 3;  // 13-bit range
    int code;
    // Below 32 the low segment is linear at half resolution: magnitude 0 gives code 0, which
    // becomes 0xD5 for a positive sample after the top bit and the toggle.
    if (magnitude < 32) {
        code = magnitude >> 1;
    } else {
        const int segment = HighestBit(magnitude) - 4;
        code = (segment << 4) | ((magnitude >> segment) & 0x0F);
    }
    if (!negative) {
        code |= 0x80;
    }
    return static_cast<uint8_t>(code ^ 0x55);
}

codec_G711_enc::codec_G711_enc() : m_state(std::make_unique<State>()) {}

bool codec_G711_enc::Init(int param, int clockRate) {
    return InitLaw(m_state, param, clockRate);
}

bool codec_G711_enc::Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) {
    outLen = 0;
    const int samples = static_cast<int>(in.byteCount / 2);
    // Each sample needs one output byte, so capacity is compared with the sample count; an odd
    // trailing input byte is ignored.
    if (!m_state || out == nullptr || (in.samples == nullptr && samples > 0) ||
        samples > capacity) {
        return false;
    }
    for (int i = 0; i < samples; ++i) {
        const int16_t s = LoadSample(in.samples + 2 * i);
        out[i] = m_state->muLaw ? LinearToMuLaw(s) : LinearToALaw(s);
    }
    outLen = samples;
    return true;
}

bool codec_G711_enc::Close() {
    m_state.reset();
    return true;
}

codec_G711_dec::codec_G711_dec() : m_state(std::make_unique<State>()) {}

bool codec_G711_dec::Init(int param, int clockRate) {
    return InitLaw(m_state, param, clockRate);
}

bool codec_G711_dec::Decode(const uint8_t* data, int len, PcmBlock& out) {
    // More than 16,000 bytes would decode past the buffer: the frame is refused whole.
    if (!m_state || data == nullptr || len <= 0 || len > kAudioDecodeBufferBytes / 2) {
        return false;
    }
    if (m_state->buffer.empty()) {
        m_state->buffer.resize(kAudioDecodeBufferBytes);
    }
    uint8_t* pcm = m_state->buffer.data();
    for (int i = 0; i < len; ++i) {
        StoreSample(pcm + 2 * i, m_state->muLaw ? MuLawToLinear(data[i]) : ALawToLinear(data[i]));
    }
    out.samples = pcm;
    out.byteCount = static_cast<uint32_t>(len) * 2;
    return true;
}

bool codec_G711_dec::Close() {
    m_state.reset();
    return true;
}

}  // namespace media

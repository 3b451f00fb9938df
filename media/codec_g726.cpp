/*
 * Packs and unpacks G.726 ADPCM code words of 2 to 5 bits around a G726Coder, whose adaptive state
 * runs from one Init to the next. Init always replaces the whole state, so the coder restarts and
 * a decoder reallocates its 32,000-byte buffer on its next Decode. Close drops the state, and
 * every call fails until Init runs again.
 */
#include "media/codec_g726.h"

#include <algorithm>

namespace media {

using audio_detail::LoadSample;
using audio_detail::StoreSample;

namespace {

int BitsForRate(int kbits) {
    // Rates map to bits by integer division; for example, 32 kbit/s gives 4 bits.
    const int bits = kbits / 8;
    return bits >= 2 && bits <= 5 ? bits : 0;
}

// A fresh coder for param kbit/s (2 to 5 bits a code word); anything else is refused.
template <class State>
bool InitCoder(std::unique_ptr<State>& state, int param, int clockRate) {
    const int bits = BitsForRate(param);
    if (bits == 0) {
        return false;
    }
    state = std::make_unique<State>();
    state->clockRate = clockRate;
    state->coder = G726Coder(bits);
    return true;
}

}  // namespace

codec_G726_enc::codec_G726_enc() : m_state(std::make_unique<State>()) {}

bool codec_G726_enc::Init(int param, int clockRate) {
    return InitCoder(m_state, param, clockRate);
}

bool codec_G726_enc::Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) {
    outLen = 0;
    if (!m_state || !m_state->coder.Valid() || out == nullptr) {
        return false;
    }
    const int samples = static_cast<int>(in.byteCount / 2);
    const int bits = m_state->coder.Bits();
    // Rounded up so that a part-filled last byte counts: 5 samples at 4 bits need (20 + 7) / 8 = 3
    // bytes.
    const int64_t needed = (static_cast<int64_t>(samples) * bits + 7) / 8;
    if ((in.samples == nullptr && samples > 0) || needed > capacity) {
        return false;
    }
    uint32_t acc = 0;
    int accBits = 0;
    int written = 0;
    for (int i = 0; i < samples; ++i) {
        // The coder works on the standard's 14-bit range.
        const int code = m_state->coder.Encode(LoadSample(in.samples + 2 * i) >> 2);
        // Each code word enters above the bits still pending, which gives the
        // least-significant-first packing.
        acc |= static_cast<uint32_t>(code) << accBits;
        accBits += bits;
        while (accBits >= 8) {
            out[written++] = static_cast<uint8_t>(acc & 0xFF);
            acc >>= 8;
            accBits -= 8;
        }
    }
    // Leftover bits fill the low end of one last byte, and its high bits stay zero.
    if (accBits > 0) {
        out[written++] = static_cast<uint8_t>(acc & 0xFF);
    }
    outLen = written;
    return true;
}

bool codec_G726_enc::Close() {
    m_state.reset();
    return true;
}

codec_G726_dec::codec_G726_dec() : m_state(std::make_unique<State>()) {}

bool codec_G726_dec::Init(int param, int clockRate) {
    return InitCoder(m_state, param, clockRate);
}

bool codec_G726_dec::Decode(const uint8_t* data, int len, PcmBlock& out) {
    if (!m_state || !m_state->coder.Valid() || data == nullptr || len <= 0) {
        return false;
    }
    const int bits = m_state->coder.Bits();
    // For example, 3 bytes at 5 bits give 24 / 5 = 4 code words, and the last 4 bits go unused.
    const int64_t codes = static_cast<int64_t>(len) * 8 / bits;
    // More than 16,000 code words would decode past the buffer: the frame is refused whole.
    if (codes == 0 || codes > kAudioDecodeBufferBytes / 2) {
        return false;
    }
    if (m_state->buffer.empty()) {
        m_state->buffer.resize(kAudioDecodeBufferBytes);
    }
    uint8_t* pcm = m_state->buffer.data();
    const uint32_t mask = (1u << bits) - 1;
    uint32_t acc = 0;
    int accBits = 0;
    int in = 0;
    for (int64_t i = 0; i < codes; ++i) {
        // With at most 5 bits per code word, reading one byte per step always refills enough bits.
        if (accBits < bits) {
            acc |= static_cast<uint32_t>(data[in++]) << accBits;
            accBits += 8;
        }
        const int code = static_cast<int>(acc & mask);
        acc >>= bits;
        accBits -= bits;
        // The coder's 14-bit result is scaled back to 16 bits and clamped to the int16_t range.
        const int sample = std::clamp(m_state->coder.Decode(code) * 4, -32768, 32767);
        StoreSample(pcm + 2 * i, static_cast<int16_t>(sample));
    }
    out.samples = pcm;
    out.byteCount = static_cast<uint32_t>(codes * 2);
    return true;
}

bool codec_G726_dec::Close() {
    m_state.reset();
    return true;
}

}  // namespace media

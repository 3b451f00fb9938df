/*
 * Copies PCM bytes unchanged: the encoder copies into the caller's buffer, and the decoder into a
 * 32,000-byte buffer it owns, which Close frees and Init reallocates.
 */
#include "media/codec_pcm.h"

#include <cstring>

namespace media {

bool codec_PCM_enc::Init(int, int) {
    return true;
}

bool codec_PCM_enc::Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) {
    outLen = 0;
    if (out == nullptr || (in.samples == nullptr && in.byteCount > 0) ||
        in.byteCount > static_cast<uint32_t>(capacity > 0 ? capacity : 0)) {
        return false;
    }
    if (in.byteCount > 0) {
        std::memcpy(out, in.samples, in.byteCount);
    }
    outLen = static_cast<int>(in.byteCount);
    return true;
}

bool codec_PCM_enc::Close() {
    return true;
}

codec_PCM_dec::codec_PCM_dec() : m_buffer(kAudioDecodeBufferBytes) {}

bool codec_PCM_dec::Init(int, int clockRate) {
    m_clockRate = clockRate;
    if (m_buffer.empty()) {
        m_buffer.resize(kAudioDecodeBufferBytes);
    }
    return true;
}

bool codec_PCM_dec::Decode(const uint8_t* data, int len, PcmBlock& out) {
    // An empty buffer here means Close ran without a later Init.
    if (m_buffer.empty() || data == nullptr || len <= 0 || len > kAudioDecodeBufferBytes) {
        return false;
    }
    std::memcpy(m_buffer.data(), data, static_cast<size_t>(len));
    out.samples = m_buffer.data();
    out.byteCount = static_cast<uint32_t>(len);
    return true;
}

bool codec_PCM_dec::Close() {
    // Swapping with an empty vector releases the memory, which clear alone would keep.
    std::vector<uint8_t>().swap(m_buffer);
    return true;
}

}  // namespace media

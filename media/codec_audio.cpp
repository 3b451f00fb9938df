/*
 * Wraps one concrete audio encoder or decoder, chosen from the audio family the codec registry
 * lists for a FourCC, and forwards Init, Encode or Decode, and Close to it. A FourCC with no
 * registry row, or with a video-only row, leaves the holder empty, so each forwarded call returns
 * false without touching any codec. The destructor calls Close, and after Close the G.711 and
 * G.726 codecs need Init again before they code anything.
 */
#include "media/codec_audio.h"

#include "media/codec_g711.h"
#include "media/codec_g726.h"
#include "media/codec_pcm.h"
#include "media/codec_registry.h"

namespace media {

namespace {

// Rows without an audio family and FourCCs with no row both map to kNone.
AudioFamily FamilyOf(uint32_t fourcc) {
    const CodecEntry* codec = FindCodecEntry(fourcc);
    return codec != nullptr ? codec->audio : AudioFamily::kNone;
}

}  // namespace

codec_audio_enc::codec_audio_enc(uint32_t fourcc) {
    switch (FamilyOf(fourcc)) {
        case AudioFamily::kG711:
            m_codec = std::make_unique<codec_G711_enc>();
            break;
        case AudioFamily::kG726:
            m_codec = std::make_unique<codec_G726_enc>();
            break;
        case AudioFamily::kPcm:
            m_codec = std::make_unique<codec_PCM_enc>();
            break;
        case AudioFamily::kNone:
            break;
    }
}

codec_audio_enc::~codec_audio_enc() {
    Close();
}

bool codec_audio_enc::Init(int param, int clockRate) {
    return m_codec && m_codec->Init(param, clockRate);
}

bool codec_audio_enc::Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) {
    // Cleared before the null check so that an empty holder still reports zero bytes.
    outLen = 0;
    return m_codec && m_codec->Encode(in, out, capacity, outLen);
}

bool codec_audio_enc::Close() {
    return m_codec && m_codec->Close();
}

codec_audio_dec::codec_audio_dec(uint32_t fourcc) {
    switch (FamilyOf(fourcc)) {
        case AudioFamily::kG711:
            m_codec = std::make_unique<codec_G711_dec>();
            break;
        case AudioFamily::kG726:
            m_codec = std::make_unique<codec_G726_dec>();
            break;
        case AudioFamily::kPcm:
            m_codec = std::make_unique<codec_PCM_dec>();
            break;
        case AudioFamily::kNone:
            break;
    }
}

codec_audio_dec::~codec_audio_dec() {
    Close();
}

bool codec_audio_dec::Init(int param, int clockRate) {
    return m_codec && m_codec->Init(param, clockRate);
}

bool codec_audio_dec::Decode(const uint8_t* data, int len, PcmBlock& out) {
    return m_codec && m_codec->Decode(data, len, out);
}

bool codec_audio_dec::Close() {
    return m_codec && m_codec->Close();
}

}  // namespace media

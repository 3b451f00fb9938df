#include "media/codec_audio.h"

#include "media/codec_g711.h"
#include "media/codec_g726.h"
#include "media/codec_pcm.h"

namespace media {

namespace {
constexpr uint32_t kG711 = MakeAudioFourCC("g711");
constexpr uint32_t kG726 = MakeAudioFourCC("g726");
constexpr uint32_t kPcm = MakeAudioFourCC("PCM_");
}  // namespace

codec_audio_enc::codec_audio_enc(uint32_t fourcc) {
    if (fourcc == kG711) {
        m_codec = std::make_unique<codec_G711_enc>();
    } else if (fourcc == kG726) {
        m_codec = std::make_unique<codec_G726_enc>();
    } else if (fourcc == kPcm) {
        m_codec = std::make_unique<codec_PCM_enc>();
    }
}

codec_audio_enc::~codec_audio_enc() {
    Close();
}

bool codec_audio_enc::Init(int param, int clockRate) {
    return m_codec && m_codec->Init(param, clockRate);
}

bool codec_audio_enc::Encode(const PcmBlock& in, uint8_t* out, int capacity, int& outLen) {
    outLen = 0;
    return m_codec && m_codec->Encode(in, out, capacity, outLen);
}

bool codec_audio_enc::Close() {
    return m_codec && m_codec->Close();
}

codec_audio_dec::codec_audio_dec(uint32_t fourcc) {
    if (fourcc == kG711) {
        m_codec = std::make_unique<codec_G711_dec>();
    } else if (fourcc == kG726) {
        m_codec = std::make_unique<codec_G726_dec>();
    } else if (fourcc == kPcm) {
        m_codec = std::make_unique<codec_PCM_dec>();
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

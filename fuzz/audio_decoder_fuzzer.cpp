// Camera audio payloads through every audio decoder: the output must stay within the decoder's
// buffer and have exactly the length its format promises, across calls that share the state.
// Input: a selector byte (codec and rate), then chunks [length byte][bytes].
#include <cstdint>
#include <cstdlib>

#include "media/codec_audio.h"

namespace {

using namespace media;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Choice {
    uint32_t fourcc;
    int param;
    int bits;  // per input byte's share of a sample: 8 = one sample per byte
};

const Choice kChoices[] = {
    {media::MakeAudioFourCC("g711"), 1, 8},  {media::MakeAudioFourCC("g711"), 0, 8},
    {media::MakeAudioFourCC("g726"), 16, 2}, {media::MakeAudioFourCC("g726"), 24, 3},
    {media::MakeAudioFourCC("g726"), 32, 4}, {media::MakeAudioFourCC("g726"), 40, 5},
    {media::MakeAudioFourCC("PCM_"), 0, 16},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const Choice& choice = kChoices[data[0] % (sizeof kChoices / sizeof kChoices[0])];
    // A large first chunk now and then reaches the buffer's limit.
    const int scale = (data[0] & 0x80) ? 128 : 1;
    media::codec_audio_dec dec(choice.fourcc);
    Check(dec.Init(choice.param, 8000));
    size_t at = 1;
    while (at < size) {
        const size_t want = static_cast<size_t>(data[at++]) * scale;
        const size_t len = want < size - at ? want : size - at;
        media::PcmBlock block;
        const bool ok = dec.Decode(data + at, static_cast<int>(len), block);
        if (ok) {
            Check(block.samples != nullptr && block.byteCount <= 32000);
            const size_t expected = choice.bits == 16 ? len : len * 8 / choice.bits * 2;
            Check(block.byteCount == expected);
            volatile uint8_t sink = 0;
            for (uint32_t i = 0; i < block.byteCount; ++i) {
                sink = sink ^ block.samples[i];
            }
        }
        at += len;
    }
    return 0;
}

/*
 * Tests the audio decoder slot, the codec pair and the two-way encoder by building frame records
 * in memory, then checking the results, the slot's format and the header the encoder writes.
 */
#include "control/core/audio_codec_slot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/codec_g711.h"
#include "stream_records.h"

namespace control {
namespace {

constexpr uint32_t kG711 = media::MakeAudioFourCC("g711");
constexpr uint32_t kG726 = media::MakeAudioFourCC("g726");
constexpr uint32_t kAac = media::MakeAudioFourCC("AAC_");

// A frame record: header, then payload; headerLength may claim more than the payload holds.
std::vector<uint8_t> AudioFrame(uint32_t fourcc, uint16_t param, uint16_t rate,
                                const std::vector<uint8_t>& payload, uint32_t headerLength) {
    // The audio format and rate fields carry 16 bits and the given rate, as SetUseMic fills them
    // for the back channel.
    MEDIA_FRAME_HEADER h{};
    h.kind = param;
    h.medium = 1;
    h.fourcc = fourcc;
    h.length = headerLength;
    h.heightOrFormat = 16;
    h.widthOrRate = rate;
    std::vector<uint8_t> frame(sizeof h);
    std::memcpy(frame.data(), &h, sizeof h);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

MEDIA_FRAME_HEADER HeaderOf(std::span<const uint8_t> frame) {
    MEDIA_FRAME_HEADER h;
    std::memcpy(&h, frame.data(), sizeof h);
    return h;
}

TEST(AudioDecoderSlotTest, ReopensOnANewFormatAndRetriesAfterAFailure) {
    const std::vector<uint8_t> mu(160, 0x00);  // mu-law 0x00: -32124
    struct Step {
        const char* what;
        uint32_t fourcc;
        uint16_t param;
        uint16_t rate;
        size_t payload;
        uint32_t headerLength;
        int result;
        uint32_t slotFourCC;  // after the step
        int slotRate;
        uint32_t pcmBytes;  // when result is 1
    };
    // All steps share one slot, so each checks the format the previous step left. 160 G.711 bytes
    // give 320 PCM bytes, one 16-bit sample per byte, and 40 G.726 bytes at parameter 32 give 160.
    // A 5000-byte claim over 100 bytes decodes only the 100, and an empty payload fails while the
    // slot keeps its format.
    const Step steps[] = {
        {"first frame opens", kG711, 1, 8000, 160, 160, 1, kG711, 8000, 320},
        {"same rate keeps it", kG711, 1, 8000, 160, 160, 1, kG711, 8000, 320},
        {"a new rate reopens", kG711, 1, 16000, 160, 160, 1, kG711, 16000, 320},
        {"unsupported FourCC empties the slot", kAac, 1, 8000, 160, 160, 0, 0, 0, 0},
        {"the next frame retries", kG711, 1, 16000, 160, 160, 1, kG711, 16000, 320},
        {"a parameter Init refuses", kG726, 99, 8000, 160, 160, 0, 0, 0, 0},
        {"then a good parameter", kG726, 32, 8000, 40, 40, 1, kG726, 8000, 160},
        {"a header longer than the record", kG711, 1, 8000, 100, 5000, 1, kG711, 8000, 200},
        {"a record shorter than the header claims", kG711, 1, 8000, 0, 0, 0, kG711, 8000, 0},
    };
    AudioDecoderSlot slot;
    for (const Step& s : steps) {
        const auto frame = AudioFrame(s.fourcc, s.param, s.rate,
                                      std::vector<uint8_t>(s.payload, 0x00), s.headerLength);
        media::PcmBlock block;
        block.sourceFrame = frame.data();
        EXPECT_EQ(slot.Decode(&block, frame.size()), s.result) << s.what;
        EXPECT_EQ(slot.FourCC(), s.slotFourCC) << s.what;
        EXPECT_EQ(slot.Rate(), s.slotRate) << s.what;
        if (s.result == 1) {
            EXPECT_EQ(block.byteCount, s.pcmBytes) << s.what;
            EXPECT_EQ(block.sampleRate, static_cast<uint32_t>(s.rate)) << s.what;
            EXPECT_EQ(block.bitsPerSample, 16u) << s.what;
        }
    }
    media::PcmBlock none;
    EXPECT_EQ(slot.Decode(&none, 100), 0) << "a block naming no frame";
    // A null block succeeds and empties the slot.
    EXPECT_EQ(slot.Decode(nullptr, 0), 1);
    EXPECT_EQ(slot.FourCC(), 0u);
}

TEST(AudioCodecPairTest, DecodesOnlyWithItsSlot) {
    // Parameter 0 is checked against A-law here, where the first test uses parameter 1 with
    // mu-law.
    const auto frame = AudioFrame(kG711, 0, 8000, std::vector<uint8_t>(80, 0xD5), 80);
    media::PcmBlock block;
    block.sourceFrame = frame.data();
    EXPECT_EQ(AudioCodecPair(false).Decode(&block, frame.size()), 0);
    AudioCodecPair pair(true);
    ASSERT_EQ(pair.Decode(&block, frame.size()), 1);
    ASSERT_EQ(block.byteCount, 160u);
    // The first sample is read little-endian from the output bytes.
    EXPECT_EQ(block.samples[0] | block.samples[1] << 8,
              static_cast<uint16_t>(media::ALawToLinear(0xD5)));
}

TEST(TwoWayEncoderTest, FillsTheFrameHeaderAndBoundsThePayload) {
    TwoWayEncoder noSlot(false);
    media::PcmBlock any;
    EXPECT_EQ(noSlot.Encode(&any), 0);

    TwoWayEncoder enc(true);
    auto frame = enc.Frame();
    // 48 header bytes and a 32,000-byte payload, the header zeroed before any encode.
    ASSERT_EQ(frame.size(), 32048u);
    for (size_t i = 0; i < 48; ++i) {
        ASSERT_EQ(frame[i], 0) << i;
    }
    struct Case {
        const char* what;
        uint32_t fourcc;
        uint16_t param;
        uint32_t rate;
        uint32_t pcmBytes;
        int result;
        uint32_t length;  // header payload length after a success
    };
    // G.711 writes one byte per 16-bit sample (640 PCM bytes to 320) and G.726 at 32 kbit/s four
    // bits (640 to 160). 64,000 PCM bytes fill the 32,000-byte payload exactly, and 32,002 are
    // expected to be refused.
    const Case cases[] = {
        {"mu-law at 8 kHz", kG711, 1, 8000, 640, 1, 320},
        {"a new rate", kG711, 1, 16000, 640, 1, 320},
        {"G.726 32 kbit/s", kG726, 32, 8000, 640, 1, 160},
        {"unsupported FourCC", kAac, 0, 8000, 640, 0, 0},
        {"the next frame retries", kG711, 0, 8000, 64000, 1, 32000},
        {"PCM beyond the 32,000-byte bound", media::MakeAudioFourCC("PCM_"), 0, 8000, 32002, 0, 0},
    };
    for (const Case& c : cases) {
        MEDIA_FRAME_HEADER h{};
        h.fourcc = c.fourcc;
        h.kind = c.param;
        // A sentinel, so the length check below shows Encode wrote the length.
        h.length = 0xDEAD;
        std::memcpy(frame.data(), &h, sizeof h);
        std::vector<uint8_t> pcm(c.pcmBytes, 0x11);
        media::PcmBlock block;
        block.sampleRate = c.rate;
        block.samples = pcm.data();
        block.byteCount = c.pcmBytes;
        EXPECT_EQ(enc.Encode(&block), c.result) << c.what;
        // Encode points the block at its own frame even when it fails.
        EXPECT_EQ(block.sourceFrame, frame.data()) << c.what;
        if (c.result == 1) {
            const auto out = HeaderOf(frame);
            EXPECT_EQ(out.length, c.length) << c.what;
            // The word at offset 12: rate in the upper half, 16 bits in the lower.
            uint32_t word = 0;
            std::memcpy(&word, frame.data() + 12, 4);
            // At 8000 Hz this is 524,288,016.
            EXPECT_EQ(word, c.rate * 65536 + 16) << c.what;
            EXPECT_EQ(out.fourcc, c.fourcc) << c.what;
        }
    }
    // A null block closes the encoder and returns 1.
    EXPECT_EQ(enc.Encode(nullptr), 1);
    // A new buffer after the close starts with a zeroed header.
    auto again = enc.Frame();
    for (size_t i = 0; i < 48; ++i) {
        ASSERT_EQ(again[i], 0) << i;
    }
}

}  // namespace
}  // namespace control

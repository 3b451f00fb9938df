/*
 * Tests the G.711, G.726 and PCM audio codecs, through the codec_audio_dec/codec_audio_enc holders
 * and through the free per-sample functions, all at 8 kHz. Small helpers turn 16-bit samples into
 * little-endian bytes and back, make sine tones, push data through one fresh codec in chunks and
 * measure agreement in dB. The FfmpegOracle fixture uses the ffmpeg command line as a second
 * decoder or encoder. It writes raw bytes into a temporary folder, runs ffmpeg and reads its raw
 * s16le output back, and it skips the test when ffmpeg cannot be found. Other tests need no
 * ffmpeg: they check chunking, reinitialising, sizes, buffer bounds and holders that have no
 * codec.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/codec_audio.h"
#include "media/codec_g711.h"
#include "media/codec_g726.h"
#include "media/codec_pcm.h"
#include "media/g726_coder.h"

namespace media {
namespace {

// Lower-case tags select the codecs; the holder test at the end shows that "G711" in capitals
// selects none.
constexpr uint32_t kG711 = MakeAudioFourCC("g711");
constexpr uint32_t kG726 = MakeAudioFourCC("g726");
constexpr uint32_t kPcm = MakeAudioFourCC("PCM_");

// Low byte first, through uint16_t, so the shift of a negative sample is defined: -2 (0xFFFE)
// becomes FE FF.
std::vector<uint8_t> SamplesToBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
    }
    return bytes;
}

// An odd trailing byte is dropped (bytes / 2), and FE FF comes back as -2 through the same
// uint16_t step.
std::vector<int16_t> BytesToSamples(const uint8_t* p, size_t bytes) {
    std::vector<int16_t> samples(bytes / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    }
    return samples;
}

// The rate is fixed at 8000 Hz, so at hz 2000 sample 1 lies a quarter period in and equals the
// amplitude.
std::vector<int16_t> Sine(int count, double hz, double amplitude) {
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; ++i) {
        samples[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000)));
    }
    return samples;
}

// Decodes bytes with a fresh decoder in chunks of the given sizes (the rest in the last one).
std::vector<int16_t> DecodeChunks(uint32_t fourcc, int param, const std::vector<uint8_t>& bytes,
                                  const std::vector<size_t>& chunks) {
    codec_audio_dec dec(fourcc);
    EXPECT_TRUE(dec.Init(param, 8000));
    std::vector<int16_t> out;
    size_t at = 0;
    // Runs until every byte has gone out; past the end of chunks the rest goes in one call, so an
    // empty list means a single call. For example, 100 bytes with {30, 80} give calls of 30 and
    // then min(80, 70) = 70; empty input makes no call and returns nothing.
    for (size_t c = 0; at < bytes.size(); ++c) {
        const size_t n =
            c < chunks.size() ? std::min(chunks[c], bytes.size() - at) : bytes.size() - at;
        PcmBlock block;
        // The same decoder takes every chunk, so its state carries across calls and the parts are
        // joined in order.
        EXPECT_TRUE(dec.Decode(bytes.data() + at, static_cast<int>(n), block));
        const auto part = BytesToSamples(block.samples, block.byteCount);
        out.insert(out.end(), part.begin(), part.end());
        at += n;
    }
    return out;
}

// Here the chunk sizes count samples, not bytes: n samples are handed over as 2n bytes, and each
// call may write up to 32000 bytes.
std::vector<uint8_t> EncodeChunks(uint32_t fourcc, int param, const std::vector<int16_t>& samples,
                                  const std::vector<size_t>& chunks) {
    codec_audio_enc enc(fourcc);
    EXPECT_TRUE(enc.Init(param, 8000));
    const auto pcm = SamplesToBytes(samples);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(32000);
    size_t at = 0;
    for (size_t c = 0; at < samples.size(); ++c) {
        const size_t n =
            c < chunks.size() ? std::min(chunks[c], samples.size() - at) : samples.size() - at;
        PcmBlock block;
        block.samples = pcm.data() + 2 * at;
        block.byteCount = static_cast<uint32_t>(2 * n);
        int len = -1;
        EXPECT_TRUE(enc.Encode(block, buffer.data(), static_cast<int>(buffer.size()), len));
        // Only the len bytes that Encode reports are kept from the reused buffer.
        out.insert(out.end(), buffer.begin(), buffer.begin() + len);
        at += n;
    }
    return out;
}

// Compares over the shorter of the two vectors from skip on, with the first argument as the
// signal; noise of zero is replaced by 1e-9 so that identical output gives a large finite value.
// Noise at 1% of the signal energy gives 20 dB.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
             size_t skip) {
    double signal = 0, noise = 0;
    for (size_t i = skip; i < reference.size() && i < decoded.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double e = double(reference[i]) - decoded[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / (noise > 0 ? noise : 1e-9));
}

// FFmpeg on the same bytes, through its command line.
class FfmpegOracle : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP ends SetUp, m_dir stays empty, and TearDown then removes nothing.
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";
        }
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array; m_dir is
        // set only when the folder was made.
        char pattern[] = "/tmp/audio_codec_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        if (!m_dir.empty()) {
            std::filesystem::remove_all(m_dir);
        }
    }

    // Runs ffmpeg with inputFormat on bytes and returns its s16le output.
    std::vector<int16_t> Decode(const std::string& inputFormat, const std::vector<uint8_t>& bytes) {
        // The same two names are reused by each call within a test; -y lets ffmpeg overwrite the
        // earlier output.
        const auto in = m_dir / "in.raw";
        const auto out = m_dir / "out.raw";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // inputFormat comes before -i, so it describes the raw input (format, rate, code size);
        // the output is always raw s16le.
        const std::string command = "ffmpeg -hide_banner -loglevel error -y " + inputFormat +
                                    " -i " + in.string() + " -f s16le -c:a pcm_s16le " +
                                    out.string();
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        // A run that failed is recorded by the EXPECT above; a missing output file reads as an
        // empty vector.
        std::ifstream result(out, std::ios::binary);
        std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(result)), {});
        return BytesToSamples(pcm.data(), pcm.size());
    }

    std::vector<uint8_t> EncodeWith(const std::string& codec, const std::vector<int16_t>& samples) {
        const auto in = m_dir / "pcm.raw";
        const auto out = m_dir / "coded.raw";
        const auto bytes = SamplesToBytes(samples);
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The input is declared as 8 kHz mono s16le, and codec names a raw muxer (mulaw, alaw)
        // that writes one code byte per sample.
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -y -f s16le -ar 8000 -ac 1 -i " + in.string() +
            " -f " + codec + " " + out.string();
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        std::ifstream result(out, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(result)), {});
    }

    std::filesystem::path m_dir;
};

// Pairs the holder's parameter (1 for mu-law, 0 for A-law) with ffmpeg's format name and this
// law's per-sample functions.
struct LawCase {
    const char* name;
    int param;
    const char* ffmpegFormat;
    int16_t (*decode)(uint8_t);
    uint8_t (*encode)(int16_t);
};

const LawCase kLaws[] = {
    {"mu-law", 1, "mulaw", &MuLawToLinear, &LinearToMuLaw},
    {"A-law", 0, "alaw", &ALawToLinear, &LinearToALaw},
};

TEST(G711, KnownCodesAndStandardPolarity) {
    EXPECT_EQ(MuLawToLinear(0xFF), 0);
    EXPECT_EQ(MuLawToLinear(0x00), -32124);
    EXPECT_EQ(MuLawToLinear(0x80), 32124);
    EXPECT_EQ(ALawToLinear(0xD5), 8);
    EXPECT_EQ(ALawToLinear(0x55), -8);
    // Positive samples take the codes with the top bit set in both laws.
    for (int16_t s : {int16_t(1), int16_t(100), int16_t(8000), int16_t(32767)}) {
        EXPECT_GE(LinearToMuLaw(s), 0x80) << s;
        EXPECT_GE(LinearToALaw(s), 0x80) << s;
        EXPECT_LT(LinearToMuLaw(int16_t(-s)), 0x80) << s;
        EXPECT_LT(LinearToALaw(int16_t(-s)), 0x80) << s;
    }
    // The extremes map to the outermost codes: -32768 to 0x00 and 32767 to 0x80, matching the
    // decodes of 0x00 and 0x80 above.
    EXPECT_EQ(LinearToMuLaw(-32768), 0x00);
    EXPECT_EQ(LinearToMuLaw(32767), 0x80);
}

TEST_F(FfmpegOracle, G711AllCodesDecodeAsFfmpegAndEncodeBack) {
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) {
        codes[i] = static_cast<uint8_t>(i);
    }
    for (const auto& law : kLaws) {
        SCOPED_TRACE(law.name);
        const auto reference =
            Decode(std::string("-f ") + law.ffmpegFormat + " -ar 8000 -ac 1", codes);
        ASSERT_EQ(reference.size(), 256u);
        codec_audio_dec dec(kG711);
        ASSERT_TRUE(dec.Init(law.param, 8000));
        PcmBlock block;
        // All 256 codes go in one call, one byte per sample, so 512 bytes of samples come back.
        ASSERT_TRUE(dec.Decode(codes.data(), 256, block));
        ASSERT_EQ(block.byteCount, 512u);
        const auto ours = BytesToSamples(block.samples, block.byteCount);
        // Each code must decode as ffmpeg decodes it and encode back to itself, with the single
        // exception of mu-law 0x7F.
        for (int code = 0; code < 256; ++code) {
            EXPECT_EQ(ours[code], reference[code]) << "code " << code;
            // Negative zero (mu-law 0x7F) comes back as positive zero.
            const uint8_t expected = (law.param == 1 && code == 0x7F) ? 0xFF : uint8_t(code);
            EXPECT_EQ(law.encode(ours[code]), expected) << "code " << code;
        }
    }
}

// Our encoders keep the one's-complement magnitude for negative samples, so a few samples on
// segment boundaries may land one code step away from FFmpeg's choice; never further.
TEST_F(FfmpegOracle, G711EncodersMatchFfmpegWithinOneStepOverEverySample) {
    // Every int16 value once, in order from -32768 to 32767, so the ffmpeg output lines up index
    // by index.
    std::vector<int16_t> every(65536);
    for (int i = 0; i < 65536; ++i) {
        every[i] = static_cast<int16_t>(i - 32768);
    }
    for (const auto& law : kLaws) {
        SCOPED_TRACE(law.name);
        const auto reference = EncodeWith(law.ffmpegFormat, every);
        ASSERT_EQ(reference.size(), every.size());
        int differing = 0;
        for (size_t i = 0; i < every.size(); ++i) {
            const uint8_t ours = law.encode(every[i]);
            if (ours != reference[i]) {
                ++differing;
                const int gap = std::abs(law.decode(ours) - law.decode(reference[i]));
                // The allowed step is the decoded distance from our code to its neighbour with the
                // low bit flipped, plus 16 of slack; the gap between the two decoded values must
                // not exceed it.
                const int step = std::abs(law.decode(uint8_t(ours ^ 1)) - law.decode(ours)) + 16;
                EXPECT_LE(gap, step) << "sample " << every[i];
            }
        }
        // At most 1000 of the 65536 samples may differ at all.
        EXPECT_LE(differing, 1000);
        RecordProperty(std::string(law.name) + "_differing", differing);
    }
}

// Code words read least significant bits first, written independently of the codec.
std::vector<int> UnpackLsbFirst(const std::vector<uint8_t>& bytes, int bits) {
    std::vector<int> codes;
    // Only whole code words count and leftover bits are ignored: 4 bytes at 3 bits give 32 / 3 =
    // 10 words.
    const size_t total = bytes.size() * 8 / bits;
    for (size_t i = 0; i < total; ++i) {
        int code = 0;
        for (int b = 0; b < bits; ++b) {
            const size_t bit = i * bits + b;
            // Bit number i * bits + b of the stream, counted from bit 0 of byte 0 upwards.
            code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << b;
        }
        codes.push_back(code);
    }
    return codes;
}

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    // A fixed seed gives the same bytes on every run; each draw keeps its low 8 bits.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Apart from two roundings where FFmpeg departs from the standard (the coder's kFfmpeg
// arithmetic), the coder must be FFmpeg's g726le decoder bit for bit, output wrap included.
TEST_F(FfmpegOracle, G726CoderIsFfmpegBitForBitInItsArithmetic) {
    for (int kbits : {16, 24, 32, 40}) {
        SCOPED_TRACE(kbits);
        // The code word size, from 2 to 5 bits.
        const int bits = kbits / 8;
        const auto tone = EncodeChunks(kG726, kbits, Sine(8000, 440, 12000), {});
        // The random input is bits * 500 bytes, which is always 4000 code words; the tone that our
        // encoder coded is a second input.
        const std::vector<uint8_t> inputs[] = {RandomBytes(size_t(bits) * 500, kbits), tone};
        for (const auto& input : inputs) {
            const auto reference =
                Decode("-f g726le -code_size " + std::to_string(bits) + " -ar 8000", input);
            const auto codes = UnpackLsbFirst(input, bits);
            ASSERT_EQ(reference.size(), codes.size());
            G726Coder coder(bits, G726Coder::Arithmetic::kFfmpeg);
            int mismatches = 0;
            for (size_t i = 0; i < codes.size(); ++i) {
                const int sr = coder.Decode(codes[i]);
                // The coder's value times 4 is clamped to ±0xFFFF and then cast to int16, so
                // values past 32767 wrap the way ffmpeg's do: 36864 becomes -28672.
                const auto expected = static_cast<int16_t>(std::clamp(sr * 4, -0xFFFF, 0xFFFF));
                mismatches += expected != reference[i];
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// The decoder unpacks least significant bits first and runs the standard's arithmetic: on a
// hand-packed vector and on random bytes it gives what the coder gives code word by code word.
TEST(G726, DecoderUnpacksLeastSignificantBitsFirst) {
    // Code words 1..7, 0 at 3 bits: 001 010 011 100 101 110 111 000 from bit 0 upwards.
    const std::vector<uint8_t> packed = {0xD1, 0x58, 0x1F};
    EXPECT_EQ(UnpackLsbFirst(packed, 3), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    for (int kbits : {16, 24, 32, 40}) {
        SCOPED_TRACE(kbits);
        const int bits = kbits / 8;
        // At 24 kbit/s the hand-packed 3 bytes decode to 8 samples; the other widths use seeds
        // kbits + 1, which differ from the seeds of the test above.
        const auto input = kbits == 24 ? packed : RandomBytes(size_t(bits) * 100, kbits + 1);
        const auto ours = DecodeChunks(kG726, kbits, input, {});
        G726Coder coder(bits);
        const auto codes = UnpackLsbFirst(input, bits);
        ASSERT_EQ(ours.size(), codes.size());
        for (size_t i = 0; i < codes.size(); ++i) {
            // Unlike the wrap in the ffmpeg test, here the decoder must saturate to the int16
            // range.
            ASSERT_EQ(ours[i], std::clamp(coder.Decode(codes[i]) * 4, -32768, 32767)) << i;
        }
    }
}

// The standard's arithmetic against FFmpeg's on coded speech-like audio: close, not equal. At
// 40 kbit/s FFmpeg leaks the zero coefficients twice as fast as the standard and the outputs
// drift apart; the bit-exact test above carries that rate.
TEST_F(FfmpegOracle, G726DecoderStaysWithinABoundOfFfmpeg) {
    struct Case {
        int kbits;
        double floorDb;
    };
    // Peaks add up to at most 9000 + 3000 = 12000, so the sum cannot overflow int16; 16000 samples
    // are two seconds.
    std::vector<int16_t> signal = Sine(16000, 440, 9000);
    const auto overtone = Sine(16000, 1330, 3000);
    for (size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<int16_t>(signal[i] + overtone[i]);
    }
    for (const Case& c : {Case{16, 25}, Case{24, 20}, Case{32, 15}, Case{40, 1}}) {
        SCOPED_TRACE(c.kbits);
        const auto coded = EncodeChunks(kG726, c.kbits, signal, {});
        const auto reference =
            Decode("-f g726le -code_size " + std::to_string(c.kbits / 8) + " -ar 8000", coded);
        const auto ours = DecodeChunks(kG726, c.kbits, coded, {});
        ASSERT_EQ(reference.size(), ours.size());
        // Our output is passed as the signal, so the figure measures how far ffmpeg's output lies
        // from ours.
        const double agreement = SnrDb(ours, reference, 0);
        EXPECT_GT(agreement, c.floorDb);
        RecordProperty("agreement_db_" + std::to_string(c.kbits), std::to_string(agreement));
    }
}

// At 40 kbit/s FFmpeg's faster coefficient leak costs most of the quality (our own decoder
// reads the same bytes at about 42 dB).
TEST_F(FfmpegOracle, FfmpegDecodesOurG726EncoderAboveAnSnrFloor) {
    struct Case {
        int kbits;
        double floorDb;
    };
    const auto sine = Sine(16000, 1000, 10000);
    for (const Case& c : {Case{16, 17}, Case{24, 24}, Case{32, 32}, Case{40, 6}}) {
        SCOPED_TRACE(c.kbits);
        const auto coded = EncodeChunks(kG726, c.kbits, sine, {});
        // Code bytes are samples * bits / 8: 16000 samples at 32 kbit/s give 8000 bytes.
        ASSERT_EQ(coded.size(), sine.size() * (c.kbits / 8) / 8);
        const auto decoded =
            Decode("-f g726le -code_size " + std::to_string(c.kbits / 8) + " -ar 8000", coded);
        ASSERT_EQ(decoded.size(), sine.size());
        // The first 400 samples (50 ms) are left out while the adaptive coder settles.
        const double snr = SnrDb(sine, decoded, 400);
        EXPECT_GT(snr, c.floorDb);
        RecordProperty("snr_" + std::to_string(c.kbits), std::to_string(snr));
    }
}

TEST(G726, SizesAndRatesTable) {
    struct Case {
        int kbits;
        bool init;
        int inputBytes;
        bool decode;  // else encode
        int outputBytes;
    };
    // For example, 80 bytes at 32 kbit/s hold 160 four-bit words, so 320 bytes come out, and 320
    // bytes (160 samples) encoded at 24 kbit/s give 480 bits, so 60 bytes. Ten samples at 40
    // kbit/s make 50 bits, rounded up to 7 bytes; 4 bytes at 24 kbit/s hold 10 whole words (20
    // bytes), with 2 bits dropped. Rates that Init refuses also make the call fail.
    const Case cases[] = {
        {32, true, 80, true, 320}, {16, true, 40, true, 320},  {24, true, 320, false, 60},
        {20, true, 40, true, 320}, {40, true, 100, true, 320}, {40, true, 20, false, 7},
        {24, true, 4, true, 20},   {0, false, 80, true, 0},    {8, false, 80, true, 0},
        {15, false, 80, true, 0},  {48, false, 80, true, 0},   {-32, false, 80, true, 0},
    };
    const std::vector<uint8_t> input(400, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kbits << " kbit/s, " << c.inputBytes << " bytes");
        std::vector<uint8_t> out(32000, 0xEE);
        int outLen = -1;
        bool ok;
        if (c.decode) {
            codec_audio_dec dec(kG726);
            EXPECT_EQ(dec.Init(c.kbits, 8000), c.init);
            PcmBlock block;
            ok = dec.Decode(input.data(), c.inputBytes, block);
            // A failed decode is counted as 0 bytes, to match the table's refused rows.
            outLen = ok ? int(block.byteCount) : 0;
        } else {
            codec_audio_enc enc(kG726);
            EXPECT_EQ(enc.Init(c.kbits, 8000), c.init);
            PcmBlock block;
            block.samples = input.data();
            block.byteCount = uint32_t(c.inputBytes);
            ok = enc.Encode(block, out.data(), int(out.size()), outLen);
        }
        EXPECT_EQ(ok, c.init);
        EXPECT_EQ(outLen, c.outputBytes);
    }
}

TEST(AudioCodecs, OneCallEqualsManyCallsAndInitStartsOver) {
    const auto speech = Sine(4000, 300, 8000);
    for (int kbits : {16, 24, 32, 40}) {
        SCOPED_TRACE(kbits);
        const int bits = kbits / 8;
        const auto whole = EncodeChunks(kG726, kbits, speech, {});
        // Blocks of whole bytes: multiples of 8 samples.
        EXPECT_EQ(EncodeChunks(kG726, kbits, speech, {8, 160, 24, 800, 8, 1000}), whole);
        const auto decoded = DecodeChunks(kG726, kbits, whole, {});
        EXPECT_EQ(
            DecodeChunks(kG726, kbits, whole, {size_t(bits), size_t(bits) * 7, 33 * size_t(bits)}),
            decoded);

        codec_audio_enc enc(kG726);
        ASSERT_TRUE(enc.Init(kbits, 8000));
        const auto pcm = SamplesToBytes(speech);
        PcmBlock block;
        block.samples = pcm.data();
        block.byteCount = uint32_t(pcm.size());
        std::vector<uint8_t> first(4000), second(4000);
        int len1 = 0, len2 = 0;
        ASSERT_TRUE(enc.Encode(block, first.data(), 4000, len1));
        // A second Init must reset the coder's state, so the same block encodes to the same bytes.
        ASSERT_TRUE(enc.Init(kbits, 8000));
        ASSERT_TRUE(enc.Encode(block, second.data(), 4000, len2));
        EXPECT_EQ(len1, len2);
        EXPECT_EQ(first, second);
    }
}

// Decoders hold 16,000 samples and refuse a frame that would decode to more; encoders never
// write past the capacity they are given.
TEST(AudioCodecs, OutputBuffersAreNeverOverrun) {
    struct Case {
        uint32_t fourcc;
        int param;
        int fits;  // largest input that decodes
    };
    // Each fits is the input that decodes to exactly 16000 samples: one byte per sample for G.711,
    // 4000 bytes of 2-bit words at 16 kbit/s, and 2 bytes per sample for PCM.
    const Case decoders[] = {{kG711, 1, 16000}, {kG711, 0, 16000}, {kG726, 16, 4000},
                             {kG726, 24, 6000}, {kG726, 32, 8000}, {kG726, 40, 10000},
                             {kPcm, 0, 32000}};
    const std::vector<uint8_t> input(40000, 0x33);
    for (const Case& c : decoders) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fourcc << std::dec << " " << c.param);
        codec_audio_dec dec(c.fourcc);
        ASSERT_TRUE(dec.Init(c.param, 8000));
        PcmBlock block;
        ASSERT_TRUE(dec.Decode(input.data(), c.fits, block));
        EXPECT_LE(block.byteCount, 32000u);
        // One byte more would pass 16000 samples and is refused, and so is empty input.
        EXPECT_FALSE(dec.Decode(input.data(), c.fits + 1, block));
        EXPECT_FALSE(dec.Decode(input.data(), 0, block));
    }
    const auto pcm = SamplesToBytes(Sine(800, 500, 9000));
    // The sizes are 800 samples coded: 800 bytes for G.711, 800 * 2 / 8 = 200 at 16 kbit/s, 300 at
    // 24, 500 at 40, and 1600 for PCM.
    const Case encoders[] = {{kG711, 1, 800},  {kG711, 0, 800},  {kG726, 16, 200},
                             {kG726, 24, 300}, {kG726, 40, 500}, {kPcm, 0, 1600}};
    for (const Case& c : encoders) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fourcc << std::dec << " " << c.param);
        codec_audio_enc enc(c.fourcc);
        ASSERT_TRUE(enc.Init(c.param, 8000));
        PcmBlock block;
        block.samples = pcm.data();
        block.byteCount = uint32_t(pcm.size());
        std::vector<uint8_t> out(c.fits + 16, 0xEE);
        int len = -1;
        // Room one byte short of the output: the call fails, reports len 0 and leaves every byte
        // of out untouched.
        EXPECT_FALSE(enc.Encode(block, out.data(), c.fits - 1, len));
        EXPECT_EQ(len, 0);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
        ASSERT_TRUE(enc.Encode(block, out.data(), c.fits, len));
        EXPECT_EQ(len, c.fits);
        // With exact room, exactly fits bytes are written and nothing past them.
        EXPECT_TRUE(
            std::all_of(out.begin() + c.fits, out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

TEST(AudioCodecs, HolderWithoutCodecAnswersFalse) {
    // Tags that select no codec: every call on either holder answers false.
    for (uint32_t fourcc : {MakeAudioFourCC("H264"), MakeAudioFourCC("G711"), 0u}) {
        codec_audio_dec dec(fourcc);
        codec_audio_enc enc(fourcc);
        EXPECT_FALSE(dec.HasCodec());
        EXPECT_FALSE(dec.Init(1, 8000));
        PcmBlock block;
        const uint8_t byte = 0;
        EXPECT_FALSE(dec.Decode(&byte, 1, block));
        uint8_t out[4];
        int len = -1;
        EXPECT_FALSE(enc.Init(1, 8000));
        EXPECT_FALSE(enc.Encode(block, out, 4, len));
        EXPECT_FALSE(enc.Close());
    }
    // After Close a codec is spent, never a dangling state.
    codec_audio_dec dec(kG726);
    ASSERT_TRUE(dec.Init(32, 8000));
    // Close succeeds once, and after it the decoder refuses input rather than decoding with stale
    // state.
    EXPECT_TRUE(dec.Close());
    PcmBlock block;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(dec.Decode(bytes, 4, block));
}

}  // namespace
}  // namespace media

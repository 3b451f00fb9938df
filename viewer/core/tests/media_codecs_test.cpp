// The viewer's codecs: G.711 and G.726 against ffmpeg's decode of the same bytes, the encoder's
// code words, formats that must be refused, and the video decoders' pictures in every output
// format against ffmpeg's own pictures of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testing/video_fixtures.h"
#include "viewer/core/media_codecs.h"
#include "viewer/core/tests/media_streams.h"

namespace viewer {
namespace {

using testing_support::Bytes;
using testing_support::ScratchFolder;

// Bytes that hit every code word of every G.726 rate, in no particular order.
Bytes MixedBytes(size_t count) {
    Bytes bytes(count);
    uint32_t state = 12345;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

Bytes FfmpegPcm(const std::string& inputFormat, const Bytes& coded) {
    ScratchFolder folder;
    const std::string in = folder.Path("in.raw");
    const std::string out = folder.Path("out.raw");
    testing_support::WriteBytes(in, coded);
    EXPECT_TRUE(testing_support::RunCommand("ffmpeg -hide_banner -loglevel error -y " +
                                            inputFormat + " -i " + in +
                                            " -f s16le -c:a pcm_s16le " + out));
    return testing_support::ReadBytes(out);
}

Bytes FfmpegEncode(const std::string& format, const Bytes& pcm) {
    ScratchFolder folder;
    const std::string in = folder.Path("in.raw");
    const std::string out = folder.Path("out.raw");
    testing_support::WriteBytes(in, pcm);
    EXPECT_TRUE(testing_support::RunCommand(
        "ffmpeg -hide_banner -loglevel error -y -f s16le -ar 8000 -ac 1 -i " + in + " " + format +
        " " + out));
    return testing_support::ReadBytes(out);
}

std::vector<int16_t> Samples(const Bytes& pcm) {
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

Bytes PcmBytes(const std::vector<int16_t>& samples) {
    Bytes pcm(samples.size() * 2);
    std::memcpy(pcm.data(), samples.data(), pcm.size());
    return pcm;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < reference.size() && i < decoded.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double e = double(reference[i]) - decoded[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / (noise > 0 ? noise : 1e-9));
}

// Decodes coded in frames of 120 bytes (whole groups of code words at every G.726 rate) with one
// decoder, as the pipeline does.
Bytes DecodeFrames(uint32_t fourcc, int codecId, int bits, const Bytes& coded) {
    codec_audio_dec decoder(fourcc);
    EXPECT_TRUE(decoder.Init(codecId, bits, 8000, 1));
    Bytes decoded;
    for (size_t at = 0; at < coded.size(); at += 120) {
        const int length = static_cast<int>(std::min<size_t>(120, coded.size() - at));
        Bytes out(DecodedAudioBytes(fourcc, bits, length));
        size_t got = 0;
        EXPECT_TRUE(decoder.Decode(coded.data() + at, length, out.data(), out.size(), got));
        EXPECT_LE(got, out.size());
        decoded.insert(decoded.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(got));
    }
    return decoded;
}

// Every code word, then more, decoded exactly as ffmpeg decodes the same bytes.
TEST(AudioDecoder, G711IsFfmpegBitForBit) {
    struct Case {
        uint32_t fourcc;
        int codecId;
        const char* ffmpegInput;
    };
    const Case cases[] = {{kFourCCG711, kCodecIdMuLaw, "-f mulaw -ar 8000 -ac 1"},
                          {kFourCCPcmu, kCodecIdMuLaw, "-f mulaw -ar 8000 -ac 1"},
                          {kFourCCPcma, kCodecIdALaw, "-f alaw -ar 8000 -ac 1"}};
    Bytes coded = MixedBytes(4000);
    for (int code = 0; code < 256; ++code) {
        coded[static_cast<size_t>(code)] = static_cast<uint8_t>(code);
    }
    for (const Case& c : cases) {
        const Bytes reference = FfmpegPcm(c.ffmpegInput, coded);
        ASSERT_EQ(reference.size(), coded.size() * 2);
        EXPECT_EQ(DecodeFrames(c.fourcc, c.codecId, 16, coded), reference) << c.ffmpegInput;
    }
}

// "g726" plays as speech, not as G.711 noise: ffmpeg's coder encodes a tone, and ours decodes
// it close to ffmpeg's own decode (the standard's arithmetic and ffmpeg's differ slightly; at
// 40 kbit/s ffmpeg leaks its coefficients faster and the two drift apart, so that rate has no
// ffmpeg oracle).
TEST(AudioDecoder, G726DecodesCloseToFfmpeg) {
    struct Case {
        int kbits;
        double floorDb;
    };
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * double(i) / 8000) +
                                       3000 * std::sin(2 * M_PI * 1330 * double(i) / 8000));
    }
    for (const Case& c : {Case{16, 25}, Case{24, 18}, Case{32, 20}}) {
        const Bytes coded = FfmpegEncode(
            "-c:a adpcm_g726le -b:a " + std::to_string(c.kbits) + "k -f g726le", PcmBytes(tone));
        ASSERT_FALSE(coded.empty());
        const auto reference = Samples(
            FfmpegPcm("-f g726le -code_size " + std::to_string(c.kbits / 8) + " -ar 8000", coded));
        const auto ours = Samples(DecodeFrames(kFourCCG726, kCodecIdMuLaw, c.kbits, coded));
        ASSERT_EQ(ours.size(), reference.size()) << c.kbits;
        EXPECT_GT(SnrDb(reference, ours), c.floorDb) << c.kbits;
        // The same bytes through G.711 are noise.
        const auto asMuLaw = Samples(DecodeFrames(kFourCCG711, kCodecIdMuLaw, 16, coded));
        EXPECT_LT(SnrDb(reference, std::vector<int16_t>(
                                       asMuLaw.begin(),
                                       asMuLaw.begin() + static_cast<ptrdiff_t>(std::min(
                                                             asMuLaw.size(), reference.size())))),
                  3);
    }
}

TEST(AudioDecoder, RefusesFormatsWithoutRateChannelsOrBits) {
    struct Case {
        uint32_t fourcc;
        int bits, rate, channels;
    };
    const Case cases[] = {{kFourCCG711, 16, 0, 1},
                          {kFourCCG711, 16, 8000, 0},
                          {kFourCCG711, 0, 8000, 1},
                          {kFourCCG726, 0, 8000, 1},
                          {kFourCCG726, 12, 8000, 1}};
    for (const Case& c : cases) {
        codec_audio_dec decoder(c.fourcc);
        EXPECT_FALSE(decoder.Init(kCodecIdMuLaw, c.bits, c.rate, c.channels))
            << c.bits << " " << c.rate << " " << c.channels;
        EXPECT_EQ(DecodedAudioBytes(c.fourcc, c.bits, 160) == 0, c.fourcc == kFourCCG726);
    }
}

// A frame decoding to more than the buffer holds is refused, never written past its end (the
// sanitizer sees any byte beyond).
TEST(AudioDecoder, RefusesFrameLargerThanBuffer) {
    for (const uint32_t fourcc : {kFourCCG711, kFourCCG726}) {
        codec_audio_dec decoder(fourcc);
        ASSERT_TRUE(decoder.Init(kCodecIdMuLaw, 32, 8000, 1));
        const Bytes coded = MixedBytes(400);
        auto out = std::make_unique<uint8_t[]>(100);
        size_t got = 0;
        EXPECT_FALSE(decoder.Decode(coded.data(), 400, out.get(), 100, got));
        EXPECT_LE(got, 100u);
    }
}

Bytes Encode(int codecId, const Bytes& pcm) {
    codec_audio_enc encoder;
    EXPECT_TRUE(encoder.Init(codecId, 16, 8000, 1));
    Bytes out(pcm.size() / 2);
    size_t got = 0;
    EXPECT_TRUE(
        encoder.Encode(pcm.data(), static_cast<int>(pcm.size()), out.data(), out.size(), got));
    EXPECT_EQ(got, out.size());
    return out;
}

// Every 16-bit sample, its code read back through ffmpeg's decoder (the standard's tables; its
// encoders round to the nearest level instead, so they are no oracle): the level read back never
// falls as the sample rises, keeps the sample's sign and stays within one step of it.
TEST(AudioEncoder, EverySampleReadsBackThroughFfmpeg) {
    std::vector<int16_t> every;
    for (int x = -32768; x <= 32767; ++x) {
        every.push_back(static_cast<int16_t>(x));
    }
    const Bytes pcm = PcmBytes(every);
    for (const auto& [codecId, format] : {std::pair{kCodecIdMuLaw, "-f mulaw -ar 8000 -ac 1"},
                                          {kCodecIdALaw, "-f alaw -ar 8000 -ac 1"}}) {
        const auto back = Samples(FfmpegPcm(format, Encode(codecId, pcm)));
        ASSERT_EQ(back.size(), every.size()) << format;
        int faults = 0;
        for (size_t i = 0; i < every.size(); ++i) {
            const int x = every[i];
            const int level = back[i];
            const bool rises = i == 0 || level >= back[i - 1];
            const bool sign = x >= 0 ? level >= 0 : level <= 0;
            // Clipped samples aside, a level lies within one step (1/16 of the segment) of x.
            const bool near =
                std::abs(x) > 32000 || std::abs(level - x) <= (std::abs(x) + 132) / 16 + 2;
            faults += !(rises && sign && near);
        }
        EXPECT_EQ(faults, 0) << format;
    }
}

TEST(AudioEncoder, LengthsAndRefusals) {
    codec_audio_enc encoder;
    ASSERT_TRUE(encoder.Init(kCodecIdMuLaw, 16, 8000, 1));
    Bytes pcm(320), out(160);
    size_t got = 0;
    ASSERT_TRUE(encoder.Encode(pcm.data(), 320, out.data(), out.size(), got));
    EXPECT_EQ(got, 160u);
    EXPECT_EQ(out[0], 0xFF);
    // The one's complement of negative samples: -1 codes as the level just below 0.
    const Bytes minusOne = {0xFF, 0xFF};
    EXPECT_EQ(Encode(kCodecIdMuLaw, minusOne), Bytes{0x7F});
    EXPECT_FALSE(encoder.Encode(pcm.data(), 320, out.data(), 159, got));
    codec_audio_enc unopened;
    EXPECT_FALSE(unopened.Encode(pcm.data(), 320, out.data(), out.size(), got));
    EXPECT_FALSE(unopened.Init(0x10005, 16, 8000, 1));
}

TEST(VideoDecoder, FactoryByFourCC) {
    struct Case {
        const char* tag;
        bool decoder;
    };
    const Case cases[] = {{"H264", true},  {"M4S2", true},  {"MJPG", true},
                          {"MPG4", false}, {"XVID", false}, {"h264", false}};
    for (const Case& c : cases) {
        uint32_t fourcc = 0;
        std::memcpy(&fourcc, c.tag, 4);
        codec_video_dec holder(fourcc);
        EXPECT_EQ(holder.HasDecoder(), c.decoder) << c.tag;
        EXPECT_EQ(VideoFourCC(fourcc) != 0, c.decoder) << c.tag;
        EXPECT_EQ(VideoBitsPerPixel(fourcc), c.decoder ? 24 : 0) << c.tag;
        EXPECT_EQ(holder.Init(VideoCodecId(kFourCCH264), 320, 240), c.decoder) << c.tag;
    }
}

TEST(VideoDecoder, RefusesSizesOutsideRange) {
    for (const auto& [w, h] : {std::pair{0, 240}, {320, 0}, {4097, 240}, {320, 65535}}) {
        codec_video_dec holder(kFourCCH264);
        EXPECT_FALSE(holder.Init(VideoCodecId(kFourCCH264), w, h)) << w << "x" << h;
        EXPECT_EQ(PictureBytes(kFourCCYuy2, w, h), 0u);
    }
}

const StreamCase kStreamCases[] = {
    {"h264_yuy2", StreamKind::kH264, kFourCCYuy2},
    {"h264_bgra", StreamKind::kH264, kFourCCBgra},
    {"h264_yv12", StreamKind::kH264, kFourCCYv12},
    {"mpeg4_yuy2", StreamKind::kMpeg4, kFourCCYuy2},
    {"mpeg4_bgra", StreamKind::kMpeg4, kFourCCBgra},
    {"mjpeg422_yuy2", StreamKind::kMjpeg422, kFourCCYuy2},
    {"mjpeg422_bgra", StreamKind::kMjpeg422, kFourCCBgra},
};

class VideoOracle : public ::testing::TestWithParam<StreamCase> {};

// Every picture against ffmpeg's 4:2:0 picture of the same frame, converted here as YUY2 (exact)
// or BGRA (BT.601, within rounding).
TEST_P(VideoOracle, PicturesMatchFfmpeg) {
    const StreamCase& c = GetParam();
    const TestStream& stream = MakeTestStream(c.kind);
    ASSERT_FALSE(stream.frames.empty());
    ASSERT_FALSE(stream.reference.empty());
    codec_video_dec decoder(stream.fourcc);
    ASSERT_TRUE(decoder.Init(VideoCodecId(stream.fourcc), stream.width, stream.height));
    Bytes buffer(PictureBytes(c.format == kFourCCYv12 ? kFourCCBgra : c.format, stream.width,
                              stream.height));
    size_t compared = 0;
    for (const Bytes& frame : stream.frames) {
        DecodedPicture picture;
        // Every frame is taken, whether or not a picture comes out of it.
        ASSERT_TRUE(decoder.Decode(frame.data(), frame.size(), buffer.data(), c.format, picture));
        if (picture.format == 0) {
            continue;
        }
        ASSERT_LT(compared, stream.reference.size());
        const Yv12Copy& expected = stream.reference[compared++];
        ASSERT_EQ(picture.format, c.format);
        ASSERT_EQ(picture.width, stream.width);
        ASSERT_EQ(picture.height, stream.height);
        const int difference =
            c.format == kFourCCYv12
                ? LargestDifference(CopyYv12(picture.yv12), expected)
                : LargestPackedDifference(c.format, buffer.data(),
                                          PictureStride(c.format, stream.width), expected);
        EXPECT_LE(difference, c.format == kFourCCBgra ? 3 : 0) << "picture " << compared;
    }
    EXPECT_GE(compared, stream.reference.size() - 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoOracle, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream of another size than the one the decoder was opened for: the buffer sized for the
// opened size is never read or written past, the picture's part that fits is converted and the
// rest of the buffer is left as it was.
TEST(VideoDecoder, StreamOfOtherSizeStaysInsideBuffer) {
    const TestStream& stream = MakeTestStream(StreamKind::kMjpeg422);
    for (const auto& [w, h] : {std::pair{stream.width * 2, stream.height + 16},
                               std::pair{stream.width / 2, stream.height / 2}}) {
        codec_video_dec decoder(stream.fourcc);
        ASSERT_TRUE(decoder.Init(VideoCodecId(stream.fourcc), w, h));
        const size_t bytes = PictureBytes(kFourCCYuy2, w, h);
        auto buffer = std::make_unique<uint8_t[]>(bytes);
        std::memset(buffer.get(), 0x5A, bytes);
        DecodedPicture picture;
        ASSERT_TRUE(decoder.Decode(stream.frames[0].data(), stream.frames[0].size(), buffer.get(),
                                   kFourCCYuy2, picture));
        EXPECT_EQ(picture.width, w);
        EXPECT_EQ(picture.height, h);
        const int cw = std::min(w, stream.width);
        const int ch = std::min(h, stream.height);
        EXPECT_EQ(LargestPackedDifference(kFourCCYuy2, buffer.get(), PictureStride(kFourCCYuy2, w),
                                          Crop(stream.reference[0], cw, ch)),
                  0);
        if (w > stream.width) {
            // Right of the picture, first row.
            EXPECT_EQ(buffer[static_cast<size_t>(stream.width) * 2 + 8], 0x5A);
            EXPECT_EQ(buffer[bytes - 1], 0x5A);
        }
    }
}

// A layout that is neither 4:2:0 nor 4:2:2 (here 4:4:4 JPEG) is converted, never reported as a
// picture while the buffer keeps whatever it held before.
TEST(VideoDecoder, OtherLayoutsAreConvertedNotLeftStale) {
    ScratchFolder folder;
    const Bytes jpeg = testing_support::FfmpegEncode(
        folder, "444.mjpg",
        "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 1 -c:v mjpeg -pix_fmt yuvj444p "
        "-f mjpeg");
    ASSERT_FALSE(jpeg.empty());
    const Bytes raw = testing_support::FfmpegDecode(folder, "444", jpeg, "mjpeg", "yuvj420p");
    ASSERT_EQ(raw.size(), 320u * 240 * 3 / 2);
    Yv12Copy reference{320, 240, Bytes(raw.begin(), raw.begin() + 320 * 240), {}, {}};
    reference.u.assign(raw.begin() + 320 * 240, raw.begin() + 320 * 240 + 160 * 120);
    reference.v.assign(raw.begin() + 320 * 240 + 160 * 120, raw.end());

    codec_video_dec decoder(kFourCCMjpg);
    ASSERT_TRUE(decoder.Init(VideoCodecId(kFourCCMjpg), 320, 240));
    Bytes buffer(PictureBytes(kFourCCYuy2, 320, 240), 0x5A);
    DecodedPicture picture;
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), buffer.data(), kFourCCYuy2, picture));
    // ffmpeg's scaler and the decoder's may round the chroma apart by a little.
    EXPECT_LE(LargestPackedDifference(kFourCCYuy2, buffer.data(), PictureStride(kFourCCYuy2, 320),
                                      reference),
              3);
}

TEST(VideoDecoder, GarbageIsAFailureNotAPicture) {
    codec_video_dec decoder(kFourCCH264);
    ASSERT_TRUE(decoder.Init(VideoCodecId(kFourCCH264), 320, 240));
    Bytes buffer(PictureBytes(kFourCCYuy2, 320, 240));
    DecodedPicture picture;
    const Bytes garbage = MixedBytes(3000);
    EXPECT_FALSE(
        decoder.Decode(garbage.data(), garbage.size(), buffer.data(), kFourCCYuy2, picture));
    EXPECT_FALSE(decoder.Decode(garbage.data(), 0, buffer.data(), kFourCCYuy2, picture));
}

TEST(CodecLibrary, CountsStartsAndEnds) {
    const int base = CodecLibraryStart();
    EXPECT_EQ(CodecLibraryStart(), base + 1);
    EXPECT_EQ(CodecLibraryEnd(), base);
    EXPECT_EQ(CodecLibraryEnd(), base - 1);
}

}  // namespace
}  // namespace viewer

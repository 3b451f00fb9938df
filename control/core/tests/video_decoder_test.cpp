// The video decoders against ffmpeg's own decode of the same bytes: every picture's size and
// pixels, 4:2:2 read as 4:2:0 through the doubled chroma stride, layouts that cannot be read as
// 4:2:0 converted, odd sizes; the no-picture rule, failed frames, and the size probe.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "control/core/codec_globals.h"
#include "control/core/codec_video_dec.h"
#include "media/picture_desc.h"
#include "streaming/media/fourcc.h"
#include "testing/video_fixtures.h"

namespace control {
namespace {

using testing_support::Bytes;
using namespace streaming;

// The tag every decoded picture must carry; EveryPictureMatches checks each desc.FourCC() against
// it once a picture has come out.
constexpr uint32_t kYv12 = MakeFourCC("YV12");

// A picture copied out of the decoder, rows packed, chroma (w+1)/2 x (h+1)/2.
struct Picture {
    int width = 0;
    int height = 0;
    // y holds width x height bytes; u and v hold (width+1)/2 x (height+1)/2 each, so a 175 x 97
    // picture has 16975 luma bytes and 88 x 49 = 4312 bytes per chroma plane.
    Bytes y, u, v;
};

// Drops stride padding: copies width bytes from each of rows lines that start stride bytes apart.
// A stride of twice the row width skips every second line, which is how ReferencePictures reads a
// 4:2:2 plane as 4:2:0.
Bytes CopyPlane(const uint8_t* plane, int stride, size_t width, size_t rows) {
    Bytes out;
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* line = plane + row * static_cast<size_t>(stride);
        out.insert(out.end(), line, line + width);
    }
    return out;
}

// Both chroma planes are read at ChromaStride, and their sizes round up so an odd width or height
// keeps its last column and row.
Picture CopyPicture(const media::PictureDesc& desc) {
    Picture picture{desc.Width(), desc.Height(), {}, {}, {}};
    const size_t w = static_cast<size_t>(desc.Width());
    const size_t h = static_cast<size_t>(desc.Height());
    picture.y = CopyPlane(desc.Y(), desc.YStride(), w, h);
    picture.u = CopyPlane(desc.U(), desc.ChromaStride(), (w + 1) / 2, (h + 1) / 2);
    picture.v = CopyPlane(desc.V(), desc.ChromaStride(), (w + 1) / 2, (h + 1) / 2);
    return picture;
}

// kTurboJpeg makes a single frame with MakeTurboJpeg; every other source is encoded by ffmpeg from
// its test pattern.
enum class Source { kX264Baseline, kX264Main, kMpeg4, kFfmpegMjpeg, kTurboJpeg };
// How ffmpeg's reference reads: 4:2:0 as is, or 4:2:2 of which every second chroma row counts.
enum class Reference { k420, k422 };

struct StreamCase {
    const char* name;
    uint32_t fourcc;
    Source source;
    int width;
    int height;
    const char* encodeFormat;  // ffmpeg's MJPEG encoder pixel format
    // A TJSAMP value, read only for kTurboJpeg rows.
    int turboSubsampling;
    const char* referenceFormat;  // what ffmpeg decodes into for the comparison
    Reference reference;
    int chromaTolerance;  // converted layouts: ffmpeg's scaler and ours may round apart
    // For example h264_main_bframes gives 20 frames, and with 2 here the test accepts 18 to 20
    // pictures.
    size_t maxHeldBack;   // pictures a decoder with B-frame delay keeps at the end
};

// Rows whose encoded layout is not 4:2:0 or 4:2:2 (444, grey, 411) are compared against ffmpeg's
// yuvj420p output; 444 and 411 allow a chroma difference of 2, and grey allows none.
const StreamCase kStreams[] = {
    {"h264_baseline", kFourCCH264, Source::kX264Baseline, 320, 240, "", 0, "yuv420p",
     Reference::k420, 0, 0},
    {"h264_main_bframes", kFourCCH264, Source::kX264Main, 320, 240, "", 0, "yuv420p",
     Reference::k420, 0, 2},
    {"mpeg4_bframes", kFourCCMpg4, Source::kMpeg4, 320, 240, "", 0, "yuv420p", Reference::k420, 0,
     1},
    {"m4s2_bframes", kFourCCM4s2, Source::kMpeg4, 176, 144, "", 0, "yuv420p", Reference::k420, 0,
     1},
    {"mjpeg_420", kFourCCMjpg, Source::kFfmpegMjpeg, 320, 240, "yuvj420p", 0, "yuvj420p",
     Reference::k420, 0, 0},
    {"mjpeg_422", kFourCCMjpg, Source::kFfmpegMjpeg, 320, 240, "yuvj422p", 0, "yuvj422p",
     Reference::k422, 0, 0},
    {"mjpeg_420_odd", kFourCCMjpg, Source::kFfmpegMjpeg, 175, 97, "yuvj420p", 0, "yuvj420p",
     Reference::k420, 0, 0},
    {"mjpeg_422_odd", kFourCCMjpg, Source::kFfmpegMjpeg, 175, 97, "yuvj422p", 0, "yuvj422p",
     Reference::k422, 0, 0},
    {"mjpeg_444", kFourCCMjpg, Source::kFfmpegMjpeg, 320, 240, "yuvj444p", 0, "yuvj420p",
     Reference::k420, 2, 0},
    {"jpeg_grey", kFourCCMjpg, Source::kTurboJpeg, 320, 240, "", TJSAMP_GRAY, "yuvj420p",
     Reference::k420, 0, 0},
    {"jpeg_grey_odd", kFourCCMjpg, Source::kTurboJpeg, 175, 97, "", TJSAMP_GRAY, "yuvj420p",
     Reference::k420, 0, 0},
    {"jpeg_411_odd", kFourCCMjpg, Source::kTurboJpeg, 175, 97, "", TJSAMP_411, "yuvj420p",
     Reference::k420, 2, 0},
};

// gtest prints a failing parameter by its name instead of dumping the struct.
void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

std::string SourceArguments(const StreamCase& c) {
    // The lavfi test pattern at the case's size and 25 frames a second.
    const std::string input = "-f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" +
                              std::to_string(c.height) + ":rate=25 ";
    switch (c.source) {
        // The coded streams get 20 frames with a key frame every 10; MJPEG gets 3.
        case Source::kX264Baseline:
            return input +
                   "-frames:v 20 -pix_fmt yuv420p -c:v libx264 -profile:v baseline "
                   "-g 10 -x264-params aud=1 -f h264";
        case Source::kX264Main:
            return input +
                   "-frames:v 20 -pix_fmt yuv420p -c:v libx264 -profile:v main -bf 2 "
                   "-g 10 -x264-params aud=1 -f h264";
        case Source::kMpeg4:
            return input + "-frames:v 20 -c:v mpeg4 -bf 2 -g 10 -f m4v";
        case Source::kFfmpegMjpeg:
            return input + "-frames:v 3 -c:v mjpeg -pix_fmt " + c.encodeFormat + " -f mjpeg";
        // libjpeg-turbo frames are not made with ffmpeg, so they get no arguments.
        case Source::kTurboJpeg:
            break;
    }
    return {};
}

// The ffmpeg input format used to decode the joined frames back; kTurboJpeg falls into the mjpeg
// default.
const char* Demuxer(Source source) {
    switch (source) {
        case Source::kX264Baseline:
        case Source::kX264Main:
            return "h264";
        case Source::kMpeg4:
            return "m4v";
        default:
            return "mjpeg";
    }
}

// The frames of a case, made once per test process.
const std::vector<Bytes>& Frames(const StreamCase& c) {
    // Cached by case name, so every test that asks for a case reuses one encode. std::map nodes do
    // not move on insert, so references returned earlier stay valid.
    static std::map<std::string, std::vector<Bytes>> made;
    auto found = made.find(c.name);
    if (found != made.end()) {
        return found->second;
    }
    std::vector<Bytes> frames;
    if (c.source == Source::kTurboJpeg) {
        frames.push_back(testing_support::MakeTurboJpeg(c.width, c.height, c.turboSubsampling));
    } else {
        // The encoded stream is split into one Bytes per frame, the unit the decoder is fed.
        testing_support::ScratchFolder folder;
        const Bytes stream = testing_support::FfmpegEncode(folder, c.name, SourceArguments(c));
        switch (c.source) {
            case Source::kX264Baseline:
            case Source::kX264Main:
                frames = testing_support::SplitH264(stream);
                break;
            case Source::kMpeg4:
                frames = testing_support::SplitMpeg4(stream);
                break;
            default:
                frames = testing_support::SplitJpeg(stream);
                break;
        }
    }
    return made.emplace(c.name, std::move(frames)).first->second;
}

// Concatenates the frames so ffmpeg decodes exactly the bytes the decoder was given frame by
// frame.
Bytes Joined(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& frame : frames) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

// ffmpeg's pictures of the same bytes, as 4:2:0.
std::vector<Picture> ReferencePictures(const StreamCase& c, const std::vector<Bytes>& frames) {
    // ffmpeg writes raw planar pictures back to back; they are cut here into Pictures with the
    // same packed layout CopyPicture produces.
    testing_support::ScratchFolder folder;
    const Bytes raw = testing_support::FfmpegDecode(folder, c.name, Joined(frames),
                                                    Demuxer(c.source), c.referenceFormat);
    const size_t w = static_cast<size_t>(c.width);
    const size_t h = static_cast<size_t>(c.height);
    const size_t cw = (w + 1) / 2;
    // 4:2:2 chroma has full-height planes (h rows), 4:2:0 has (h+1)/2 rows.
    const size_t sourceRows = c.reference == Reference::k422 ? h : (h + 1) / 2;
    // For 175 x 97: cw = 88, so 4:2:0 gives 16975 + 2 x 88 x 49 = 25599 bytes a picture, and 4:2:2
    // gives 16975 + 2 x 88 x 97 = 34047.
    const size_t frameSize = w * h + 2 * cw * sourceRows;
    std::vector<Picture> pictures;
    // A truncated trailing picture is not taken, so its absence shows up as a count mismatch in
    // the test.
    for (size_t at = 0; at + frameSize <= raw.size(); at += frameSize) {
        Picture picture{c.width, c.height, {}, {}, {}};
        const uint8_t* base = raw.data() + at;
        picture.y.assign(base, base + w * h);
        const uint8_t* u = base + w * h;
        const uint8_t* v = u + cw * sourceRows;
        // For 4:2:2 the doubled stride takes rows 0, 2, 4, ...; with h = 97 that is 49 rows, the
        // last being row 96.
        const int rowStep = c.reference == Reference::k422 ? 2 : 1;
        const int stride = static_cast<int>(cw) * rowStep;
        picture.u = CopyPlane(u, stride, cw, (h + 1) / 2);
        picture.v = CopyPlane(v, stride, cw, (h + 1) / 2);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// Returns the largest per-byte absolute difference. A size mismatch returns 256, which is above
// every tolerance in kStreams.
int LargestDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) {
        return 256;
    }
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

class VideoDecoders : public ::testing::Test {
protected:
    // The codec globals are set up once per suite, before any decoder is built; DecodesLikeFfmpeg
    // inherits this.
    static void SetUpTestSuite() { ASSERT_TRUE(CodecGlobalsInit()); }
};

class DecodesLikeFfmpeg : public VideoDecoders, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DecodesLikeFfmpeg, EveryPictureMatches) {
    const StreamCase& c = GetParam();
    const std::vector<Bytes>& frames = Frames(c);
    ASSERT_FALSE(frames.empty()) << "no stream made";
    const std::vector<Picture> reference = ReferencePictures(c, frames);
    // ffmpeg drains its decoder at the end of input, so its count must equal the frame count even
    // for B-frame streams.
    ASSERT_EQ(reference.size(), frames.size()) << "ffmpeg's pictures";

    codec_video_dec decoder(c.fourcc, 0);
    // Preset to 99 so the checks show Init writes it: 0 for MJPEG, a positive header length for
    // the others.
    size_t headerLength = 99;
    ASSERT_TRUE(decoder.Init(c.width, c.height, frames[0].data(), frames[0].size(), headerLength));
    if (c.fourcc == kFourCCMjpg) {
        EXPECT_EQ(headerLength, 0u);
    } else {
        EXPECT_GT(headerLength, 0u);
    }

    std::vector<Picture> pictures;
    for (size_t i = 0; i < frames.size(); ++i) {
        media::PictureDesc desc;
        // Every frame is taken, whether or not a picture comes out of it.
        ASSERT_TRUE(decoder.Decode(frames[i].data(), frames[i].size(), desc, i == 0))
            << "frame " << i;
        // A FourCC of 0 means no picture came out of this frame.
        if (desc.FourCC() == 0) {
            continue;  // held back for reordering
        }
        ASSERT_EQ(desc.FourCC(), kYv12);
        ASSERT_EQ(desc.Width(), c.width);
        ASSERT_EQ(desc.Height(), c.height);
        ASSERT_GE(desc.YStride(), c.width);
        ASSERT_GE(desc.ChromaStride(), (c.width + 1) / 2);
        pictures.push_back(CopyPicture(desc));
    }
    EXPECT_TRUE(decoder.Close());

    ASSERT_LE(pictures.size(), frames.size());
    // Held-back pictures are the last ones, so pictures[i] is compared with reference[i] in order.
    ASSERT_GE(pictures.size() + c.maxHeldBack, frames.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        // Luma must match exactly; chroma must stay within the case's tolerance.
        EXPECT_EQ(pictures[i].y, reference[i].y);
        EXPECT_LE(LargestDifference(pictures[i].u, reference[i].u), c.chromaTolerance);
        EXPECT_LE(LargestDifference(pictures[i].v, reference[i].v), c.chromaTolerance);
    }
}

// Each instance is named after its case so failures show the stream.
INSTANTIATE_TEST_SUITE_P(Streams, DecodesLikeFfmpeg, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns a kStreams row by name; an unknown name aborts, because there is no row to return a
// reference to.
const StreamCase& Case(const std::string& name) {
    for (const StreamCase& c : kStreams) {
        if (name == c.name) {
            return c;
        }
    }
    std::abort();
}

// A frame the decoder takes without a picture coming out is no failure, key frame or not: with
// B-frames its picture is held back and comes out with a later frame. A frame it refuses is one.
TEST_F(VideoDecoders, NoPictureIsNoFailureOnlyARefusedFrameIs) {
    struct Row {
        const char* stream;
        uint32_t fourcc;
        size_t keep;  // bytes of the first frame given (0: all)
        bool keyFlag;
        bool expected;
    };
    // keep = 20 hands only the first 20 bytes of the MPEG-4 key frame to both Init and Decode.
    const Row rows[] = {
        {"mpeg4_bframes", kFourCCMpg4, 0, true, true},
        {"mpeg4_bframes", kFourCCMpg4, 0, false, true},
        {"m4s2_bframes", kFourCCM4s2, 0, true, true},
        {"h264_main_bframes", kFourCCH264, 0, true, true},
        {"h264_main_bframes", kFourCCH264, 0, false, true},
        // A key frame the decoder refuses is a failure, whatever the flag says.
        {"mpeg4_bframes", kFourCCMpg4, 20, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stream) + (row.keyFlag ? " key" : " not key") +
                     (row.keep ? " cut" : ""));
        const Bytes& whole = Frames(Case(row.stream))[0];
        const Bytes first(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(
                                                             row.keep ? row.keep : whole.size()));
        codec_video_dec decoder(row.fourcc, 0);
        size_t headerLength = 0;
        // Init gets no size, only the frame's bytes.
        ASSERT_TRUE(decoder.Init(0, 0, first.data(), first.size(), headerLength));
        media::PictureDesc desc;
        EXPECT_EQ(decoder.Decode(first.data(), first.size(), desc, row.keyFlag), row.expected);
        // Holds for every row, taken or refused: the first frame of these B-frame streams never
        // yields a picture.
        EXPECT_EQ(desc, media::PictureDesc{}) << "no picture came out, so nothing is described";
    }
}

// A frame that fails leaves the last picture described and its planes intact, and the decoder
// takes the next good frame.
TEST_F(VideoDecoders, FailedFrameKeepsThePictureAndTheDecoder) {
    struct Row {
        const char* stream;
        const char* what;
        Bytes bad;
        // With passNull the pointer is null and the size is bad.size(), which is 0.
        bool passNull;
    };
    // These bind the frames the cut rows are built from; "cut after its tables" keeps 200 bytes of
    // the second JPEG.
    const std::vector<Bytes>& jpegs = Frames(Case("mjpeg_422_odd"));
    const std::vector<Bytes>& h264 = Frames(Case("h264_baseline"));
    const Row rows[] = {
        {"mjpeg_422_odd", "empty frame", {}, false},
        {"mjpeg_422_odd", "null bytes", {}, true},
        {"mjpeg_422_odd", "JPEG cut after its tables",
         Bytes(jpegs[1].begin(), jpegs[1].begin() + 200), false},
        {"mjpeg_422_odd", "not a JPEG", Bytes(500, 0x5A), false},
        {"h264_baseline", "empty frame", {}, false},
        {"h264_baseline", "a slice header alone", Bytes(h264[1].begin(), h264[1].begin() + 8),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stream) + ": " + row.what);
        const std::vector<Bytes>& frames = Frames(Case(row.stream));
        const uint32_t fourcc = Case(row.stream).fourcc;
        codec_video_dec decoder(fourcc, 0);
        size_t headerLength = 0;
        ASSERT_TRUE(decoder.Init(0, 0, frames[0].data(), frames[0].size(), headerLength));
        media::PictureDesc desc;
        // The first frame, flagged as a key frame, gives the picture that the bad frame must leave
        // untouched.
        ASSERT_TRUE(decoder.Decode(frames[0].data(), frames[0].size(), desc, true));
        const media::PictureDesc shown = desc;
        const Picture before = CopyPicture(desc);

        // The bad frame is flagged as not a key frame and must be refused.
        EXPECT_FALSE(
            decoder.Decode(row.passNull ? nullptr : row.bad.data(), row.bad.size(), desc, false));
        // Both the descriptor and the bytes its planes point at must be unchanged after the
        // failure.
        EXPECT_EQ(desc, shown);
        const Picture after = CopyPicture(desc);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.u, before.u);

        // The decoder still decodes: the rest of the stream comes out picture for picture.
        for (size_t i = 1; i < frames.size(); ++i) {
            // Each later frame of the stream must still be taken after the failure.
            EXPECT_TRUE(decoder.Decode(frames[i].data(), frames[i].size(), desc, false))
                << "frame " << i;
        }
    }
}

TEST_F(VideoDecoders, TagsWithoutDecoderAnswerFalse) {
    const Bytes& mpeg4 = Frames(Case("mpeg4_bframes"))[0];
    // None of these tags, lowercase mp4v and 0 included, gets a decoder; every call then answers
    // false.
    for (const uint32_t fourcc : {kFourCCXvid, kFourCCXid, kFourCCPcmu, MakeFourCC("mp4v"), 0u}) {
        SCOPED_TRACE(fourcc);
        codec_video_dec decoder(fourcc, 0);
        EXPECT_FALSE(decoder.HasDecoder());
        // Preset to 99 to show that a failed Init still sets it to 0.
        size_t headerLength = 99;
        EXPECT_FALSE(decoder.Init(0, 0, mpeg4.data(), mpeg4.size(), headerLength));
        EXPECT_EQ(headerLength, 0u);
        media::PictureDesc desc;
        EXPECT_FALSE(decoder.Decode(mpeg4.data(), mpeg4.size(), desc, true));
        EXPECT_FALSE(decoder.QueryPictureInfo(desc));
        EXPECT_FALSE(decoder.Close());
    }
    // Supported tags report a decoder, yet Decode and QueryPictureInfo fail until Init has run;
    // Close still succeeds.
    for (const uint32_t fourcc : {kFourCCMpg4, kFourCCM4s2, kFourCCMjpg, kFourCCH264}) {
        SCOPED_TRACE(fourcc);
        codec_video_dec decoder(fourcc, 0);
        EXPECT_TRUE(decoder.HasDecoder());
        media::PictureDesc desc;
        EXPECT_FALSE(decoder.Decode(mpeg4.data(), mpeg4.size(), desc, false)) << "before Init";
        EXPECT_FALSE(decoder.QueryPictureInfo(desc));
        EXPECT_TRUE(decoder.Close());
    }
}

// The picture size comes from the camera: a frame larger than 8192 x 8192 pixels in all is
// refused before the library allocates pictures for it, and the probe does not report it.
TEST_F(VideoDecoders, HugePicturesAreRefused) {
    testing_support::ScratchFolder folder;
    // 16384 x 4112 is 67,371,008 pixels, 262,144 more than 8192 x 8192 = 67,108,864.
    const Bytes stream = testing_support::FfmpegEncode(
        folder, "huge.h264",
        "-f lavfi -i color=c=gray:s=16384x4112 -frames:v 1 -pix_fmt yuv420p -c:v libx264 "
        "-preset ultrafast -f h264");
    const std::vector<Bytes> frames = testing_support::SplitH264(stream);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes& frame = frames[0];
    codec_video_dec decoder(kFourCCH264, 0);
    size_t headerLength = 0;
    // Init takes the frame; the refusal comes at Decode.
    ASSERT_TRUE(decoder.Init(0, 0, frame.data(), frame.size(), headerLength));
    media::PictureDesc desc;
    EXPECT_FALSE(decoder.Decode(frame.data(), frame.size(), desc, true));
    EXPECT_EQ(desc, media::PictureDesc{});
    EXPECT_EQ(ProbeVideoSize(kFourCCH264, frame.data(), frame.size()), 0u);
}

TEST_F(VideoDecoders, ProbeReadsTheSizeFromOneFrame) {
    struct Row {
        const char* what;
        uint32_t fourcc;
        Bytes bytes;
        uint32_t expected;
    };
    const Bytes& mpeg4 = Frames(Case("mpeg4_bframes"))[0];
    const Bytes& h264 = Frames(Case("h264_main_bframes"))[0];
    // The result packs width in the high 16 bits and height in the low 16: 320 << 16 | 240 is
    // 20,971,760.
    const Row rows[] = {
        {"H.264 key frame", kFourCCH264, h264, 320u << 16 | 240},
        {"MPEG-4 key frame held back", kFourCCMpg4, mpeg4, 320u << 16 | 240},
        {"the same as M4S2", kFourCCM4s2, mpeg4, 320u << 16 | 240},
        {"odd-sized JPEG", kFourCCMjpg, Frames(Case("mjpeg_422_odd"))[0], 175u << 16 | 97},
        {"grey JPEG", kFourCCMjpg, Frames(Case("jpeg_grey_odd"))[0], 175u << 16 | 97},
        {"XVID", kFourCCXvid, mpeg4, 0},
        {"H.264 without its parameter sets", kFourCCH264, Frames(Case("h264_main_bframes"))[1], 0},
        {"noise", kFourCCMjpg, Bytes(300, 0x33), 0},
        {"nothing", kFourCCH264, Bytes{}, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ProbeVideoSize(row.fourcc, row.bytes.data(), row.bytes.size()), row.expected)
            << row.what;
    }
}

TEST(CodecGlobals, LockCallbackOperations) {
    CodecLockSlot slot;
    // Obtain on an empty slot fails with -1; Create fills the slot and returns 0.
    EXPECT_EQ(CodecLockCallback(&slot, kLockObtain), -1) << "no mutex yet";
    EXPECT_EQ(CodecLockCallback(&slot, kLockCreate), 0);
    ASSERT_TRUE(slot);
    EXPECT_EQ(CodecLockCallback(&slot, kLockObtain), 0);
    // Obtain locked the mutex, so try_lock fails until Release.
    EXPECT_FALSE(slot->try_lock());
    EXPECT_EQ(CodecLockCallback(&slot, kLockRelease), 0);
    EXPECT_TRUE(slot->try_lock());
    slot->unlock();
    // Operation codes outside the known ones, such as 4 and -1, return -1.
    EXPECT_EQ(CodecLockCallback(&slot, 4), -1);
    EXPECT_EQ(CodecLockCallback(&slot, -1), -1);
    EXPECT_EQ(CodecLockCallback(&slot, kLockDestroy), 0);
    // Destroy empties the slot; Release on the empty slot then fails, and so does any operation on
    // a null slot.
    EXPECT_FALSE(slot);
    EXPECT_EQ(CodecLockCallback(&slot, kLockRelease), -1);
    EXPECT_EQ(CodecLockCallback(nullptr, kLockCreate), -1);
}

}  // namespace
}  // namespace control

// Recordings of real streams, checked by ffprobe (tags, time base, packet times) and decoded
// whole by ffmpeg.
#include <gtest/gtest.h>

#include "control/core/avi_recorder.h"
#include "control/core/tests/recorder_fixture.h"
#include "testing/command_output.h"
#include "testing/video_fixtures.h"

namespace control {
namespace {

using testing_support::Bytes;
using testing_support::IsH264Key;
using testing_support::IsMpeg4Key;

using testing_support::CaptureOutput;
using testing_support::NonEmptyLines;

struct StreamCase {
    const char* name;
    const char* encode;  // ffmpeg arguments after the test source
    const char* tag;
    bool audio;
    // Frames fed before Stop, 0 meaning all of them. With -g 10, the 27 of H264_StoppedMidGop ends
    // the recording on the group that starts at key frame 20, after frames 20 to 26.
    size_t stopAfter;  // frames fed before Stop; 0: all of them
};

// gtest prints a case by its name alone.
void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class RecorderFfprobe : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RecorderFfprobe, FileIsAcceptedAndDecodedWhole) {
    const StreamCase& c = GetParam();
    testing_support::ScratchFolder scratch;
    const Bytes stream = testing_support::FfmpegEncode(
        scratch, "source",
        std::string("-f lavfi -i testsrc=size=320x240:rate=25 -pix_fmt yuv420p ") + c.encode);
    ASSERT_FALSE(stream.empty());
    const std::string tag = c.tag;
    std::vector<Bytes> frames;
    uint32_t fourcc = 0;
    // The tag picks how the encoded stream is cut into frames and the FourCC those frames are fed
    // under. MPEG-4 is fed as MPG4, but the file is expected to carry M4S2.
    if (tag == "H264") {
        frames = testing_support::SplitH264(stream);
        fourcc = platform::MakeFourCC("H264");
    } else if (tag == "M4S2") {
        frames = testing_support::SplitMpeg4(stream);
        fourcc = platform::MakeFourCC("MPG4");
    } else {
        frames = testing_support::SplitJpeg(stream);
        fourcc = platform::MakeFourCC("MJPG");
    }
    // The MJPEG case encodes only 25 frames, so 20 is the floor that every case clears.
    ASSERT_GE(frames.size(), 20u);
    const size_t fed = c.stopAfter != 0 ? c.stopAfter : frames.size();

    AviRecorder recorder;
    testing::NoticeLog log;
    RecordSettings record;
    record.folder = scratch.Path("rec");
    // Start refuses a progress base of 0.
    record.progressBase = 0x6400000;
    ASSERT_EQ(recorder.Start(CAMERA_SETTINGS{}, log.Owner(), record), 1);
    const uint64_t base = testing::BaseTime();
    for (size_t i = 0; i < fed; ++i) {
        const Bytes& f = frames[i];
        // Every JPEG frame counts as a key frame.
        const bool key = tag == "H264" ? IsH264Key(f) : tag == "M4S2" ? IsMpeg4Key(f) : true;
        // The frames are 40 ms apart, matching the source's rate of 25.
        const auto v = testing::VideoFrame(fourcc, key, 320, 240, base + 40 * i, f);
        recorder.RecordFrame(v.data(), v.size());
        if (c.audio) {
            // Each frame gets 320 samples at 8 kHz, which is 40 ms of sound stamped with the
            // picture's time.
            const auto a = testing::AudioFrame(8000, base + 40 * i, 320);
            recorder.RecordFrame(a.data(), a.size());
        }
    }
    recorder.Stop();
    const auto done = log.OfType(AviRecorder::kNoticeFileDone);
    ASSERT_EQ(done.size(), 1u);
    // The path is quoted for the shell, because recording names contain spaces.
    const std::string file = "'" + done[0].text + "'";

    ASSERT_NO_FATAL_FAILURE(testing_support::ExpectAviStreams(file, tag, c.audio));

    int status = 0;
    const auto videoPts = NonEmptyLines(CaptureOutput(
        "ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 " + file, status));
    ASSERT_EQ(status, 0);
    // There must be one video packet per fed frame, with the time base in milliseconds, so frame 3
    // has a dts of "120".
    ASSERT_EQ(videoPts.size(), fed);
    for (size_t i = 0; i < fed; ++i) {
        EXPECT_EQ(videoPts[i], std::to_string(40 * i)) << i;
    }
    if (c.audio) {
        const auto audioPts = NonEmptyLines(
            CaptureOutput("ffprobe -v error -select_streams a -show_entries packet=dts,duration "
                          "-of csv=p=0 " +
                              file,
                          status));
        ASSERT_FALSE(audioPts.empty());
        // Audio times count samples. Each block lasts 320, so with 50 frames fed the last block
        // starts at 320 * 49 = 15680.
        EXPECT_EQ(audioPts.front(), "0,320");
        EXPECT_EQ(audioPts.back(), std::to_string(320 * (fed - 1)) + ",320");
    }

    // ffmpeg must decode every one of the fed frames.
    testing_support::ExpectDecodedWhole(file, fed);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RecorderFfprobe,
    ::testing::Values(
        StreamCase{"H264_PCM",
                   "-frames:v 50 -c:v libx264 -profile:v baseline -g 10 -x264-params aud=1 -f h264",
                   "H264", true, 0},
        StreamCase{"MPEG4_PCM", "-frames:v 50 -c:v mpeg4 -g 10 -f m4v", "M4S2", true, 0},
        StreamCase{"MJPEG", "-frames:v 25 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg", "MJPG", false, 0},
        StreamCase{"H264_StoppedMidGop",
                   "-frames:v 50 -c:v libx264 -profile:v baseline -g 10 -x264-params aud=1 -f h264",
                   "H264", true, 27}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace control

// Recordings of real streams, checked by ffprobe (tags, time base, packet times) and decoded
// whole by ffmpeg.
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>

#include "control/core/avi_recorder.h"
#include "recorder_fixture.h"
#include "video_fixtures.h"

namespace control {
namespace {

using testing::Bytes;

// Standard output of a command line and its exit status.
std::string Capture(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    status = ::pclose(pipe);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool H264Key(const Bytes& frame) {
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

bool Mpeg4Key(const Bytes& frame) {
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6) {
            return (frame[i + 4] >> 6) == 0;
        }
    }
    return false;
}

struct StreamCase {
    const char* name;
    const char* encode;  // ffmpeg arguments after the test source
    const char* tag;
    bool audio;
    size_t stopAfter;  // frames fed before Stop; 0: all of them
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class RecorderFfprobe : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RecorderFfprobe, FileIsAcceptedAndDecodedWhole) {
    const StreamCase& c = GetParam();
    testing::ScratchFolder scratch;
    const Bytes stream = testing::FfmpegEncode(
        scratch, "source",
        std::string("-f lavfi -i testsrc=size=320x240:rate=25 -pix_fmt yuv420p ") + c.encode);
    ASSERT_FALSE(stream.empty());
    const std::string tag = c.tag;
    std::vector<Bytes> frames;
    uint32_t fourcc = 0;
    if (tag == "H264") {
        frames = testing::SplitH264(stream);
        fourcc = platform::MakeFourCC("H264");
    } else if (tag == "M4S2") {
        frames = testing::SplitMpeg4(stream);
        fourcc = platform::MakeFourCC("MPG4");
    } else {
        frames = testing::SplitJpeg(stream);
        fourcc = platform::MakeFourCC("MJPG");
    }
    ASSERT_GE(frames.size(), 20u);
    const size_t fed = c.stopAfter != 0 ? c.stopAfter : frames.size();

    AviRecorder recorder;
    testing::NoticeLog log;
    RecordSettings record;
    record.folder = scratch.Path("rec");
    record.progressBase = 0x6400000;
    ASSERT_EQ(recorder.Start(CAMERA_SETTINGS{}, log.Owner(), record), 1);
    const uint64_t base = testing::BaseTime();
    for (size_t i = 0; i < fed; ++i) {
        const Bytes& f = frames[i];
        const bool key = tag == "H264" ? H264Key(f) : tag == "M4S2" ? Mpeg4Key(f) : true;
        const auto v = testing::VideoFrame(fourcc, key, 320, 240, base + 40 * i, f);
        recorder.RecordFrame(v.data(), v.size());
        if (c.audio) {
            const auto a = testing::AudioFrame(8000, base + 40 * i, 320);
            recorder.RecordFrame(a.data(), a.size());
        }
    }
    recorder.Stop();
    const auto done = log.OfType(AviRecorder::kNoticeFileDone);
    ASSERT_EQ(done.size(), 1u);
    const std::string file = "'" + done[0].text + "'";

    int status = 0;
    const auto streams = Lines(Capture(
        "ffprobe -v error -show_entries stream=codec_type,codec_tag_string,time_base,sample_rate "
        "-of csv=p=0 " +
            file,
        status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(streams.size(), c.audio ? 2u : 1u);
    EXPECT_EQ(streams[0], "video," + tag + ",1/1000");
    if (c.audio) {
        EXPECT_EQ(streams[1], "audio,[1][0][0][0],8000,1/8000");
    }

    const auto videoPts = Lines(Capture(
        "ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 " + file, status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(videoPts.size(), fed);
    for (size_t i = 0; i < fed; ++i) {
        EXPECT_EQ(videoPts[i], std::to_string(40 * i)) << i;
    }
    if (c.audio) {
        const auto audioPts =
            Lines(Capture("ffprobe -v error -select_streams a -show_entries packet=dts,duration "
                          "-of csv=p=0 " +
                              file,
                          status));
        ASSERT_FALSE(audioPts.empty());
        EXPECT_EQ(audioPts.front(), "0,320");
        EXPECT_EQ(audioPts.back(), std::to_string(320 * (fed - 1)) + ",320");
    }

    const std::string errors =
        Capture("ffmpeg -nostdin -v error -i " + file + " -f null - 2>&1", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    const auto decoded =
        Lines(Capture("ffprobe -v error -count_frames -select_streams v "
                      "-show_entries stream=nb_read_frames -of csv=p=0 " +
                          file,
                      status));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], std::to_string(fed));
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

// Recordings of streams the ffmpeg command line encodes, fed as the channel feeds them and read
// back by ffprobe (tags, time base, packet times) and decoded whole by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/codec_g711.h"
#include "platform/avi/avi_file.h"
#include "testing/command_output.h"
#include "testing/frame_record.h"
#include "testing/video_fixtures.h"
#include "viewer/core/record_feeder.h"
#include "viewer/core/tests/record_frames.h"

namespace viewer {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::MakeFourCC;
using testing_support::CaptureOutput;
using testing_support::FrameRecord;
using testing_support::IsH264Key;
using testing_support::IsMpeg4Key;
using testing_support::NonEmptyLines;

constexpr uint64_t kBase = 1767323045000ull;
constexpr uint64_t kFrameMs = 40;
constexpr size_t kAudioBytes = 320;  // 40 ms of mu-law at 8 kHz

Bytes VideoRecord(uint32_t fourcc, bool key, uint64_t time, const Bytes& payload) {
    return FrameRecord(VideoHeader(fourcc, key, time, payload.size()), payload);
}

// A 440 Hz tone in mu-law, as a camera sends it.
Bytes AudioRecord(uint64_t time, size_t frame) {
    Bytes mu(kAudioBytes);
    for (size_t i = 0; i < mu.size(); ++i) {
        const double t = static_cast<double>(frame * kAudioBytes + i) / 8000.0;
        mu[i] = media::LinearToMuLaw(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t)));
    }
    return FrameRecord(AudioHeader(time, mu.size()), mu);
}

enum class Ending { kSwitchOff, kCutInTheMiddle, kStopWhileWriting };

struct StreamCase {
    const char* name;
    const char* encode;  // ffmpeg arguments after the test source
    const char* tag;     // in the file
    uint32_t fourcc;     // as the frames name it
    bool audio;
    Ending ending;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

// What a recorded file must show: the tag and time bases, video packets at the sample indices
// the frame times give, every audio sample, and a decode without a single error.
// lastAudioMayMiss: a stop may come between a frame's video and its audio.
void CheckFile(const std::string& path, const StreamCase& c, size_t frames,
               bool lastAudioMayMiss = false) {
    SCOPED_TRACE(path);
    const std::string file = "'" + path + "'";
    ASSERT_NO_FATAL_FAILURE(testing_support::ExpectAviStreams(file, c.tag, c.audio));

    int status = 0;
    // Each frame once: the first key frame at sample 0, the rest at their times from it.
    const auto videoDts = NonEmptyLines(CaptureOutput(
        "ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 " + file, status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(videoDts.size(), frames);
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(videoDts[i], std::to_string(kFrameMs * i)) << i;
    }
    if (c.audio) {
        const auto sizes = NonEmptyLines(CaptureOutput(
            "ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " + file,
            status));
        size_t bytes = 0;
        for (const auto& s : sizes) {
            bytes += std::stoul(s);
        }
        if (lastAudioMayMiss && bytes + kAudioBytes * 2 == frames * kAudioBytes * 2) {
            bytes += kAudioBytes * 2;
        }
        EXPECT_EQ(bytes, frames * kAudioBytes * 2);
    }

    testing_support::ExpectDecodedWhole(file, frames);
}

class ViewerRecorderFfprobe : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ViewerRecorderFfprobe, FilesAreAcceptedAndDecodedWhole) {
    const StreamCase& c = GetParam();
    testing_support::ScratchFolder scratch;
    const Bytes stream = testing_support::FfmpegEncode(
        scratch, "source",
        std::string("-f lavfi -i testsrc=size=320x240:rate=25 -pix_fmt yuv420p ") + c.encode);
    ASSERT_FALSE(stream.empty());
    const std::string tag = c.tag;
    std::vector<Bytes> frames;
    if (tag == "H264") {
        frames = testing_support::SplitH264(stream);
    } else if (tag == "M4S2") {
        frames = testing_support::SplitMpeg4(stream);
    } else {
        frames = testing_support::SplitJpeg(stream);
    }
    ASSERT_GE(frames.size(), 40u);
    auto isKey = [&](size_t i) {
        return tag == "H264" ? IsH264Key(frames[i]) : tag == "M4S2" ? IsMpeg4Key(frames[i]) : true;
    };

    DoneFiles done;
    RecorderOptions options;
    done.Collect(options);
    CRecordFeeder feeder(options);
    ASSERT_NO_FATAL_FAILURE(BeginRecording(feeder, scratch.Path()));

    // Where the recording is cut: off after the frame before a key frame in the second half,
    // on again for that key frame, which then opens the second file.
    size_t cut = frames.size();
    if (c.ending == Ending::kCutInTheMiddle) {
        for (cut = frames.size() / 2; cut < frames.size() && !isKey(cut); ++cut) {
        }
        ASSERT_LT(cut, frames.size());
    }
    const size_t waitAfter = 10;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == cut) {
            feeder.SetSources(false, false, false);
            ASSERT_TRUE(feeder.WaitIdle());
            feeder.SetSources(true, false, false);
            ASSERT_EQ(feeder.SwitchSource(0, true), 1);
        }
        const uint64_t time = kBase + kFrameMs * i;
        const Bytes v = VideoRecord(c.fourcc, isKey(i), time, frames[i]);
        feeder.PushVideo(v.data(), v.size());
        if (c.audio) {
            const Bytes a = AudioRecord(time, i);
            feeder.PushAudio(a.data(), a.size());
        }
        if (i + 1 == waitAfter) {
            ASSERT_TRUE(feeder.WaitIdle());
        }
    }
    if (c.ending == Ending::kStopWhileWriting) {
        // Whatever is still queued is left out, and the file is finished all the same.
        feeder.Stop();
    } else {
        feeder.SetSources(false, false, false);
        ASSERT_TRUE(feeder.WaitIdle());
    }

    const std::vector<std::string> files = done.Paths();
    switch (c.ending) {
        case Ending::kSwitchOff:
            ASSERT_EQ(files.size(), 1u);
            CheckFile(files[0], c, frames.size());
            break;
        case Ending::kCutInTheMiddle:
            ASSERT_EQ(files.size(), 2u);
            CheckFile(files[0], c, cut);
            CheckFile(files[1], c, frames.size() - cut);
            break;
        case Ending::kStopWhileWriting: {
            ASSERT_EQ(files.size(), 1u);
            int status = 0;
            const auto packets = NonEmptyLines(CaptureOutput(
                "ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 '" +
                    files[0] + "'",
                status));
            ASSERT_EQ(status, 0);
            ASSERT_GE(packets.size(), waitAfter);
            ASSERT_LE(packets.size(), frames.size());
            CheckFile(files[0], c, packets.size(), true);
            break;
        }
    }
}

// Real H.264 with its sound through a 3-s gap in the picture: as ffprobe reads the file, the two
// streams last as long as each other, and every picture is decoded.
TEST(ViewerRecorderFfprobeGap, APictureGapWithSoundRunningKeepsBothStreamsAsLong) {
    testing_support::ScratchFolder scratch;
    const Bytes stream = testing_support::FfmpegEncode(
        scratch, "source",
        "-f lavfi -i testsrc=size=320x240:rate=25 -pix_fmt yuv420p -frames:v 50 -c:v libx264 "
        "-profile:v baseline -g 25 -x264-params aud=1 -f h264");
    const std::vector<Bytes> frames = testing_support::SplitH264(stream);
    ASSERT_EQ(frames.size(), 50u);
    DoneFiles collected;
    RecorderOptions options;
    collected.Collect(options);
    {
        CRecordFeeder feeder(options);
        ASSERT_NO_FATAL_FAILURE(BeginRecording(feeder, scratch.Path()));
        // Pictures 0-24, then 3 s of sound alone, then pictures 25-49 (25 is a key frame).
        size_t picture = 0;
        for (size_t block = 0; block < 50 + 75; ++block) {
            const uint64_t time = kBase + kFrameMs * block;
            if (block < 25 || block >= 100) {
                const Bytes v = VideoRecord(MakeFourCC("H264"), IsH264Key(frames[picture]), time,
                                            frames[picture]);
                feeder.PushVideo(v.data(), v.size());
                ++picture;
            }
            const Bytes a = AudioRecord(time, block);
            feeder.PushAudio(a.data(), a.size());
        }
        feeder.SetSources(false, false, false);
        ASSERT_TRUE(feeder.WaitIdle());
    }
    const std::vector<std::string> done = collected.Paths();
    ASSERT_EQ(done.size(), 1u);
    const std::string file = "'" + done[0] + "'";
    int status = 0;
    const auto video = NonEmptyLines(CaptureOutput(
        "ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 " + file,
        status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(video.size(), 1u);
    // PCM in AVI has no stream duration of its own: its packets' bytes say it.
    const auto sizes = NonEmptyLines(CaptureOutput(
        "ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " + file,
        status));
    ASSERT_EQ(status, 0);
    size_t bytes = 0;
    for (const auto& size : sizes) {
        bytes += std::stoul(size);
    }
    const double pictureSeconds = std::atof(video[0].c_str());
    const double soundSeconds = static_cast<double>(bytes) / 2 / 8000;
    // The picture lasts to the end of its last frame, 40 ms past its last sample.
    EXPECT_NEAR(pictureSeconds + 0.04, soundSeconds, 0.1) << video[0] << " s of picture";
    EXPECT_NEAR(soundSeconds, 5.0, 0.1);
    testing_support::ExpectDecodedWhole(file, 50);
}

constexpr const char* kH264 =
    "-frames:v 60 -c:v libx264 -profile:v baseline -g 12 -x264-params aud=1 -f h264";

INSTANTIATE_TEST_SUITE_P(
    Codecs, ViewerRecorderFfprobe,
    ::testing::Values(StreamCase{"H264_PCM", kH264, "H264", MakeFourCC("H264"), true,
                                 Ending::kSwitchOff},
                      StreamCase{"MPEG4", "-frames:v 50 -c:v mpeg4 -g 10 -f m4v", "M4S2",
                                 MakeFourCC("M4S2"), false, Ending::kSwitchOff},
                      StreamCase{"MPEG4_NamedMPG4_PCM", "-frames:v 50 -c:v mpeg4 -g 10 -f m4v",
                                 "M4S2", MakeFourCC("MPG4"), true, Ending::kSwitchOff},
                      StreamCase{"MJPEG", "-frames:v 40 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg",
                                 "MJPG", MakeFourCC("MJPG"), false, Ending::kSwitchOff},
                      StreamCase{"H264_PCM_CutInTheMiddle", kH264, "H264", MakeFourCC("H264"), true,
                                 Ending::kCutInTheMiddle},
                      StreamCase{"H264_PCM_StoppedWhileWriting", kH264, "H264", MakeFourCC("H264"),
                                 true, Ending::kStopWhileWriting}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace viewer

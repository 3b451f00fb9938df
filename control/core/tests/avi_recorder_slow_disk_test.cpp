// The recorder on a disk that takes seconds to flush the file a split has just ended (the
// slow_fsync shim, preloaded): the next file goes on meanwhile, so no frame waits for the old
// one and nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

#include "control/core/avi_recorder.h"
#include "control/core/tests/recorder_fixture.h"
#include "media/codec_g711.h"
#include "testing/slow_disk.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace control {
namespace {

using testing::AudioFrame;
using testing::BaseTime;
using testing::Frame;
using testing::NoticeLog;
using testing::ReadRecordings;
using testing::VideoFrame;

TEST(AviRecorderSlowDisk, TheFileASplitEndsIsFinishedWhileFramesGoOn) {
    ASSERT_TRUE(testing_support::SlowDisk::Preloaded());
    constexpr int kFrames = 100;
    constexpr int kKeyEvery = 10;
    constexpr int64_t kFrameMs = 40;
    constexpr size_t kBlock = 320;  // 40 ms at 8 kHz
    // 40,000 bytes a frame: past the split after about 26 frames, and what follows is more than
    // the 2-MiB buffer holds.
    constexpr size_t kPayload = 40000;
    // Every flush held, the small file that tries the folder at the start included.
    testing_support::SlowDisk disk(/*heldBytes=*/0, /*holdMs=*/3000);

    testing_support::TempFolder folder;
    RecorderLimits limits;
    limits.splitBytes = 1 << 20;
    limits.freeBytes = [](const std::string&) { return std::optional<uint64_t>(1ull << 40); };
    NoticeLog log;
    AviRecorder recorder(limits);
    RecordSettings record;
    record.folder = folder.Path("rec");
    record.progressBase = 0x6400000;
    ASSERT_EQ(recorder.Start(CAMERA_SETTINGS{}, log.Owner(), record), 1);

    const uint64_t base = BaseTime();
    std::vector<int16_t> fedSound;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> video(kPayload, static_cast<uint8_t>(i * 3));
        video[0] = static_cast<uint8_t>(i);
        const uint64_t pts = base + kFrameMs * i;
        const Frame v =
            VideoFrame(platform::MakeFourCC("MJPG"), i % kKeyEvery == 0, 320, 240, pts, video);
        recorder.RecordFrame(v.data(), v.size());
        // Sound carries the time of the last picture, as the channel stamps it.
        const std::vector<uint8_t> sound(kBlock, static_cast<uint8_t>(0x10 + i));
        fedSound.insert(fedSound.end(), kBlock, media::MuLawToLinear(sound[0]));
        const Frame a = AudioFrame(8000, pts, sound);
        recorder.RecordFrame(a.data(), a.size());
    }
    // Every frame went in while the old file was still being flushed.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return disk.Held() >= 1; }));
    EXPECT_EQ(disk.Ended(), 0) << "the frames waited for the file the split ended";
    disk.Release();
    recorder.Stop();
    EXPECT_EQ(disk.TimedOut(), 0);
    // Stop waited for every file to be finished: each one has its final name.
    EXPECT_EQ(disk.Ended(), disk.Held());

    auto files = ReadRecordings(record.folder);
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(log.OfType(AviRecorder::kNoticeFileDone).size(), files.size());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.videoPayloads.front()[0] < b.videoPayloads.front()[0];
    });
    std::vector<int> frames;
    std::vector<int16_t> sound;
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        ASSERT_FALSE(f.videoPayloads.empty());
        EXPECT_EQ(f.videoPayloads.front()[0] % kKeyEvery, 0) << "a file starts on a key frame";
        for (size_t k = 0; k < f.videoPayloads.size(); ++k) {
            frames.push_back(f.videoPayloads[k][0]);
            if (k > 0) {
                EXPECT_LE(f.videoIndices[k] - f.videoIndices[k - 1], 500u) << k;
            }
        }
        // The picture lasts to the end of its last frame; the sound within 100 ms of it.
        const int64_t pictureMs = f.videoIndices.back() + kFrameMs;
        const int64_t soundMs = static_cast<int64_t>(f.pcm.size()) / 8;
        EXPECT_LE(std::abs(pictureMs - soundMs), 100) << pictureMs << " ms against " << soundMs;
        sound.insert(sound.end(), f.pcm.begin(), f.pcm.end());
    }
    std::vector<int> fed(kFrames);
    std::iota(fed.begin(), fed.end(), 0);
    EXPECT_EQ(frames, fed);
    EXPECT_TRUE(sound == fedSound) << sound.size() << " samples of " << fedSound.size();
}

// Splits come faster than the disk flushes: the files waiting for a flush hold no open file,
// so the recorder's open files stay at the closer's bound however many wait, and every frame is
// still written.
TEST(AviRecorderSlowDisk, SplitsFasterThanFlushesKeepTheOpenFilesBounded) {
    ASSERT_TRUE(testing_support::SlowDisk::Preloaded());
    constexpr int kFrames = 60;
    constexpr int kFramesPerFile = 3;
    constexpr int kClosing = 2;
    constexpr size_t kPayload = 10000;
    testing_support::SlowDisk disk(/*heldBytes=*/0, /*holdMs=*/60000);
    testing_support::TempFolder folder;
    RecorderLimits limits;
    limits.splitBytes = (kFramesPerFile - 1) * (kPayload + 2048);
    limits.freeBytes = [](const std::string&) { return std::optional<uint64_t>(1ull << 40); };
    auto closer = std::make_shared<media::RecordFileCloser>(
        media::CloserTiming{kClosing, std::chrono::milliseconds(60000)});
    NoticeLog log;
    AviRecorder recorder(limits, closer);
    RecordSettings record;
    record.folder = folder.Path("rec");
    record.progressBase = 0x6400000;
    ASSERT_EQ(recorder.Start(CAMERA_SETTINGS{}, log.Owner(), record), 1);
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> video(kPayload, static_cast<uint8_t>(i));
        const Frame v =
            VideoFrame(platform::MakeFourCC("MJPG"), true, 320, 240, BaseTime() + 40 * i, video);
        recorder.RecordFrame(v.data(), v.size());
    }
    const int files = kFrames / kFramesPerFile;
    // Every file but the open one handed over, the first few flushing, the rest waiting.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return closer->Closing() + closer->Waiting() == files - 1; }));
    EXPECT_EQ(closer->Closing(), kClosing);
    EXPECT_EQ(disk.Ended(), 0);
    int open = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        open += std::filesystem::read_symlink(entry.path(), ignored)
                        .string()
                        .starts_with(record.folder + "/")
                    ? 1
                    : 0;
    }
    EXPECT_LE(open, kClosing + 1) << "open files of " << files << " recordings";
    disk.Release();
    recorder.Stop();
    closer->WaitIdle();
    const auto recorded = ReadRecordings(record.folder);
    EXPECT_EQ(recorded.size(), size_t{files});
    size_t frames = 0;
    for (const auto& f : recorded) {
        frames += f.videoPayloads.size();
    }
    EXPECT_EQ(frames, size_t{kFrames});
}

}  // namespace
}  // namespace control

// The recorder on a disk that takes seconds to flush the file a split has just ended (the
// slow_fsync shim, preloaded): the next file goes on meanwhile, so the queue never fills behind
// the old file and nothing is dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "media/codec_g711.h"
#include "platform/trace/notepad_trace.h"
#include "testing/frame_record.h"
#include "testing/riff_reader.h"
#include "testing/slow_disk.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"
#include "viewer/core/frame_record.h"
#include "viewer/core/record_feeder.h"
#include "viewer/core/tests/record_frames.h"

namespace viewer {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::FrameRecord;

constexpr uint64_t kBase = 1767323045000ull;  // 2026-01-02 03:04:05 UTC

TEST(CAviRecorderSlowDisk, TheFileASplitEndsIsFinishedWhileFramesGoOn) {
    ASSERT_TRUE(testing_support::SlowDisk::Preloaded());
    constexpr int kFrames = 150;
    constexpr int kKeyEvery = 10;
    constexpr uint64_t kFrameMs = 40;
    constexpr size_t kBlock = 320;  // 40 ms at 8 kHz
    // 40,000 bytes a frame: past the split after about 26 frames; all of it fits the queue, so
    // only a recorder stuck behind the old file leaves frames in it.
    constexpr size_t kPayload = 40000;
    testing_support::SlowDisk disk(/*heldBytes=*/0, /*holdMs=*/3000);
    std::vector<std::string> traces;
    std::mutex mutex;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(mutex);
        traces.emplace_back(line);
    });

    testing_support::TempFolder folder("viewer-slow-disk");
    DoneFiles done;
    RecorderOptions options;
    options.splitBytes = 1 << 20;
    done.Collect(options);
    CRecordFeeder feeder(options);
    ASSERT_NO_FATAL_FAILURE(BeginRecording(feeder, folder.Path()));

    std::vector<int16_t> fedSound;
    for (int i = 0; i < kFrames; ++i) {
        Bytes video(kPayload, static_cast<uint8_t>(i * 3));
        video[0] = static_cast<uint8_t>(i);
        const uint64_t time = kBase + kFrameMs * i;
        const Bytes v = FrameRecord(
            VideoHeader(platform::MakeFourCC("H264"), i % kKeyEvery == 0, time, kPayload), video);
        feeder.SwitchSource(0, true);
        ASSERT_EQ(feeder.PushVideo(*ReadFrameRecord(v.data(), v.size(), ShortPayload::kKeep)), 1);
        const Bytes mu(kBlock, static_cast<uint8_t>(0x10 + i % 100));
        fedSound.insert(fedSound.end(), kBlock, media::MuLawToLinear(mu[0]));
        const Bytes a = FrameRecord(AudioHeader(time, mu.size()), mu);
        ASSERT_EQ(feeder.PushAudio(*ReadFrameRecord(a.data(), a.size(), ShortPayload::kKeep)), 1);
    }
    // Every frame written while the old file was still being flushed.
    ASSERT_TRUE(feeder.WaitWritten());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return disk.Held() >= 1; }));
    EXPECT_EQ(disk.Ended(), 0) << "the frames waited for the file the split ended";
    disk.Release();
    feeder.SetSources(false, false, false);
    ASSERT_TRUE(feeder.WaitIdle());
    EXPECT_EQ(disk.TimedOut(), 0);
    EXPECT_EQ(disk.Ended(), disk.Held());
    feeder.Stop();

    const std::vector<std::string> files = done.Paths();
    {
        std::lock_guard lock(mutex);
        for (const std::string& t : traces) {
            EXPECT_EQ(t.find("dropped"), std::string::npos) << t;
            EXPECT_EQ(t.find("Buffer Full"), std::string::npos) << t;
        }
    }
    ASSERT_GE(files.size(), 2u);
    std::vector<int> frames;
    std::vector<int16_t> sound;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        testing_support::RiffFile riff(Bytes(std::istreambuf_iterator<char>(in), {}));
        const auto avi = testing_support::ReadAvi(riff);
        ASSERT_TRUE(avi);
        std::vector<uint32_t> indices;
        std::vector<int> numbers;
        size_t samples = 0;
        uint32_t index = 0;
        for (const auto& chunk : riff.Root()->Find("movi")->children) {
            if (chunk.id == "00dc") {
                if (chunk.size > 0) {
                    indices.push_back(index);
                    numbers.push_back(riff.Data(chunk)[0]);
                }
                ++index;
            } else if (chunk.id == "01wb") {
                const Bytes pcm = riff.Data(chunk);
                for (size_t k = 0; k + 1 < pcm.size(); k += 2) {
                    sound.push_back(static_cast<int16_t>(pcm[k] | pcm[k + 1] << 8));
                }
                samples += pcm.size() / 2;
            }
        }
        ASSERT_GE(numbers.size(), 1u);
        EXPECT_EQ(numbers[0] % kKeyEvery, 0) << "a file starts on a key frame";
        for (size_t k = 0; k < numbers.size(); ++k) {
            frames.push_back(numbers[k]);
            if (k > 0) {
                EXPECT_LE(indices[k] - indices[k - 1], 500u) << k;
            }
        }
        // The picture lasts to the end of its last frame; the sound within 100 ms of it.
        const int64_t pictureMs = static_cast<int64_t>(indices.back() + kFrameMs);
        const int64_t soundMs = static_cast<int64_t>(samples / 8);
        EXPECT_LE(std::abs(pictureMs - soundMs), 100) << pictureMs << " ms against " << soundMs;
    }
    std::vector<int> fed(kFrames);
    std::iota(fed.begin(), fed.end(), 0);
    EXPECT_EQ(frames, fed);
    EXPECT_TRUE(sound == fedSound) << sound.size() << " samples of " << fedSound.size();
}

// The file size a write may reach, lowered for a while: the disk is full from then on. A write
// past it fails with EFBIG instead of ending the process.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedSignal = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_saved.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_savedSignal);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_saved{};
    sighandler_t m_savedSignal = SIG_DFL;
    bool m_set = false;
};

// The disk fills while it still flushes the file a split ended: the user is told at once (the
// channel turns the mark off and shows the message from this notice), not after that flush.
TEST(CAviRecorderSlowDisk, AWriteFailureIsToldWhileTheSplitFileIsStillFlushed) {
    ASSERT_TRUE(testing_support::SlowDisk::Preloaded());
    constexpr int kKeyEvery = 10;
    constexpr size_t kPayload = 40000;
    testing_support::SlowDisk disk(/*heldBytes=*/512 * 1024, /*holdMs=*/60000);
    testing_support::TempFolder folder("viewer-full-disk");
    DoneFiles done;
    RecorderOptions options;
    options.splitBytes = 1 << 20;
    done.Collect(options);
    std::atomic<int> failure{0};
    std::atomic<int> flushesEndedAtFailure{-1};
    options.writeFailed = [&](int error) {
        flushesEndedAtFailure = disk.Ended();
        failure = error;
    };
    CRecordFeeder feeder(options);
    ASSERT_NO_FATAL_FAILURE(BeginRecording(feeder, folder.Path()));
    int frame = 0;
    const auto feed = [&](int count) {
        for (int end = frame + count; frame < end; ++frame) {
            const Bytes v =
                FrameRecord(VideoHeader(platform::MakeFourCC("H264"), frame % kKeyEvery == 0,
                                        kBase + 40 * frame, kPayload),
                            Bytes(kPayload, static_cast<uint8_t>(frame)));
            feeder.SwitchSource(0, true);
            feeder.PushVideo(*ReadFrameRecord(v.data(), v.size(), ShortPayload::kKeep));
        }
    };
    // Past the split at the key frame of 30: the first file's flush is held.
    feed(31);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return disk.Held() >= 1; }));
    {
        FullDisk full(64 * 1024);
        ASSERT_TRUE(full.Set());
        // More than the 1 MiB the file keeps before it writes, short of the next split.
        feed(29);
        ASSERT_TRUE(feeder.WaitWritten());
        EXPECT_TRUE(testing_support::WaitUntil([&] { return failure.load() != 0; },
                                               std::chrono::seconds(30)));
    }
    EXPECT_EQ(failure.load(), EFBIG);
    EXPECT_EQ(flushesEndedAtFailure.load(), 0) << "the notice waited for the split file's flush";
    disk.Release();
    feeder.SetSources(false, false, false);
    ASSERT_TRUE(feeder.WaitIdle());
    feeder.Stop();
    EXPECT_EQ(disk.TimedOut(), 0);
    // The split file is whole under its final name, all 30 frames in it.
    const std::vector<std::string> files = done.Paths();
    ASSERT_GE(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    testing_support::RiffFile riff(Bytes(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(testing_support::ReadAvi(riff));
    int frames = 0;
    for (const auto& chunk : riff.Root()->Find("movi")->children) {
        frames += chunk.id == "00dc" && chunk.size > 0 ? 1 : 0;
    }
    EXPECT_EQ(frames, 30);
}

}  // namespace
}  // namespace viewer

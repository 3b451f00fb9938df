// The closer on a disk that holds every flush (the slow_fsync shim, preloaded): files are
// flushed side by side, what waits holds no open file, a killed program's files keep every frame
// handed over, and the closer's end waits for flushes only up to its bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/avi_record_file.h"
#include "media/record_file_closer.h"
#include "platform/avi/avi_formats.h"
#include "testing/playable_recording.h"
#include "testing/riff_reader.h"
#include "testing/slow_disk.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using testing_support::SlowDisk;

constexpr uint32_t kFrames = 5;
constexpr int kLongHoldMs = 60000;

// A recording of kFrames small frames, as a recorder writes one: all of them within a second,
// so the writer still holds most of them when it hands the file over.
std::unique_ptr<AviRecordFile> Recording(const std::string& prefix, int n) {
    auto file = std::make_unique<AviRecordFile>();
    const uint32_t tag = platform::MakeFourCC("MJPG");
    const std::vector<uint8_t> bitmap = platform::AviBitmapFormat(40, 64, 48, 24, tag, 64 * 48 * 3);
    if (!file->Create(prefix, ".avi") || !file->SetFinalStem("rec " + std::to_string(n)) ||
        !file->CreateVideoStream(tag, 64, 48, bitmap)) {
        return nullptr;
    }
    for (uint32_t i = 0; i < kFrames; ++i) {
        if (!file->WriteVideo(i * 40, std::vector<uint8_t>(1000, static_cast<uint8_t>(n)), true)) {
            return nullptr;
        }
    }
    return file;
}

RecordFileCloser::Finish Named(const std::string& folder, int n) {
    return [stem = folder + "rec " + std::to_string(n)](AviRecordFile& file) {
        std::string path;
        file.MoveToFinal(stem, path);
    };
}

std::optional<testing_support::AviView> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    return testing_support::ReadAvi(testing_support::RiffFile(std::move(bytes)));
}

std::vector<std::string> Files(const std::string& folder, const std::string& start) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(start)) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// Descriptors of this process open on files whose paths start with prefix.
int OpenFiles(const std::string& prefix) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
        const fs::path target = fs::read_symlink(entry.path(), ignored);
        count += target.string().starts_with(prefix) ? 1 : 0;
    }
    return count;
}

// Every file holds its frames, indexed.
void ExpectWhole(const std::vector<std::string>& files, size_t count) {
    EXPECT_EQ(files.size(), count);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const auto avi = Read(path);
        ASSERT_TRUE(avi.has_value());
        ASSERT_EQ(avi->streams.size(), 1u);
        EXPECT_EQ(avi->streams[0].length, (kFrames - 1) * 40 + 1);
        EXPECT_EQ(avi->index.size(), avi->movi.size());
        size_t pictures = 0;
        for (const auto& chunk : avi->movi) {
            pictures += chunk.size > 0 ? 1 : 0;
        }
        EXPECT_EQ(pictures, kFrames);
    }
}

// The video packets FFmpeg reads from the file (its last line: the frames are no real
// pictures, which it may say first), or its own words.
std::string VideoPackets(const std::string& file) {
    std::string out = testing_support::Ffprobe(
        "-select_streams v -count_packets -show_entries stream=nb_read_packets", file);
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) {
        out.pop_back();
    }
    return out.substr(out.find_last_of('\n') + 1);
}

TEST(RecordFileCloserSlowDisk, FlushesRunSideBySideAndWhatWaitsHoldsNoOpenFile) {
    ASSERT_TRUE(SlowDisk::Preloaded());
    constexpr int kClosing = 3;
    constexpr int kFiles = 8;
    testing_support::TempFolder folder;
    SlowDisk disk(0, kLongHoldMs);
    RecordFileCloser closer(CloserTiming{kClosing, std::chrono::milliseconds(kLongHoldMs)});
    for (int n = 0; n < kFiles; ++n) {
        auto file = Recording(folder.Path("QofTemp-"), n);
        ASSERT_NE(file, nullptr);
        closer.Close(std::move(file), Named(folder.Path(""), n));
    }
    // As many flushes as the bound allows are under way at once, none of them over.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return disk.Held() == kClosing; }));
    EXPECT_EQ(disk.Ended(), 0);
    EXPECT_EQ(closer.Closing(), kClosing);
    EXPECT_EQ(closer.Waiting(), kFiles - kClosing);
    EXPECT_EQ(OpenFiles(folder.Path("QofTemp-")), kClosing);
    disk.Release();
    closer.WaitIdle();
    EXPECT_EQ(disk.TimedOut(), 0);
    ExpectWhole(Files(folder.Path(""), "rec "), kFiles);
    EXPECT_TRUE(Files(folder.Path(""), "QofTemp-").empty());
}

// A program killed while its closes wait: every frame handed over is in its file, which the next
// start finishes.
TEST(RecordFileCloserSlowDisk, AKillWithClosesWaitingLosesNoFrame) {
    ASSERT_TRUE(SlowDisk::Preloaded());
    constexpr int kFiles = 6;
    testing_support::TempFolder folder;
    SlowDisk disk(0, kLongHoldMs);
    const std::string ready = folder.Path("ready");
    const pid_t child = fork();
    if (child == 0) {
        RecordFileCloser closer(CloserTiming{2, std::chrono::milliseconds(kLongHoldMs)});
        for (int n = 0; n < kFiles; ++n) {
            auto file = Recording(folder.Path("QofTemp-"), n);
            if (!file) {
                _exit(2);
            }
            closer.Close(std::move(file), Named(folder.Path(""), n));
        }
        std::ofstream(ready) << "ready";
        for (;;) {
            ::pause();
        }
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return fs::exists(ready) && disk.Held() == 2; }));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(disk.Ended(), 0) << "a flush ended before the kill";
    disk.Release();
    EXPECT_EQ(AviRecordFile::RecoverUnfinished(folder.Path("QofTemp-"), ".avi").size(),
              size_t{kFiles});
    const std::vector<std::string> files = Files(folder.Path(""), "rec ");
    ExpectWhole(files, kFiles);
    for (const std::string& file : files) {
        EXPECT_EQ(VideoPackets(file), std::to_string(kFrames)) << file;
    }
}

// The closer's end (a program's on SIGTERM) waits for held flushes only up to its bound; every
// file is whole on disk with its index by then, and the next start names it.
// Threads of this process: a closer's end must leave none of its own but one held in a flush,
// which a host that unloads the closer's module after it would otherwise see run unmapped code.
size_t Threads() {
    std::error_code ignored;
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/task", ignored); it != fs::end(it);
         it.increment(ignored)) {
        ++count;
    }
    return count;
}

TEST(RecordFileCloserSlowDisk, NoThreadOutlivesTheEndButOneInAHeldFlush) {
    ASSERT_TRUE(SlowDisk::Preloaded());
    struct Case {
        const char* name;
        int files;
        int held;
    };
    for (const Case& c : {Case{"nothing held", 3, 0}, Case{"one flush held", 3, 1}}) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder folder;
        std::optional<SlowDisk> disk;
        const size_t before = Threads();
        {
            RecordFileCloser closer(CloserTiming{2, std::chrono::milliseconds(100)});
            for (int n = 0; n < c.files; ++n) {
                if (n == c.files - c.held) {
                    closer.WaitIdle();
                    disk.emplace(0, 30000);
                }
                auto file = Recording(folder.Path("QofTemp-"), n);
                ASSERT_NE(file, nullptr);
                closer.Close(std::move(file), Named(folder.Path(""), n));
            }
            if (disk) {
                ASSERT_TRUE(testing_support::WaitUntil([&] { return disk->Held() == c.held; }));
            } else {
                closer.WaitIdle();
            }
        }
        EXPECT_EQ(Threads(), before + static_cast<size_t>(c.held));
        if (disk) {
            disk->Release();
        }
        EXPECT_TRUE(testing_support::WaitUntil([&] { return Threads() == before; }));
    }
}

TEST(RecordFileCloserSlowDisk, TheEndWaitsForFlushesOnlyUpToItsBound) {
    ASSERT_TRUE(SlowDisk::Preloaded());
    constexpr int kFiles = 5;
    testing_support::TempFolder folder;
    SlowDisk disk(0, 3000);
    {
        RecordFileCloser closer(CloserTiming{2, std::chrono::milliseconds(200)});
        for (int n = 0; n < kFiles; ++n) {
            auto file = Recording(folder.Path("QofTemp-"), n);
            ASSERT_NE(file, nullptr);
            closer.Close(std::move(file), Named(folder.Path(""), n));
        }
        ASSERT_TRUE(testing_support::WaitUntil([&] { return disk.Held() == 2; }));
    }
    EXPECT_EQ(disk.Ended(), 0) << "the end waited for a flush";
    const std::vector<std::string> left = Files(folder.Path(""), "QofTemp-");
    ExpectWhole(left, kFiles);
    disk.Release();
    // The flushes cut loose name nothing: the next start does.
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return disk.Ended() == 2 && OpenFiles(folder.Path("QofTemp-")) == 0; }));
    EXPECT_EQ(AviRecordFile::RecoverUnfinished(folder.Path("QofTemp-"), ".avi").size(),
              size_t{kFiles});
    ExpectWhole(Files(folder.Path(""), "rec "), kFiles);
}

}  // namespace
}  // namespace media

#include "control/core/avi_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>

#include <sys/wait.h>
#include <unistd.h>

#include "control/core/tests/recorder_fixture.h"
#include "media/codec_g711.h"
#include "platform/avi/avi_formats.h"
#include "platform/trace/notepad_trace.h"
#include "testing/riff_reader.h"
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

constexpr uint32_t kMjpg = platform::MakeFourCC("MJPG");
constexpr uint32_t kMpg4 = platform::MakeFourCC("MPG4");

std::vector<uint8_t> Payload(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(seed + i);
    }
    return p;
}

// A recorder on a folder of its own, with the given limits and plenty of free space unless told.
struct Recording {
    explicit Recording(RecorderLimits limits = {}, uint64_t freeBytes = 1ull << 40)
        : free(freeBytes) {
        if (!limits.freeBytes) {
            limits.freeBytes = [this](const std::string&) {
                return std::optional<uint64_t>(free.load());
            };
        }
        recorder = std::make_unique<AviRecorder>(std::move(limits));
        settings.reserved3 = 7;
        record.folder = folder.Path("rec");
        record.progressBase = 0x6400000;
    }
    int Start() { return recorder->Start(settings, log.Owner(), record); }
    void Feed(const Frame& f) { recorder->RecordFrame(f.data(), f.size()); }

    testing_support::TempFolder folder;
    std::atomic<uint64_t> free;
    CAMERA_SETTINGS settings;
    RecordSettings record;
    NoticeLog log;
    std::unique_ptr<AviRecorder> recorder;
};

struct Event {
    char kind;   // 'K' key frame, 'P' other frame, 'A' 40 ms of audio at 8 kHz
    int64_t ms;  // presentation time after the base
};

struct TimingCase {
    const char* name;
    std::vector<Event> events;
    std::vector<uint32_t> videoIndices;
    size_t audioSamples;
    size_t leadingSilence;  // samples of silence in front of the first audio
};

TEST(AviRecorderTest, TimingTable) {
    const TimingCase cases[] = {
        {"33 ms steps", {{'K', 0}, {'P', 33}, {'P', 66}, {'P', 100}}, {0, 33, 66, 100}, 0, 0},
        {"times that do not advance step 33 ms",
         {{'K', 0}, {'P', 0}, {'P', 0}, {'P', 40}},
         {0, 33, 66, 99},
         0,
         0},
        {"a start on other frames waits for a key frame",
         {{'P', 0}, {'A', 0}, {'P', 33}, {'K', 66}, {'P', 99}},
         {0, 33},
         0,
         0},
        {"audio before the time base is dropped, the first audio follows silence",
         {{'A', -50}, {'K', 0}, {'A', -10}, {'A', 100}, {'P', 133}},
         {0, 133},
         800 + 320,
         800},
        {"a jump over 1000 ms starts a segment 1000 samples on, audio padded",
         {{'K', 0}, {'A', 0}, {'P', 33}, {'P', 2033}, {'A', 2066}, {'P', 2066}},
         {0, 33, 1033, 1066},
         // 320 + silence to the new base (1033 ms - 40 ms) + 33 ms into the segment + 320.
         320 + 993 * 8 + 33 * 8 + 320,
         0},
        {"a jump of exactly 1000 ms is no resync", {{'K', 0}, {'P', 1000}}, {0, 1000}, 0, 0},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        ASSERT_EQ(r.Start(), 1);
        const uint64_t base = BaseTime();
        for (const Event& e : c.events) {
            const uint64_t pts = base + e.ms;
            if (e.kind == 'A') {
                r.Feed(AudioFrame(8000, pts, 320));
            } else {
                r.Feed(VideoFrame(kMjpg, e.kind == 'K', 64, 48, pts, Payload(101)));
            }
        }
        r.recorder->Stop();
        const auto files = ReadRecordings(r.record.folder);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].videoIndices, c.videoIndices);
        EXPECT_EQ(files[0].pcm.size(), c.audioSamples);
        size_t silence = 0;
        while (silence < files[0].pcm.size() && files[0].pcm[silence] == 0) {
            ++silence;
        }
        // The sine starts at 0: its first sample is silent too.
        if (c.audioSamples > 0) {
            EXPECT_EQ(silence, c.leadingSilence + 1);
        }
        if (!c.videoIndices.empty()) {
            EXPECT_EQ(files[0].avi.streams[0].length, c.videoIndices.back() + 1);
        }
        EXPECT_EQ(files[0].avi.streams.size(), c.audioSamples > 0 ? 2u : 1u);
    }
}

TEST(AviRecorderTest, FileFieldsNoticesAndName) {
    Recording r;
    ASSERT_EQ(r.Start(), 1);
    const uint64_t base = BaseTime();
    // VOS, VO and VOL in front of the first VOP make the codec header.
    std::vector<uint8_t> vop = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0xB6, 0x10, 0x20};
    for (int i = 0; i < 70; ++i) {
        r.Feed(VideoFrame(kMpg4, i % 10 == 0, 352, 288, base + i * 40, vop));
        r.Feed(AudioFrame(8000, base + i * 40, 320));
    }
    r.recorder->Stop();
    const auto files = ReadRecordings(r.record.folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0].path).filename(),
              "20240506 070809 - 20240506 070811.avi");
    const auto& v = files[0].avi;
    EXPECT_EQ(v.streams[0].handler, "M4S2");
    EXPECT_EQ(v.streams[0].length, 69u * 40 + 1);
    EXPECT_EQ(v.width, 352u);
    const std::vector<uint8_t> expectBitmapStart = {40 + 10, 0, 0, 0, 0x60, 1, 0,   0,   0x20, 1,
                                                    0,       0, 1, 0, 24,   0, 'M', '4', 'S',  '2'};
    ASSERT_EQ(v.streams[0].format.size(), 40u + 10u);
    EXPECT_TRUE(std::equal(expectBitmapStart.begin(), expectBitmapStart.end(),
                           v.streams[0].format.begin()));
    EXPECT_TRUE(std::equal(vop.begin(), vop.begin() + 10, v.streams[0].format.begin() + 40));
    EXPECT_EQ(v.streams[1].type, "auds");
    EXPECT_EQ(v.streams[1].format,
              (std::vector<uint8_t>{1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0}));
    EXPECT_EQ(files[0].pcm.size(), 70u * 320);

    const auto all = r.log.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().type, AviRecorder::kNoticeStarted);
    for (const auto& n : all) {
        EXPECT_EQ(n.id, 7u);
    }
    // Seconds 1 and 2 of the recording.
    const auto progress = r.log.OfType(AviRecorder::kNoticeProgress);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].bytes, 25u * (48 + 16) + 25u * (48 + 320) + 48 + 16);
    const auto done = r.log.OfType(AviRecorder::kNoticeFileDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].text, files[0].path);
}

TEST(AviRecorderTest, SplitsPastTheLimitAndEachFileStartsOver) {
    RecorderLimits limits;
    limits.splitBytes = 20000;
    Recording r(limits);
    ASSERT_EQ(r.Start(), 1);
    const uint64_t base = BaseTime();
    // 5000 + 2048 bytes a frame: the file is past 20,000 after the third frame.
    const char pattern[] = "KPPPPKPPKPPP";
    for (int i = 0; pattern[i] != 0; ++i) {
        r.Feed(VideoFrame(kMjpg, pattern[i] == 'K', 64, 48, base + 1500ull * i, Payload(5000)));
    }
    r.recorder->Stop();
    const auto files = ReadRecordings(r.record.folder);
    ASSERT_EQ(files.size(), 3u);
    // The full file takes the P frames 3 and 4; key frame 5 opens the next (5-7), key frame 8
    // the third, which keeps P frame 11 though full: no key frame came after it.
    const std::vector<std::vector<uint32_t>> indices = {
        {0, 1000, 2000, 3000, 4000}, {0, 1000, 2000}, {0, 1000, 2000, 3000}};
    const std::vector<std::string> names = {"20240506 070809 - 20240506 070815.avi",
                                            "20240506 070816 - 20240506 070819.avi",
                                            "20240506 070821 - 20240506 070825.avi"};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].videoIndices, indices[i]) << i;
        EXPECT_EQ(std::filesystem::path(files[i].path).filename(), names[i]) << i;
    }
    EXPECT_EQ(r.log.OfType(AviRecorder::kNoticeFileDone).size(), 3u);
}

// Every frame and every block of sound lands in exactly one file, in order, whatever record
// finds the file full.
TEST(AviRecorderTest, ASplitLosesNoFrameAndNoSound) {
    constexpr int kFrames = 40;
    constexpr int kKeyEvery = 8;
    constexpr size_t kBlock = 320;  // 40 ms at 8 kHz
    struct Case {
        const char* name;
        uint64_t splitBytes;
    };
    // What the recorder counts for a 3000-byte frame and for a block (640 bytes of PCM).
    constexpr uint64_t kFrameBytes = 3000 + 2048;
    constexpr uint64_t kBlockBytes = 640 + 1024;
    // The file is full in the middle of a group of pictures, past a frame or past a block, or
    // just as a key frame comes.
    const Case cases[] = {{"full after a frame", 3 * kFrameBytes + 2 * kBlockBytes - 1},
                          {"full after a block", 3 * kFrameBytes + 2 * kBlockBytes + 1},
                          {"full at a key frame", 8 * kFrameBytes + 7 * kBlockBytes + 1}};
    for (const Case& c : cases) {
        RecorderLimits limits;
        limits.splitBytes = c.splitBytes;
        Recording r(limits);
        ASSERT_EQ(r.Start(), 1) << c.name;
        const uint64_t base = BaseTime();
        std::vector<std::vector<uint8_t>> fedVideo;  // payload i starts with i
        std::vector<int16_t> fedSound;
        for (int i = 0; i < kFrames; ++i) {
            std::vector<uint8_t> video = Payload(3000, static_cast<uint8_t>(i));
            video[0] = static_cast<uint8_t>(i);
            fedVideo.push_back(video);
            r.Feed(VideoFrame(kMjpg, i % kKeyEvery == 0, 64, 48, base + 40ull * i, video));
            // Each block one level of its own, so its place in the files shows.
            const std::vector<uint8_t> sound(kBlock, static_cast<uint8_t>(0x10 + i));
            fedSound.insert(fedSound.end(), kBlock, media::MuLawToLinear(sound[0]));
            r.Feed(AudioFrame(8000, base + 40ull * i, sound));
        }
        r.recorder->Stop();
        auto files = ReadRecordings(r.record.folder);
        ASSERT_GE(files.size(), 2u) << c.name;
        for (const auto& f : files) {
            ASSERT_FALSE(f.videoPayloads.empty()) << c.name;
        }
        // Files of one second share a name but for their " (n)": their first frames order them.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return a.videoPayloads.front()[0] < b.videoPayloads.front()[0];
        });
        std::vector<int> frames;
        std::vector<int16_t> sound;
        for (const auto& f : files) {
            // A file starts at its key frame and its sound at the same time: no silence in front.
            EXPECT_EQ(f.videoPayloads.front()[0] % kKeyEvery, 0) << c.name << " " << f.path;
            for (const auto& payload : f.videoPayloads) {
                frames.push_back(payload[0]);
                EXPECT_EQ(payload, fedVideo[payload[0]]) << c.name;
            }
            sound.insert(sound.end(), f.pcm.begin(), f.pcm.end());
            // Each file's sound lasts as long as its pictures: 40 ms for each.
            EXPECT_EQ(f.pcm.size(), f.videoPayloads.size() * kBlock) << c.name << " " << f.path;
        }
        std::vector<int> fedFrames(kFrames);
        std::iota(fedFrames.begin(), fedFrames.end(), 0);
        EXPECT_EQ(frames, fedFrames) << c.name;
        EXPECT_TRUE(sound == fedSound)
            << c.name << ": " << sound.size() << " samples recorded of " << fedSound.size();
    }
}

// Picture and sound stay within 100 ms of each other across a gap in the picture, with the sound
// stamped as the channel stamps it (the time of the last picture): sound that kept coming through
// the gap keeps the gap in the picture too; a gap in both is shortened in both.
TEST(AviRecorderTest, PictureAndSoundStayTogetherAcrossAPictureGap) {
    constexpr int64_t kFrameMs = 40;
    constexpr size_t kBlock = 320;  // 40 ms at 8 kHz
    struct Case {
        const char* name;
        int64_t gapMs;  // no picture from 1 s on for this long
        bool soundInGap;
    };
    const Case cases[] = {{"3-s picture gap, sound running", 3000, true},
                          {"1.5-s picture gap, sound running", 1500, true},
                          {"3-s gap in picture and sound", 3000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        ASSERT_EQ(r.Start(), 1);
        // Block n is the 40 ms at n * 40 of a level of its own (mu-law byte n).
        std::vector<int> pictures;
        uint64_t lastPicture = 0;
        const int64_t end = 1000 + c.gapMs + 1000;
        for (int n = 0; n * kFrameMs < end; ++n) {
            const int64_t t = n * kFrameMs;
            const bool inGap = t >= 1000 && t < 1000 + c.gapMs;
            if (!inGap) {
                lastPicture = BaseTime() + static_cast<uint64_t>(t);
                std::vector<uint8_t> payload = Payload(200);
                payload[0] = static_cast<uint8_t>(n);
                r.Feed(VideoFrame(kMjpg, n % 25 == 0, 64, 48, lastPicture, payload));
                pictures.push_back(n);
            }
            if (!inGap || c.soundInGap) {
                r.Feed(AudioFrame(8000, lastPicture,
                                  std::vector<uint8_t>(kBlock, static_cast<uint8_t>(n))));
            }
        }
        r.recorder->Stop();
        const auto files = ReadRecordings(r.record.folder);
        ASSERT_EQ(files.size(), 1u);
        const auto& f = files[0];
        std::vector<int64_t> pictureAt(256, -1);
        for (size_t k = 0; k < f.videoPayloads.size(); ++k) {
            pictureAt[f.videoPayloads[k][0]] = f.videoIndices[k];
        }
        std::map<int16_t, int> blockOfLevel;
        for (int n = 0; n < 0x7F; ++n) {
            blockOfLevel[media::MuLawToLinear(static_cast<uint8_t>(n))] = n;
        }
        std::vector<int64_t> soundAt(256, -1);
        for (size_t k = 0; k < f.pcm.size(); ++k) {
            const auto level = blockOfLevel.find(f.pcm[k]);
            if (level != blockOfLevel.end() && soundAt[level->second] < 0) {
                soundAt[level->second] = static_cast<int64_t>(k) / 8;
            }
        }
        for (int n : pictures) {
            ASSERT_GE(pictureAt[n], 0) << "picture " << n;
            ASSERT_GE(soundAt[n], 0) << "block " << n;
            EXPECT_LE(std::abs(pictureAt[n] - soundAt[n]), 100)
                << "picture " << n << " at " << pictureAt[n] << " ms, its sound at " << soundAt[n];
        }
        // Across the gap the picture goes on as far as the sound did; a gap in both is a second.
        const auto before = std::adjacent_find(pictures.begin(), pictures.end(),
                                               [](int a, int b) { return b - a > 1; });
        ASSERT_NE(before, pictures.end());
        const int after = *std::next(before);
        EXPECT_EQ(pictureAt[after] - pictureAt[*before],
                  c.soundInGap ? (after - *before) * kFrameMs : 1000)
            << "pictures " << *before << " and " << after;
        const int64_t pictureMs = f.videoIndices.back() + kFrameMs;
        const int64_t soundMs = static_cast<int64_t>(f.pcm.size()) / 8;
        EXPECT_LE(std::abs(pictureMs - soundMs), 100) << pictureMs << " ms against " << soundMs;
    }
}

// A picture size that changes on a frame that is no key frame ends the file; what comes until
// the next key frame is lost, and the trace says so once, with how many frames and when.
TEST(AviRecorderTest, FramesLostWaitingForAKeyFrameAreTracedOncePerStretch) {
    std::vector<std::string> traces;
    std::mutex traceMutex;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(traceMutex);
        traces.emplace_back(line);
    });
    Recording r;
    ASSERT_EQ(r.Start(), 1);
    const uint64_t base = BaseTime();
    // Nothing is lost before the first key frame: the recording starts there.
    r.Feed(VideoFrame(kMjpg, false, 64, 48, base, Payload(100)));
    for (int i = 1; i < 10; ++i) {
        const uint64_t pts = base + 40ull * i;
        // From frame 4 on the pictures are larger; frame 7 is the first key frame among them.
        const bool larger = i >= 4;
        r.Feed(VideoFrame(kMjpg, i == 1 || i == 7, larger ? 128 : 64, larger ? 96 : 48, pts,
                          Payload(100)));
        r.Feed(AudioFrame(8000, pts, 320));
    }
    r.recorder->Stop();
    EXPECT_EQ(ReadRecordings(r.record.folder).size(), 2u);
    const auto at = [&](int i) { return std::to_string(base + 40ull * i); };
    std::lock_guard lock(traceMutex);
    std::vector<std::string> stretches;
    for (const auto& t : traces) {
        if (t.find(" dropped : ") != std::string::npos) {
            stretches.push_back(t);
        }
    }
    EXPECT_EQ(stretches,
              (std::vector<std::string>{"Record video dropped : 3 frames from " + at(4) + " to " +
                                            at(6) + " ms (80 ms) : waiting for a key frame\r\n",
                                        "Record sound dropped : 3 frames from " + at(4) + " to " +
                                            at(6) + " ms (80 ms) : waiting for a key frame\r\n"}));
}

TEST(AviRecorderTest, LowDiskEndsTheRecordingWithAValidFile) {
    RecorderLimits limits;
    limits.minFreeBytes = 100000;
    Recording r(limits, 100000 + 30000);
    ASSERT_EQ(r.Start(), 1);
    const uint64_t base = BaseTime();
    for (int i = 0; i < 20; ++i) {
        r.Feed(VideoFrame(kMjpg, i % 5 == 0, 64, 48, base + 40ull * i, Payload(8000)));
    }
    ASSERT_TRUE(r.log.WaitFor(AviRecorder::kNoticeEnded));
    r.recorder->Stop();
    const auto ended = r.log.OfType(AviRecorder::kNoticeEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].text, r.record.folder);
    const auto files = ReadRecordings(r.record.folder);
    ASSERT_EQ(files.size(), 1u);
    // 10,048 bytes a frame: the third leaves less than the minimum free.
    EXPECT_EQ(files[0].videoIndices, (std::vector<uint32_t>{0, 40, 80}));
}

TEST(AviRecorderTest, StartRefusals) {
    struct Case {
        const char* name;
        uint64_t progressBase;
        bool owner;
        std::optional<uint64_t> free;
        bool fileInTheWay;
        int result;
    };
    const Case cases[] = {
        {"records", 1, true, 1 << 20, false, 1},
        {"no progress base", 0, true, 1 << 20, false, 0},
        {"no owner", 1, false, 1 << 20, false, 0},
        {"no drive", 1, true, std::nullopt, false, 0},
        {"under 1 MiB free", 1, true, (1 << 20) - 1, false, 0},
        {"a file where the folder goes", 1, true, 1 << 20, true, 0},
    };
    for (const Case& c : cases) {
        testing_support::TempFolder folder;
        RecorderLimits limits;
        limits.freeBytes = [&](const std::string&) { return c.free; };
        AviRecorder recorder(limits);
        RecordSettings record;
        record.folder = folder.Path("a/b");
        record.progressBase = c.progressBase;
        if (c.fileInTheWay) {
            std::ofstream(folder.Path("a")) << "x";
        }
        NoticeLog log;
        RecorderOwner* const owner = c.owner ? log.Owner() : nullptr;
        EXPECT_EQ(recorder.Start(CAMERA_SETTINGS{}, owner, record), c.result) << c.name;
        EXPECT_EQ(std::filesystem::is_directory(record.folder), c.result == 1) << c.name;
        recorder.Stop();
    }
}

// A folder that takes no file (a read-only mount, here a failing creation) never looks like a
// recording: refused at the start, or the recording ends when the next file cannot be made.
TEST(AviRecorderTest, AFileThatCannotBeMadeEndsTheRecording) {
    struct Case {
        const char* name;
        int creationsThatWork;  // the start's own try is the first
        int started;
        size_t files;
    };
    const Case cases[] = {{"read-only from the start", 0, 0, 0},
                          {"the first file", 1, 1, 0},
                          {"the file after a split", 2, 1, 1}};
    for (const Case& c : cases) {
        std::atomic<int> creations{0};
        RecorderLimits limits;
        limits.splitBytes = 10000;
        limits.createFile = [&](media::AviRecordFile& file, const std::string& prefix,
                                const char* suffix) {
            if (creations++ >= c.creationsThatWork) {
                return EROFS;
            }
            return file.Create(prefix, suffix) ? 0 : file.LastError();
        };
        Recording r(limits);
        ASSERT_EQ(r.Start(), c.started) << c.name;
        const uint64_t base = BaseTime();
        for (int i = 0; i < 12 && c.started == 1; ++i) {
            r.Feed(VideoFrame(kMjpg, i % 4 == 0, 64, 48, base + 40ull * i, Payload(3000)));
        }
        if (c.started == 1) {
            ASSERT_TRUE(r.log.WaitFor(AviRecorder::kNoticeEnded)) << c.name;
            EXPECT_EQ(r.log.OfType(AviRecorder::kNoticeEnded)[0].text, r.record.folder);
        }
        r.recorder->Stop();
        EXPECT_EQ(r.log.OfType(AviRecorder::kNoticeEnded).size(), c.started == 1 ? 1u : 0u)
            << c.name;
        // No more tries once it has ended.
        EXPECT_EQ(creations.load(), c.creationsThatWork + 1) << c.name;
        EXPECT_EQ(ReadRecordings(r.record.folder).size(), c.files) << c.name;
        EXPECT_EQ(r.log.OfType(AviRecorder::kNoticeFileDone).size(), c.files) << c.name;
    }
}

TEST(AviRecorderTest, ExistingFilesAreNeverReplaced) {
    Recording r;
    ASSERT_EQ(r.Start(), 1);
    const std::string taken = r.record.folder + "/20240506 070809 - 20240506 070809.avi";
    std::ofstream(taken) << "an earlier recording";
    // The codec header changes with every key frame: each one starts a file of its own.
    const uint64_t base = BaseTime();
    for (uint8_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> vop = {0, 0, 1, 0xB0, i, 0, 0, 1, 0xB6, 0x10};
        r.Feed(VideoFrame(kMpg4, true, 64, 48, base + 100ull * i, vop));
    }
    r.recorder->Stop();
    std::ifstream in(taken);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "an earlier recording");
    in.close();
    const auto names = testing::FolderNames(r.record.folder);
    EXPECT_EQ(names, (std::vector<std::string>{"20240506 070809 - 20240506 070809 (2).avi",
                                               "20240506 070809 - 20240506 070809 (3).avi",
                                               "20240506 070809 - 20240506 070809 (4).avi",
                                               "20240506 070809 - 20240506 070809 (5).avi",
                                               "20240506 070809 - 20240506 070809.avi"}));
    std::filesystem::remove(taken);
    const auto files = ReadRecordings(r.record.folder);
    EXPECT_EQ(files.size(), 4u);
    for (const auto& f : files) {
        EXPECT_EQ(f.videoIndices, std::vector<uint32_t>{0});
    }
}

TEST(AviRecorderTest, OnlyANewCodecConfigurationStartsAFile) {
    using Bytes = std::vector<uint8_t>;
    const Bytes vos = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9};
    const Bytes otherVos = {0, 0, 1, 0xB0, 2, 0, 0, 1, 0xB5, 9};
    const auto gov = [](uint8_t code) { return Bytes{0, 0, 1, 0xB3, code, 0, 0}; };
    const Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20};
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    struct Case {
        const char* name;
        std::vector<Bytes> keyFrames;
        size_t files;
    };
    const Case cases[] = {
        {"group time codes differ", {join({vos, gov(1), vop}), join({vos, gov(2), vop})}, 1},
        {"later key frames carry none", {join({vos, vop}), vop, vop}, 1},
        {"a new configuration", {join({vos, vop}), join({otherVos, vop})}, 2},
    };
    for (const Case& c : cases) {
        Recording r;
        ASSERT_EQ(r.Start(), 1);
        for (size_t i = 0; i < c.keyFrames.size(); ++i) {
            r.Feed(VideoFrame(kMpg4, true, 64, 48, BaseTime() + 40 * i, c.keyFrames[i]));
        }
        r.recorder->Stop();
        EXPECT_EQ(ReadRecordings(r.record.folder).size(), c.files) << c.name;
    }
}

TEST(AviRecorderTest, FramesTheBufferCannotHoldAreDroppedAndTraced) {
    RecorderLimits limits;
    limits.bufferBytes = 64 * 1024;
    Recording r(limits);
    std::vector<std::string> traces;
    std::mutex traceMutex;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(traceMutex);
        traces.emplace_back(line);
    });
    ASSERT_EQ(r.Start(), 1);
    const uint64_t base = BaseTime();
    r.Feed(VideoFrame(kMjpg, true, 64, 48, base, Payload(1000)));
    r.Feed(VideoFrame(kMjpg, false, 64, 48, base + 40, Payload(200000)));
    Frame lying = VideoFrame(kMjpg, false, 64, 48, base + 60, Payload(100));
    lying.resize(lying.size() - 50);  // the header claims 50 bytes the frame lacks
    r.Feed(lying);
    r.Feed(VideoFrame(kMjpg, false, 64, 48, base + 80, Payload(1000)));
    r.recorder->Stop();
    const auto files = ReadRecordings(r.record.folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].videoIndices, (std::vector<uint32_t>{0, 80}));
    std::lock_guard lock(traceMutex);
    size_t dropped = 0;
    for (const auto& t : traces) {
        dropped += t.find("Record frame dropped") != std::string::npos;
    }
    EXPECT_EQ(dropped, 2u);
}

TEST(AviRecorderTest, AFolderThatVanishesEndsTheRecording) {
    Recording r;
    ASSERT_EQ(r.Start(), 1);
    const uint64_t base = BaseTime();
    for (int i = 0; i <= 26; ++i) {
        r.Feed(VideoFrame(kMjpg, i % 10 == 0, 64, 48, base + 40ull * i, Payload(500)));
    }
    ASSERT_TRUE(r.log.WaitFor(AviRecorder::kNoticeProgress));
    const std::string moved = r.folder.Path("moved");
    std::filesystem::rename(r.record.folder, moved);
    for (int i = 27; i < 80; ++i) {
        r.Feed(VideoFrame(kMjpg, i % 10 == 0, 64, 48, base + 40ull * i, Payload(500)));
    }
    ASSERT_TRUE(r.log.WaitFor(AviRecorder::kNoticeEnded));
    r.recorder->Stop();
    EXPECT_EQ(r.log.OfType(AviRecorder::kNoticeEnded)[0].text, r.record.folder);
    EXPECT_EQ(r.log.OfType(AviRecorder::kNoticeFileDone).size(), 0u);
    // Nothing was made in the folder's place; the file went with the folder, whole.
    EXPECT_FALSE(std::filesystem::exists(r.record.folder));
    const auto files = ReadRecordings(moved);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(files[0].videoIndices.size(), 27u);
}

// A recording its program never finished (killed mid-file) is finished under its own name when
// the next recording starts in that folder, beside the new recording, and before Stop returns.
TEST(AviRecorderTest, AStartFinishesWhatAKilledRunLeft) {
    Recording r;
    std::filesystem::create_directories(r.record.folder);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        media::AviRecordFile left;
        const std::vector<uint8_t> bitmap =
            platform::AviBitmapFormat(40, 64, 48, 24, kMjpg, 64 * 48 * 3);
        const bool made = left.Create(r.record.folder + "/QofTemp-", ".avi") &&
                          left.SetFinalStem("20240101 000000 - 20240101 000001") &&
                          left.CreateVideoStream(kMjpg, 64, 48, bitmap) &&
                          left.WriteVideo(0, Payload(100), true) &&
                          left.WriteVideo(40, Payload(100), false);
        _exit(made ? 0 : 1);  // no destructor finishes the file
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(r.Start(), 1);
    r.Feed(VideoFrame(kMjpg, true, 64, 48, BaseTime(), Payload(100)));
    r.recorder->Stop();
    EXPECT_EQ(testing::FolderNames(r.record.folder),
              (std::vector<std::string>{"20240101 000000 - 20240101 000001.avi",
                                        "20240506 070809 - 20240506 070809.avi"}));
    const auto files = ReadRecordings(r.record.folder);
    ASSERT_EQ(files.size(), 2u);
    // What had reached the disk: the writer keeps the last frame in memory until its next flush.
    EXPECT_EQ(files[0].videoIndices, std::vector<uint32_t>{0});
    EXPECT_EQ(files[1].videoIndices, std::vector<uint32_t>{0});
}

// A stream that goes quiet: the frames the file has taken are in it on disk while it is still
// open, so a program killed now keeps them.
TEST(AviRecorderTest, AQuietStreamsFramesReachTheOpenFile) {
    RecorderLimits limits;
    limits.writeOutAfter = std::chrono::milliseconds(100);
    Recording r(limits);
    ASSERT_EQ(r.Start(), 1);
    constexpr int kFrames = 4;
    for (int i = 0; i < kFrames; ++i) {
        r.Feed(VideoFrame(kMjpg, i == 0, 64, 48, BaseTime() + 40 * i, Payload(100)));
    }
    const auto picturesOnDisk = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(r.record.folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            return testing_support::FilledMoviChunks(testing_support::RiffFile(
                {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}));
        }
        return 0;
    };
    EXPECT_TRUE(testing_support::WaitUntil([&] { return picturesOnDisk() == kFrames; }))
        << picturesOnDisk() << " of " << kFrames;
    r.recorder->Stop();
}

}  // namespace
}  // namespace control

// The recorder through its feeder, as the channel drives it, with each file read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "media/codec_g711.h"
#include "platform/avi/avi_file.h"
#include "platform/trace/notepad_trace.h"
#include "testing/frame_record.h"
#include "testing/riff_reader.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"
#include "viewer/core/record_feeder.h"
#include "viewer/core/tests/record_frames.h"

namespace viewer {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::MakeFourCC;
using testing_support::FrameRecord;

// 2026-01-02 03:04:05 UTC.
constexpr uint64_t kBase = 1767323045000ull;

Bytes Payload(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return out;
}

Bytes Video(bool key, uint64_t time, size_t size = 100, uint32_t fourcc = MakeFourCC("H264")) {
    MEDIA_FRAME_HEADER h = VideoHeader(fourcc, key, time, size);
    h.flags = 0xAB000000;  // byte 19: the channel's index, never recorded
    return FrameRecord(h, Payload(size, static_cast<uint8_t>(time)));
}

Bytes Audio(uint64_t time, const Bytes& payload, uint32_t fourcc = MakeFourCC("PCMU"),
            uint16_t format = 16, uint16_t rate = 8000, uint16_t channels = 1) {
    return FrameRecord(AudioHeader(time, payload.size(), fourcc, format, rate, channels), payload);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One stream's samples as placed: the sample index of each non-empty chunk.
struct Placed {
    uint32_t index;
    uint32_t size;
    bool key;
};

std::vector<Placed> VideoPlacement(const testing_support::AviView& avi) {
    std::vector<Placed> placed;
    uint32_t index = 0;
    for (const auto& e : avi.index) {
        if (e.id != "00dc") {
            continue;
        }
        if (e.size > 0) {
            placed.push_back({index, e.size, (e.flags & platform::kAviKeyFrame) != 0});
        }
        ++index;
    }
    return placed;
}

// The audio stream's bytes in file order.
Bytes AudioBytes(const testing_support::RiffFile& file, const testing_support::AviView& avi) {
    Bytes out;
    const auto& root = *file.Root();
    const testing_support::RiffChunk* movi = root.Find("movi");
    for (const auto& c : movi->children) {
        if (c.id == "01wb") {
            const Bytes d = file.Data(c);
            out.insert(out.end(), d.begin(), d.end());
        }
    }
    (void)avi;
    return out;
}

class Recording : public ::testing::Test {
protected:
    RecorderOptions Options(uint64_t splitBytes = 0x25800000) {
        RecorderOptions o;
        o.splitBytes = splitBytes;
        o.localTime = [](uint64_t ms, std::tm& local) {
            const time_t s = static_cast<time_t>(ms / 1000);
            return ::gmtime_r(&s, &local) != nullptr;
        };
        m_done.Collect(o);
        return o;
    }

    void Begin(CRecordFeeder& feeder) { BeginRecording(feeder, m_folder.Path()); }

    std::vector<std::string> Done() { return m_done.Paths(); }

    std::vector<std::string> FolderNames() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_folder.Path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    struct Read {
        testing_support::RiffFile file{{}};
        std::optional<testing_support::AviView> avi;
    };
    Read Open(const std::string& path) {
        Read r;
        r.file = testing_support::RiffFile(ReadFile(path));
        r.avi = testing_support::ReadAvi(r.file);
        return r;
    }

    testing_support::TempFolder m_folder{"viewer-rec"};
    DoneFiles m_done;
};

// A channel that goes quiet: the frames the open file has taken are in it on disk, so a program
// killed now keeps them.
TEST_F(Recording, AQuietChannelsFramesReachTheOpenFile) {
    constexpr int kFrames = 4;
    RecorderOptions options = Options();
    options.writeOutAfter = std::chrono::milliseconds(100);
    CRecordFeeder feeder(options);
    Begin(feeder);
    for (int i = 0; i < kFrames; ++i) {
        const Bytes v = Video(i == 0, kBase + 40 * i);
        feeder.PushVideo(v.data(), v.size());
    }
    const auto picturesOnDisk = [&] {
        const std::vector<std::string> names = FolderNames();
        return names.empty() ? 0
                             : testing_support::FilledMoviChunks(
                                   testing_support::RiffFile(ReadFile(m_folder.Path(names[0]))));
    };
    EXPECT_TRUE(testing_support::WaitUntil([&] { return picturesOnDisk() == kFrames; }))
        << picturesOnDisk() << " of " << kFrames;
}

TEST_F(Recording, VideoSampleIndexFollowsFrameTimeInMilliseconds) {
    struct Frame {
        bool key;
        int64_t offset;  // ms from kBase
    };
    // A gap over a second counts as one; a repeated or earlier time takes the next index, and
    // the step after an earlier time is measured from it.
    const Frame frames[] = {{false, -40},  {true, 0},    {false, 40},   {false, 80},
                            {false, 3080}, {true, 3080}, {false, 3070}, {false, 3110}};
    const std::vector<uint32_t> expected = {0, 40, 80, 1080, 1081, 1082, 1122};
    {
        CRecordFeeder feeder(Options());
        Begin(feeder);
        for (const Frame& f : frames) {
            const Bytes v = Video(f.key, kBase + f.offset, 100 + (f.offset & 0xff));
            feeder.PushVideo(v.data(), v.size());
        }
        ASSERT_TRUE(feeder.WaitIdle());
        feeder.SetSources(false, false, false);
        ASSERT_TRUE(feeder.WaitIdle());
        ASSERT_EQ(Done().size(), 1u);
    }
    EXPECT_EQ(Done()[0], m_folder.Path("2026-01-02-030405.avi"));
    Read r = Open(Done()[0]);
    ASSERT_TRUE(r.avi);
    ASSERT_EQ(r.avi->streams.size(), 1u);
    const auto& s = r.avi->streams[0];
    EXPECT_EQ(s.type, "vids");
    EXPECT_EQ(s.handler, "H264");
    EXPECT_EQ(s.scale, 1u);
    EXPECT_EQ(s.rate, 1000u);
    EXPECT_EQ(s.length, 1123u);
    EXPECT_EQ(s.suggestedBufferSize, 0x100000u);
    ASSERT_EQ(s.format.size(), 40u);
    EXPECT_EQ(r.file.U32(0), MakeFourCC("RIFF"));
    const auto placed = VideoPlacement(*r.avi);
    ASSERT_EQ(placed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(placed[i].index, expected[i]) << i;
    }
    EXPECT_TRUE(placed[0].key);
    EXPECT_FALSE(placed[1].key);
    EXPECT_FALSE(placed[2].key);
    EXPECT_TRUE(placed[4].key);
}

TEST_F(Recording, MpegFourIsTaggedAsMpegFourVisual) {
    {
        CRecordFeeder feeder(Options());
        Begin(feeder);
        const Bytes v = Video(true, kBase, 50, MakeFourCC("MPG4"));
        feeder.PushVideo(v.data(), v.size());
        ASSERT_TRUE(feeder.WaitIdle());
    }
    ASSERT_EQ(Done().size(), 1u);
    Read r = Open(Done()[0]);
    ASSERT_TRUE(r.avi);
    EXPECT_EQ(r.avi->streams[0].handler, "M4S2");
    EXPECT_EQ(
        r.file.Tag(r.file.Root()->Find("hdrl")->All("strl")[0]->Find("strf")->DataOffset() + 16),
        "M4S2");
}

// Silence fills the time from the audio reference to the first audio frame, in 64 bits.
TEST_F(Recording, FirstAudioIsPrecededBySilenceForTheGap) {
    struct Case {
        const char* name;
        std::vector<int64_t> video;  // ms from kBase
        int64_t audio;
        uint64_t silenceBytes;
    };
    const Case cases[] = {
        {"500 ms after the first frame", {0}, 500, 8000},
        {"same time as the first frame", {0}, 0, 0},
        {"older than the reference", {0, 40}, -100, 0},
        {"after a long video gap", {0, 3000}, 3000, 16000},
        {"five minutes on", {0}, 300000, 4800000},
    };
    for (const Case& c : cases) {
        m_done.Clear();
        const Bytes mu = Payload(160, 3);
        {
            CRecordFeeder feeder(Options());
            Begin(feeder);
            for (int64_t t : c.video) {
                const Bytes v = Video(t == 0, kBase + t);
                feeder.PushVideo(v.data(), v.size());
            }
            const Bytes a = Audio(kBase + c.audio, mu);
            feeder.PushAudio(a.data(), a.size());
            ASSERT_TRUE(feeder.WaitIdle());
        }
        ASSERT_EQ(Done().size(), 1u) << c.name;
        Read r = Open(Done()[0]);
        ASSERT_TRUE(r.avi) << c.name;
        ASSERT_EQ(r.avi->streams.size(), 2u) << c.name;
        const auto& s = r.avi->streams[1];
        EXPECT_EQ(s.type, "auds");
        EXPECT_EQ(s.scale, 2u);
        EXPECT_EQ(s.rate, 16000u);
        EXPECT_EQ(s.sampleSize, 2u);
        EXPECT_EQ(s.length, (c.silenceBytes + 320) / 2) << c.name;
        const Bytes pcm = AudioBytes(r.file, *r.avi);
        ASSERT_EQ(pcm.size(), c.silenceBytes + 320) << c.name;
        EXPECT_TRUE(std::all_of(pcm.begin(), pcm.begin() + c.silenceBytes, [](uint8_t b) {
            return b == 0;
        })) << c.name;
        for (size_t i = 0; i < mu.size(); ++i) {
            const int16_t sample = static_cast<int16_t>(pcm[c.silenceBytes + 2 * i] |
                                                        pcm[c.silenceBytes + 2 * i + 1] << 8);
            ASSERT_EQ(sample, media::MuLawToLinear(mu[i])) << c.name << " sample " << i;
        }
        std::filesystem::remove(Done()[0]);
    }
}

// Audio is decoded by its tag; audio that names no rate, format or channels is left out.
TEST_F(Recording, AudioIsDecodedByTagOrLeftOut) {
    struct Case {
        const char* name;
        uint32_t fourcc;
        uint16_t format;
        uint16_t rate;
        uint16_t channels;
        uint32_t samples;  // in the file, 0: no audio stream
        int16_t first;     // the first sample for the payload byte 0x55
    };
    const Case cases[] = {
        {"mu-law", MakeFourCC("PCMU"), 16, 8000, 1, 160, media::MuLawToLinear(0x55)},
        {"A-law", MakeFourCC("PCMA"), 16, 8000, 1, 160, media::ALawToLinear(0x55)},
        {"G.726 at 32 kbit/s", MakeFourCC("g726"), 32, 8000, 1, 320, 0},
        {"no format", MakeFourCC("MP4A"), 0, 8000, 1, 0, 0},
        {"no rate", MakeFourCC("PCMU"), 16, 0, 1, 0, 0},
        {"no channels", MakeFourCC("PCMU"), 16, 8000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        m_done.Clear();
        {
            CRecordFeeder feeder(Options());
            Begin(feeder);
            const Bytes v = Video(true, kBase);
            feeder.PushVideo(v.data(), v.size());
            const Bytes a = Audio(kBase, Bytes(160, 0x55), c.fourcc, c.format, c.rate, c.channels);
            feeder.PushAudio(a.data(), a.size());
            ASSERT_TRUE(feeder.WaitIdle());
        }
        ASSERT_EQ(Done().size(), 1u) << c.name;
        Read r = Open(Done()[0]);
        ASSERT_TRUE(r.avi) << c.name;
        if (c.samples == 0) {
            EXPECT_EQ(r.avi->streams.size(), 1u) << c.name;
        } else {
            ASSERT_EQ(r.avi->streams.size(), 2u) << c.name;
            EXPECT_EQ(r.avi->streams[1].length, c.samples) << c.name;
            const Bytes pcm = AudioBytes(r.file, *r.avi);
            ASSERT_GE(pcm.size(), 2u);
            if (c.first != 0) {
                EXPECT_EQ(static_cast<int16_t>(pcm[0] | pcm[1] << 8), c.first) << c.name;
            }
        }
        std::filesystem::remove(Done()[0]);
    }
}

TEST_F(Recording, SwitchingOffClosesTheFileAndTheNextKeyFrameOpensANewOne) {
    CRecordFeeder feeder(Options());
    Begin(feeder);
    for (int i = 0; i < 5; ++i) {
        const Bytes v = Video(i == 0, kBase + 40 * i);
        feeder.PushVideo(v.data(), v.size());
    }
    feeder.SetSources(false, false, false);
    ASSERT_TRUE(feeder.WaitIdle());
    ASSERT_EQ(Done().size(), 1u);
    // Within the same second: the earlier file keeps its name.
    feeder.SetSources(true, false, false);
    EXPECT_EQ(feeder.SwitchSource(0, true), 1);
    for (int i = 0; i < 4; ++i) {
        const Bytes v = Video(i == 1, kBase + 500 + 40 * i);
        feeder.PushVideo(v.data(), v.size());
    }
    feeder.SetSources(false, false, false);
    ASSERT_TRUE(feeder.WaitIdle());
    const auto done = Done();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], m_folder.Path("2026-01-02-030405.avi"));
    EXPECT_EQ(done[1], m_folder.Path("2026-01-02-030405 (2).avi"));
    EXPECT_EQ(FolderNames(),
              (std::vector<std::string>{"2026-01-02-030405 (2).avi", "2026-01-02-030405.avi"}));
    Read first = Open(done[0]);
    Read second = Open(done[1]);
    ASSERT_TRUE(first.avi);
    ASSERT_TRUE(second.avi);
    EXPECT_EQ(VideoPlacement(*first.avi).size(), 5u);
    // The second file starts at its own key frame, at index 0.
    const auto placed = VideoPlacement(*second.avi);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].index, 0u);
    EXPECT_EQ(placed[1].index, 40u);
    EXPECT_EQ(placed[2].index, 80u);
}

// A disk that fills up mid-recording: what reached it is one valid file under its final name,
// the user hears of it once, and the events that keep asking for recording open no empty
// second file until the user records again.
TEST_F(Recording, AFullDiskEndsTheRecordingInOneValidFile) {
    constexpr rlim_t kLimit = 3'000'000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::atomic<int> failures{0};
        RecorderOptions options = Options();
        options.writeFailed = [&](int error) { failures += error == EFBIG ? 1 : 100; };
        CRecordFeeder feeder(options);
        if (feeder.Start() != 1) {
            _exit(2);
        }
        feeder.SetFolder(m_folder.Path());
        feeder.SetSources(true, false, false);
        feeder.SwitchSource(0, true);
        for (int i = 0; i < 60; ++i) {
            const Bytes v = Video(i % 5 == 0, kBase + 40 * i, 200'000);
            feeder.PushVideo(v.data(), v.size());
            feeder.WaitIdle();
            feeder.SwitchSource(0, true);  // as the channel repeats it
        }
        feeder.Stop();
        _exit(failures.load() == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(FolderNames(), std::vector<std::string>{"2026-01-02-030405.avi"});
    Read file = Open(m_folder.Path("2026-01-02-030405.avi"));
    ASSERT_TRUE(file.avi);
    EXPECT_GE(VideoPlacement(*file.avi).size(), 5u);
}

TEST_F(Recording, AnExistingFileIsNeverReplaced) {
    const std::string taken = m_folder.Path("2026-01-02-030405.avi");
    { std::ofstream(taken) << "someone else's file"; }
    {
        CRecordFeeder feeder(Options());
        Begin(feeder);
        const Bytes v = Video(true, kBase);
        feeder.PushVideo(v.data(), v.size());
        ASSERT_TRUE(feeder.WaitIdle());
    }
    ASSERT_EQ(Done().size(), 1u);
    EXPECT_EQ(Done()[0], m_folder.Path("2026-01-02-030405 (2).avi"));
    std::ifstream in(taken);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "someone else's file");
    EXPECT_EQ(FolderNames().size(), 2u);
}

// Temporary names are the recorder's own: a file of that shape already there is left alone.
TEST_F(Recording, TemporaryNamesAreUniqueAndLeaveOthersAlone) {
    for (int serial = 0; serial < 3; ++serial) {
        std::ofstream(m_folder.Path("recording-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(serial) + ".avi.part"))
            << "kept";
    }
    std::vector<std::string> duringRecording;
    {
        CRecordFeeder feeder(Options());
        Begin(feeder);
        const Bytes v = Video(true, kBase);
        feeder.PushVideo(v.data(), v.size());
        ASSERT_TRUE(feeder.WaitIdle());
        duringRecording = FolderNames();
    }
    EXPECT_EQ(duringRecording.size(), 4u);
    ASSERT_EQ(Done().size(), 1u);
    Read r = Open(Done()[0]);
    EXPECT_TRUE(r.avi);
    const auto names = FolderNames();
    EXPECT_EQ(names.size(), 4u);
    for (const auto& n : names) {
        if (n.ends_with(".part")) {
            EXPECT_EQ(ReadFile(m_folder.Path(n)), (Bytes{'k', 'e', 'p', 't'})) << n;
        }
    }
}

TEST_F(Recording, SplitsPastTheLimitAndTheNextKeyFrameNamesTheNewFile) {
    CRecordFeeder feeder(Options(/*splitBytes=*/5000));
    Begin(feeder);
    // 1,000-byte frames count 2,536 bytes each: the third record finds the file past 5,000.
    for (int i = 0; i < 6; ++i) {
        // The channel's record-state update switches the source on for each frame.
        feeder.SwitchSource(0, true);
        const Bytes v = Video(i == 0 || i == 4, kBase + 2000 + 1000 * i, 1000);
        feeder.PushVideo(v.data(), v.size());
        ASSERT_TRUE(feeder.WaitIdle());
    }
    feeder.SetSources(false, false, false);
    ASSERT_TRUE(feeder.WaitIdle());
    const auto done = Done();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], m_folder.Path("2026-01-02-030407.avi"));
    EXPECT_EQ(done[1], m_folder.Path("2026-01-02-030411.avi"));
    Read first = Open(done[0]);
    Read second = Open(done[1]);
    ASSERT_TRUE(first.avi);
    ASSERT_TRUE(second.avi);
    // The full file keeps frames 2 and 3 until key frame 4 opens the next.
    EXPECT_EQ(VideoPlacement(*first.avi).size(), 4u);
    EXPECT_EQ(VideoPlacement(*second.avi).size(), 2u);
}

// The camera's picture size changes: the key frame at the new size starts a new file of that
// size, with its key frames in the index; frames of the old size stay in the old file.
TEST_F(Recording, AKeyFrameOfAnotherSizeStartsAFileOfThatSize) {
    CRecordFeeder feeder(Options());
    Begin(feeder);
    for (int i = 0; i < 6; ++i) {
        feeder.SwitchSource(0, true);
        const bool small = i >= 3;
        MEDIA_FRAME_HEADER h = VideoHeader(MakeFourCC("H264"), i == 0 || i == 3 || i == 5,
                                           kBase + 2000 + 1000 * i, 500);
        h.widthOrRate = small ? 320 : 640;
        h.heightOrFormat = small ? 240 : 480;
        const Bytes v = FrameRecord(h, Payload(500, static_cast<uint8_t>(i)));
        feeder.PushVideo(v.data(), v.size());
        ASSERT_TRUE(feeder.WaitIdle());
    }
    feeder.SetSources(false, false, false);
    ASSERT_TRUE(feeder.WaitIdle());
    const auto done = Done();
    ASSERT_EQ(done.size(), 2u);
    const struct {
        uint32_t width, height;
        size_t keys;
    } wanted[] = {{640, 480, 1}, {320, 240, 2}};
    for (size_t f = 0; f < 2; ++f) {
        Read read = Open(done[f]);
        ASSERT_TRUE(read.avi);
        EXPECT_EQ(read.avi->width, wanted[f].width);
        EXPECT_EQ(read.avi->height, wanted[f].height);
        const auto placed = VideoPlacement(*read.avi);
        EXPECT_EQ(placed.size(), 3u);
        ASSERT_FALSE(placed.empty());
        EXPECT_TRUE(placed.front().key);
        EXPECT_EQ(
            std::count_if(placed.begin(), placed.end(), [](const Placed& p) { return p.key; }),
            static_cast<long>(wanted[f].keys));
    }
}

// Every frame and every block of sound lands in exactly one file, in order, whatever record
// finds the file full.
TEST_F(Recording, ASplitLosesNoFrameAndNoSound) {
    constexpr int kFrames = 40;
    constexpr int kKeyEvery = 8;
    constexpr size_t kBlock = 320;  // 40 ms at 8 kHz
    // What the recorder counts for a 1000-byte frame and for a block (640 bytes of PCM).
    constexpr uint64_t kFrameBytes = 1000 + 1536;
    constexpr uint64_t kBlockBytes = 640 + 1024;
    struct Case {
        const char* name;
        uint64_t splitBytes;
    };
    const Case cases[] = {{"full after a frame", 3 * kFrameBytes + 2 * kBlockBytes - 1},
                          {"full after a block", 3 * kFrameBytes + 2 * kBlockBytes + 1},
                          {"full at a key frame", 8 * kFrameBytes + 7 * kBlockBytes + 1}};
    for (const Case& c : cases) {
        m_done.Clear();
        std::vector<Bytes> fedVideo;  // payload i starts with i
        std::vector<int16_t> fedSound;
        {
            CRecordFeeder feeder(Options(c.splitBytes));
            Begin(feeder);
            for (int i = 0; i < kFrames; ++i) {
                Bytes video = Payload(1000, static_cast<uint8_t>(i));
                video[0] = static_cast<uint8_t>(i);
                fedVideo.push_back(video);
                const Bytes v = FrameRecord(
                    VideoHeader(MakeFourCC("H264"), i % kKeyEvery == 0, kBase + 40 * i, 1000),
                    video);
                // The channel's record-state update switches the source on for each frame.
                feeder.SwitchSource(0, true);
                feeder.PushVideo(v.data(), v.size());
                // Each block one level of its own, so its place in the files shows.
                const Bytes mu(kBlock, static_cast<uint8_t>(0x10 + i));
                fedSound.insert(fedSound.end(), kBlock, media::MuLawToLinear(mu[0]));
                const Bytes a = Audio(kBase + 40 * i, mu);
                feeder.PushAudio(a.data(), a.size());
            }
            ASSERT_TRUE(feeder.WaitIdle());
        }
        const auto done = Done();
        ASSERT_GE(done.size(), 2u) << c.name;
        std::vector<int> frames;
        std::vector<int16_t> sound;
        for (const std::string& path : done) {
            Read r = Open(path);
            ASSERT_TRUE(r.avi) << c.name;
            std::vector<Bytes> payloads;
            for (const auto& chunk : r.file.Root()->Find("movi")->children) {
                if (chunk.id == "00dc" && chunk.size > 0) {
                    payloads.push_back(r.file.Data(chunk));
                }
            }
            // Each frame once, a file opened by a key frame.
            ASSERT_GE(payloads.size(), 1u) << c.name;
            EXPECT_EQ(payloads[0][0] % kKeyEvery, 0) << c.name << " " << path;
            for (size_t k = 0; k < payloads.size(); ++k) {
                frames.push_back(payloads[k][0]);
                EXPECT_TRUE(payloads[k] == fedVideo[payloads[k][0]]) << c.name;
            }
            const Bytes pcm = AudioBytes(r.file, *r.avi);
            // Each file's sound lasts as long as its pictures, 40 ms for each, with no silence
            // in front: it starts with its key frame.
            EXPECT_EQ(pcm.size(), payloads.size() * kBlock * 2) << c.name << " " << path;
            for (size_t k = 0; k + 1 < pcm.size(); k += 2) {
                sound.push_back(static_cast<int16_t>(pcm[k] | pcm[k + 1] << 8));
            }
            std::filesystem::remove(path);
        }
        std::vector<int> fedFrames(kFrames);
        std::iota(fedFrames.begin(), fedFrames.end(), 0);
        EXPECT_EQ(frames, fedFrames) << c.name;
        EXPECT_TRUE(sound == fedSound)
            << c.name << ": " << sound.size() << " samples recorded of " << fedSound.size();
    }
}

// A stop finishes the open file; after a new start the same feeder records again.
TEST_F(Recording, StopFinishesTheFileAndAStartRecordsAgain) {
    CRecordFeeder feeder(Options());
    for (int run = 0; run < 2; ++run) {
        Begin(feeder);
        // Time for the recorder's thread to wait on the queue the last stop aborted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 3; ++i) {
            const Bytes v = Video(i == 0, kBase + 2000 * run + 40 * i);
            feeder.PushVideo(v.data(), v.size());
        }
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            const auto names = FolderNames();
            return std::any_of(names.begin(), names.end(),
                               [](const std::string& n) { return n.ends_with(".part"); });
        })) << "the recorder's thread is not reading";
        ASSERT_TRUE(feeder.WaitIdle());
        feeder.Stop();
        EXPECT_FALSE(feeder.Started());
        ASSERT_EQ(Done().size(), static_cast<size_t>(run + 1));
    }
    EXPECT_EQ(Done()[1], m_folder.Path("2026-01-02-030407.avi"));
    for (const auto& path : Done()) {
        Read r = Open(path);
        ASSERT_TRUE(r.avi) << path;
        EXPECT_EQ(VideoPlacement(*r.avi).size(), 3u) << path;
    }
    EXPECT_EQ(FolderNames().size(), 2u);
}

TEST_F(Recording, SourceSwitchesCountThirtyOffsBeforeGoingOff) {
    CRecordFeeder feeder(Options());
    EXPECT_EQ(feeder.SwitchSource(0, true), -1);  // not started
    ASSERT_EQ(feeder.Start(), 1);
    EXPECT_EQ(feeder.SwitchSource(1, true), 2);
    EXPECT_EQ(feeder.SwitchSource(1, true), -1);
    EXPECT_EQ(feeder.SwitchSource(2, true), 6);
    EXPECT_EQ(feeder.SwitchSource(3, true), -1);
    EXPECT_EQ(feeder.SwitchSource(-1, true), -1);
    for (int i = 1; i < 30; ++i) {
        ASSERT_EQ(feeder.SwitchSource(1, false), -1) << i;
    }
    EXPECT_EQ(feeder.SwitchSource(1, false), 4);
    EXPECT_EQ(feeder.SwitchSource(1, false), -1);
    // An on clears the count.
    for (int i = 1; i < 30; ++i) {
        ASSERT_EQ(feeder.SwitchSource(2, false), -1);
    }
    EXPECT_EQ(feeder.SwitchSource(2, true), -1);
    EXPECT_EQ(feeder.SwitchSource(2, false), -1);
}

// A full queue drops the frame; after a dropped video frame nothing is queued until a key frame.
TEST_F(Recording, FullQueueDropsUntilTheNextKeyFrame) {
    std::vector<std::string> traces;
    std::mutex traceMutex;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(traceMutex);
        traces.emplace_back(line);
    });
    CRecordFeeder feeder(Options(), 4096);
    Begin(feeder);
    const Bytes key = Video(true, kBase, 200);
    feeder.PushVideo(key.data(), key.size());
    const Bytes huge = Video(false, kBase + 40, 5000);
    feeder.PushVideo(huge.data(), huge.size());
    const Bytes after = Video(false, kBase + 80, 200);
    feeder.PushVideo(after.data(), after.size());
    const Bytes nextKey = Video(true, kBase + 120, 200);
    feeder.PushVideo(nextKey.data(), nextKey.size());
    const Bytes last = Video(false, kBase + 160, 200);
    feeder.PushVideo(last.data(), last.size());
    const Bytes bigAudio = Audio(kBase + 160, Bytes(5000, 1));
    feeder.PushAudio(bigAudio.data(), bigAudio.size());
    ASSERT_TRUE(feeder.WaitIdle());
    feeder.Stop();
    ASSERT_EQ(Done().size(), 1u);
    Read r = Open(Done()[0]);
    ASSERT_TRUE(r.avi);
    const auto placed = VideoPlacement(*r.avi);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[1].index, 120u);
    EXPECT_EQ(placed[2].index, 160u);
    std::lock_guard lock(traceMutex);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "AviStream Video Buffer Full\r\n"), 1);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "AviStream Audio Buffer Full\r\n"), 1);
}

// What the feeder loses is traced once per stretch: how many frames, from when to when, and why.
TEST_F(Recording, LossesAreTracedOncePerStretch) {
    std::vector<std::string> traces;
    std::mutex traceMutex;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(traceMutex);
        traces.emplace_back(line);
    });
    CRecordFeeder feeder(Options(), 4096);
    Begin(feeder);
    // Frames of 5,000 bytes never fit the queue: each is lost for want of room.
    const struct {
        char kind;   // 'K' key frame, 'P' other frame, 'k'/'p' too large for the queue
        char sound;  // 'a' a block, 'A' one too large, '-' none
        int64_t ms;
    } frames[] = {{'K', 'a', 0},   {'p', 'A', 40},  {'p', 'A', 80},  {'p', 'a', 120},
                  {'P', 'a', 160}, {'P', 'a', 200}, {'K', 'a', 240}, {'P', '-', 280},
                  {'k', '-', 320}, {'K', '-', 360}, {'p', 'A', 400}};
    for (const auto& f : frames) {
        const uint64_t time = kBase + static_cast<uint64_t>(f.ms);
        const bool large = f.kind == 'k' || f.kind == 'p';
        const Bytes v = Video(f.kind == 'K' || f.kind == 'k', time, large ? 5000 : 200);
        feeder.PushVideo(v.data(), v.size());
        if (f.sound != '-') {
            const Bytes a = Audio(time, Bytes(f.sound == 'A' ? 5000 : 160, 1));
            feeder.PushAudio(a.data(), a.size());
        }
    }
    feeder.Stop();
    const auto at = [](int64_t ms) { return std::to_string(kBase + static_cast<uint64_t>(ms)); };
    std::lock_guard lock(traceMutex);
    std::vector<std::string> stretches;
    for (const auto& t : traces) {
        if (t.rfind("Record ", 0) == 0 && t.find(" dropped : ") != std::string::npos) {
            stretches.push_back(t);
        }
    }
    EXPECT_EQ(stretches,
              (std::vector<std::string>{"Record sound dropped : 2 frames from " + at(40) + " to " +
                                            at(80) + " ms (40 ms) : queue full\r\n",
                                        "Record video dropped : 5 frames from " + at(40) + " to " +
                                            at(200) + " ms (160 ms) : queue full\r\n",
                                        "Record video dropped : 1 frame from " + at(320) + " to " +
                                            at(320) + " ms (0 ms) : queue full\r\n",
                                        // Still open when the recording stopped.
                                        "Record video dropped : 1 frame from " + at(400) + " to " +
                                            at(400) + " ms (0 ms) : queue full\r\n",
                                        "Record sound dropped : 1 frame from " + at(400) + " to " +
                                            at(400) + " ms (0 ms) : queue full\r\n"}));
    // The queue's own line once at the start of each stretch, not for every frame.
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "AviStream Video Buffer Full\r\n"), 3);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "AviStream Audio Buffer Full\r\n"), 2);
}

// A frame whose header claims more payload than it holds records only what it holds.
TEST_F(Recording, PayloadIsBoundedByTheRecord) {
    Bytes v = Video(true, kBase, 64);
    MEDIA_FRAME_HEADER h;
    std::memcpy(&h, v.data(), sizeof h);
    h.length = 1 << 20;
    std::memcpy(v.data(), &h, sizeof h);
    {
        CRecordFeeder feeder(Options());
        Begin(feeder);
        feeder.PushVideo(v.data(), v.size());
        ASSERT_TRUE(feeder.WaitIdle());
    }
    ASSERT_EQ(Done().size(), 1u);
    Read r = Open(Done()[0]);
    ASSERT_TRUE(r.avi);
    const auto placed = VideoPlacement(*r.avi);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].size, 64u);
}

// Picture and sound stay within 100 ms of each other across a gap in the picture: sound that
// kept coming through the gap keeps the gap in the picture too; a gap in both is shortened in both.
TEST_F(Recording, PictureAndSoundStayTogetherAcrossAPictureGap) {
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
        m_done.Clear();
        // Block n is 40 ms at time n * 40 of a level of its own (mu-law byte n).
        std::vector<int> pictures;
        {
            CRecordFeeder feeder(Options());
            Begin(feeder);
            const int64_t end = 1000 + c.gapMs + 1000;
            for (int n = 0; n * kFrameMs < end; ++n) {
                const int64_t t = n * kFrameMs;
                const bool inGap = t >= 1000 && t < 1000 + c.gapMs;
                const uint64_t time = kBase + static_cast<uint64_t>(t);
                if (!inGap) {
                    Bytes payload = Payload(200, static_cast<uint8_t>(n));
                    payload[0] = static_cast<uint8_t>(n);
                    // The first picture after the gap is a key frame, as after a lost stretch.
                    const bool key = n == 0 || t == 1000 + c.gapMs;
                    const Bytes v = FrameRecord(
                        VideoHeader(MakeFourCC("H264"), key, time, payload.size()), payload);
                    feeder.PushVideo(v.data(), v.size());
                    pictures.push_back(n);
                }
                if (!inGap || c.soundInGap) {
                    const Bytes a = Audio(time, Bytes(kBlock, static_cast<uint8_t>(n)));
                    feeder.PushAudio(a.data(), a.size());
                }
            }
            feeder.SetSources(false, false, false);
            ASSERT_TRUE(feeder.WaitIdle());
        }
        ASSERT_EQ(Done().size(), 1u);
        Read r = Open(Done()[0]);
        ASSERT_TRUE(r.avi);
        ASSERT_EQ(r.avi->streams.size(), 2u);
        // Where each picture and each block landed, in ms of the file.
        std::vector<int64_t> pictureAt(256, -1);
        uint32_t index = 0;
        for (const auto& chunk : r.file.Root()->Find("movi")->children) {
            if (chunk.id != "00dc") {
                continue;
            }
            if (chunk.size > 0) {
                pictureAt[r.file.Data(chunk)[0]] = static_cast<int64_t>(index);
            }
            ++index;
        }
        const Bytes pcm = AudioBytes(r.file, *r.avi);
        std::map<int16_t, int> blockOfLevel;
        for (int n = 0; n < 0x7F; ++n) {
            blockOfLevel[media::MuLawToLinear(static_cast<uint8_t>(n))] = n;
        }
        std::vector<int64_t> soundAt(256, -1);
        for (size_t k = 0; k + 1 < pcm.size(); k += 2) {
            const auto level = blockOfLevel.find(static_cast<int16_t>(pcm[k] | pcm[k + 1] << 8));
            if (level != blockOfLevel.end() && soundAt[level->second] < 0) {
                soundAt[level->second] = static_cast<int64_t>(k / 2) / 8;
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
        // The two streams last as long as each other.
        const int64_t pictureMs = r.avi->streams[0].length + kFrameMs;
        const int64_t soundMs = r.avi->streams[1].length / 8;
        EXPECT_LE(std::abs(pictureMs - soundMs), 100) << pictureMs << " ms against " << soundMs;
        std::filesystem::remove(Done()[0]);
    }
}

TEST_F(Recording, NothingIsWrittenWithoutAFolderOrASource) {
    {
        CRecordFeeder feeder(Options());
        ASSERT_EQ(feeder.Start(), 1);
        feeder.SetSources(true, false, false);
        ASSERT_EQ(feeder.SwitchSource(0, true), 1);
        const Bytes v = Video(true, kBase);
        feeder.PushVideo(v.data(), v.size());  // no folder
        ASSERT_TRUE(feeder.WaitIdle());
        feeder.SetFolder(m_folder.Path());
        ASSERT_EQ(feeder.SwitchSource(0, false), -1);
        for (int i = 0; i < 29; ++i) {
            feeder.SwitchSource(0, false);
        }
        feeder.PushVideo(v.data(), v.size());  // no source
        ASSERT_TRUE(feeder.WaitIdle());
    }
    EXPECT_TRUE(Done().empty());
    EXPECT_TRUE(FolderNames().empty());
}

}  // namespace
}  // namespace viewer

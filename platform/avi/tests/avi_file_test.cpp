/*
 * Tests AviFile and the repair and header-data readers by writing files, reading them back through
 * ReadAvi's parse of the RIFF tree and, where playback matters, asking ffprobe for packets.
 * VideoInfo, AudioInfo, Pattern and Picture build stream headers and deterministic payloads.
 * Recording writes 25 pictures and matching PCM per second. Several tests fork a child that writes
 * under a file-size limit or exits without closing, so that the parent inspects exactly what a
 * failed or abandoned writer leaves on disk. ExpectIndexMatchesMovi and ExpectPlays are the shared
 * checks on each result.
 */
#include "platform/avi/avi_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/avi/avi_repair.h"
#include "testing/command_output.h"
#include "testing/riff_reader.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

using testing_support::AviView;
using testing_support::ReadAvi;
using testing_support::RiffFile;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, because the
// stream iterators start at end.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Scale 1 and rate 1000 make one sample per millisecond, so a picture's sample index is its time
// in ms; microSecPerFrame of 1000 is expected from this.
AviStreamInfo VideoInfo() {
    AviStreamInfo v;
    v.fccType = MakeFourCC("vids");
    v.fccHandler = MakeFourCC("H264");
    v.scale = 1;
    v.rate = 1000;
    v.suggestedBufferSize = 0x100000;
    v.frameRight = 320;
    v.frameBottom = 240;
    return v;
}

// Rate 16000 over scale 2 gives 8000 samples per second at 2 bytes each, so 800 samples are
// written as 1600 bytes and 320 samples as 640 bytes.
AviStreamInfo AudioInfo() {
    AviStreamInfo a;
    a.fccType = MakeFourCC("auds");
    a.scale = 2;
    a.rate = 16000;
    a.suggestedBufferSize = 32000;
    a.sampleSize = 2;
    return a;
}

// Byte i is seed + 7·i modulo 256, e.g. seed 3 gives 3, 10, 17, …, so a payload shifted or written
// under the wrong seed shows up when compared.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Every idx1 entry names the movi chunk at its offset, in the same order, with its size.
void ExpectIndexMatchesMovi(const AviView& v) {
    // Counts must agree before the pairwise loop, or it would read past the shorter vector.
    ASSERT_EQ(v.index.size(), v.movi.size());
    for (size_t i = 0; i < v.index.size(); ++i) {
        EXPECT_EQ(v.index[i].id, v.movi[i].id) << i;
        EXPECT_EQ(v.index[i].offset, v.movi[i].offset) << i;
        EXPECT_EQ(v.index[i].size, v.movi[i].size) << i;
    }
}

TEST(AviFileTest, WritesHeadersChunksFillersAndIndex) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path("a.avi");
    const std::vector<uint8_t> format = Pattern(40 + 23, 1);  // odd: padded in strf
    const std::vector<uint8_t> wave = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
    // One sample per ms: frames at 0, 33 and 100 leave 32 and 66 empty chunks between them.
    struct Frame {
        uint32_t index;
        size_t bytes;
        bool key;
    };
    const std::vector<Frame> frames = {{0, 1001, true}, {33, 200, false}, {100, 4000, true}};
    {
        AviFile avi;
        ASSERT_TRUE(avi.Create(path));
        const int video = avi.CreateStream(VideoInfo());
        ASSERT_EQ(video, 0);
        ASSERT_TRUE(avi.SetFormat(video, format));
        const int audio = avi.CreateStream(AudioInfo());
        ASSERT_EQ(audio, 1);
        ASSERT_TRUE(avi.SetFormat(audio, wave));
        for (const Frame& f : frames) {
            ASSERT_TRUE(
                avi.Write(video, f.index, 1, Pattern(f.bytes, 3), f.key ? kAviKeyFrame : 0));
        }
        // Audio must continue where it ended: 800 samples from 0, then 5 from 800, with bytes
        // equal to samples times sampleSize.
        ASSERT_TRUE(avi.Write(audio, 0, 800, Pattern(1600, 9), kAviKeyFrame));
        ASSERT_TRUE(avi.Write(audio, 800, 5, Pattern(10, 9), kAviKeyFrame));
        // A stream's length is the end of its last write: video 100 + 1 = 101, audio 800 + 5 =
        // 805.
        EXPECT_EQ(avi.StreamLength(video), 101u);
        EXPECT_EQ(avi.StreamLength(audio), 805u);
        ASSERT_TRUE(avi.Close());
    }
    const RiffFile file(ReadFile(path));
    const auto v = ReadAvi(file);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->microSecPerFrame, 1000u);
    EXPECT_EQ(v->flags, kAviHasIndex);
    EXPECT_EQ(v->totalFrames, 101u);
    EXPECT_EQ(v->streamCount, 2u);
    EXPECT_EQ(v->width, 320u);
    EXPECT_EQ(v->height, 240u);
    ASSERT_EQ(v->streams.size(), 2u);
    const auto& vs = v->streams[0];
    EXPECT_EQ(vs.type, "vids");
    EXPECT_EQ(vs.handler, "H264");
    EXPECT_EQ(vs.scale, 1u);
    EXPECT_EQ(vs.rate, 1000u);
    EXPECT_EQ(vs.length, 101u);
    EXPECT_EQ(vs.suggestedBufferSize, 0x100000u);
    // VideoInfo sets no quality, yet the header holds all ones.
    EXPECT_EQ(vs.quality, 0xFFFFFFFFu);
    EXPECT_EQ(vs.frame[2], 320);
    EXPECT_EQ(vs.frame[3], 240);
    EXPECT_EQ(vs.format, format);
    const auto& as = v->streams[1];
    EXPECT_EQ(as.type, "auds");
    EXPECT_EQ(as.sampleSize, 2u);
    EXPECT_EQ(as.length, 805u);
    EXPECT_EQ(as.format, wave);
    // movi data starts on a 2048-byte boundary.
    EXPECT_EQ(file.Root()->Find("movi")->offset + 12, 2048u);

    ExpectIndexMatchesMovi(*v);
    // 3 pictures and 32 + 66 empty fillers make 101 video chunks, then the 2 audio chunks in the
    // order they were written.
    ASSERT_EQ(v->movi.size(), 101u + 2u);
    size_t key = 0;
    for (uint32_t i = 0; i < 101; ++i) {
        EXPECT_EQ(v->movi[i].id, "00dc");
        const auto f = std::find_if(frames.begin(), frames.end(),
                                    [&](const Frame& fr) { return fr.index == i; });
        // A sample index with no frame is an empty filler chunk of size 0.
        EXPECT_EQ(v->movi[i].size, f == frames.end() ? 0u : f->bytes) << i;
        // Only frames written with kAviKeyFrame carry the flag in idx1; fillers and the non-key
        // frame carry 0.
        EXPECT_EQ(v->index[i].flags, f != frames.end() && f->key ? kAviKeyFrame : 0u) << i;
        key += f != frames.end() && f->key;
    }
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(v->movi[101].id, "01wb");
    EXPECT_EQ(v->movi[101].size, 1600u);
    // The payload itself sits behind its chunk head.
    const uint64_t moviBase = file.Root()->Find("movi")->offset + 8;
    const auto payload = Pattern(1001, 3);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
                           file.Bytes().begin() + moviBase + v->movi[0].offset + 8));
}

TEST(AviFileTest, RefusesWhatWouldBreakTheFile) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path("b.avi");
    { std::ofstream(path) << "keep me"; }
    AviFile avi;
    EXPECT_FALSE(avi.Create(path));
    EXPECT_EQ(avi.LastError(), EEXIST);
    EXPECT_EQ(ReadFile(path).size(), 7u);

    const std::string fresh = folder.Path("c.avi");
    ASSERT_TRUE(avi.Create(fresh));
    const int video = avi.CreateStream(VideoInfo());
    const int audio = avi.CreateStream(AudioInfo());
    EXPECT_FALSE(avi.SetFormat(video, std::vector<uint8_t>(4000)));  // headers would not fit
    // Stream 5 was never created.
    EXPECT_FALSE(avi.SetFormat(5, std::vector<uint8_t>(16)));
    // Video begins at index 10, so 11 is the only next index accepted and the stream ends up 12
    // long.
    ASSERT_TRUE(avi.Write(video, 10, 1, Pattern(8, 0), kAviKeyFrame));
    struct Case {
        const char* what;
        int stream;
        uint32_t start;
        uint32_t samples;
        size_t bytes;
    };
    // Each case breaks one of the writer's rules; the lengths checked after Close show that none
    // of them advanced a stream.
    const Case refused[] = {
        {"video index going back", video, 9, 1, 8},
        {"video index repeated", video, 10, 1, 8},
        {"two video samples in one chunk", video, 11, 2, 8},
        {"audio with a gap", audio, 4, 2, 4},
        {"audio not whole samples", audio, 0, 2, 3},
        {"a gap past the RIFF limit", video, 0xFFFFFFF0u, 1, 8},
        {"unknown stream", 7, 0, 1, 8},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(avi.Write(c.stream, c.start, c.samples, Pattern(c.bytes, 0), 0)) << c.what;
    }
    // Accepted right after the refusals, so 11 was still the next video index.
    ASSERT_TRUE(avi.Write(video, 11, 1, Pattern(9, 0), 0));
    ASSERT_TRUE(avi.Close());
    const auto v = ReadAvi(RiffFile(ReadFile(fresh)));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->streams[0].length, 12u);
    // Every audio write was refused, so the audio stream stays empty.
    EXPECT_EQ(v->streams[1].length, 0u);
    ExpectIndexMatchesMovi(*v);
}

// A write the disk refuses ends writing, and the file keeps every whole chunk before it.
TEST(AviFileTest, FailedWriteLeavesAValidFile) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path("d.avi");
    // Forked so the size limit applies to the child alone; the parent only waits and reads the
    // file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // At 100,000 bytes per picture fewer than 35 fit under 3.5 MB, so the loop of 100 reaches
        // a refusal.
        const rlimit limit{3'500'000, 3'500'000};
        setrlimit(RLIMIT_FSIZE, &limit);
        AviFile avi;
        if (!avi.Create(path)) {
            _exit(2);
        }
        const int video = avi.CreateStream(VideoInfo());
        uint32_t index = 0;
        bool refused = false;
        for (; index < 100 && !refused; ++index) {
            refused = !avi.Write(video, index * 40, 1, Pattern(100'000, 1), kAviKeyFrame);
        }
        // After a refusal both a further write and Close must fail for the child to report
        // success.
        const bool writeAfter = avi.Write(video, 100 * 40, 1, Pattern(10, 1), 0);
        const bool closed = avi.Close();
        // _exit skips the child's exit handlers; the status carries the outcome, 0 only when all
        // three expectations held.
        _exit(refused && !writeAfter && !closed ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto v = ReadAvi(RiffFile(ReadFile(path)));
    ASSERT_TRUE(v.has_value());
    ExpectIndexMatchesMovi(*v);
    ASSERT_GT(v->movi.size(), 0u);
    // The last chunk kept is a whole picture, not part of the refused one.
    EXPECT_EQ(v->movi.back().size, 100'000u);
    // Fillers give every sample index its own chunk, so the length equals the count of kept
    // chunks.
    EXPECT_EQ(v->streams[0].length, v->movi.size());
}

// Truncates first, so a shorter case fully replaces a longer one.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A picture that reads as one whole coded frame: a JPEG start, filler, a JPEG end.
std::vector<uint8_t> Picture(size_t n, uint8_t seed) {
    // n must be at least 2, as the end marker is written at n − 2 and n − 1.
    std::vector<uint8_t> bytes = Pattern(n, seed);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[n - 2] = 0xFF;
    bytes[n - 1] = 0xD9;
    return bytes;
}

struct Probed {
    std::string type;
    uint64_t packets = 0;
    double seconds = 0;  // the end of the last packet
};

// ffprobe's streams of file, read packet by packet; empty when it cannot open the file.
std::vector<Probed> Probe(const std::string& file) {
    // A nonzero status from the stream query skips the loop, leaving the result empty.
    int status = 0;
    const auto types = testing_support::NonEmptyLines(testing_support::CaptureOutput(
        "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "' 2>/dev/null",
        status));
    std::vector<Probed> streams;
    // A failing packet query still pushes its stream, then the status ends the loop.
    for (size_t i = 0; status == 0 && i < types.size(); ++i) {
        Probed p;
        p.type = types[i];
        const auto packets = testing_support::NonEmptyLines(testing_support::CaptureOutput(
            "ffprobe -v error -select_streams " + std::to_string(i) +
                " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file +
                "' 2>/dev/null",
            status));
        p.packets = packets.size();
        if (!packets.empty()) {
            // Each packet line is "pts,duration"; the comma becomes a space so both numbers stream
            // in, and the last packet's end is their sum.
            std::string last = packets.back();
            std::replace(last.begin(), last.end(), ',', ' ');
            std::istringstream in(last);
            double pts = 0;
            double duration = 0;
            in >> pts >> duration;
            p.seconds = pts + duration;
        }
        streams.push_back(p);
    }
    return streams;
}

// A recording as the recorders make one: Motion-JPEG pictures every 40 ms (a sample per ms, so
// 39 empty chunks between pictures) and 8 kHz PCM, seconds long.
class Recording {
public:
    // Streams are created in order, so video is stream 0 and audio stream 1, matching the order
    // ExpectPlays checks; SetFormat results are not checked here.
    explicit Recording(AviFile& avi) : m_avi(avi) {
        AviStreamInfo v = VideoInfo();
        v.fccHandler = MakeFourCC("MJPG");
        m_video = avi.CreateStream(v);
        const std::vector<uint8_t> bitmap = {40, 0, 0,   0,   64,  1,   0, 0, 240, 0, 0, 0, 1, 0,
                                             24, 0, 'M', 'J', 'P', 'G', 0, 0, 3,   0, 0, 0, 0, 0,
                                             0,  0, 0,   0,   0,   0,   0, 0, 0,   0, 0, 0};
        avi.SetFormat(m_video, bitmap);
        AviStreamInfo a = AudioInfo();
        // With scale 2 this is 8000 samples per second, 320 per 40 ms picture.
        a.rate = 16000;
        m_audio = avi.CreateStream(a);
        avi.SetFormat(m_audio, std::vector<uint8_t>{1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
                                                    2, 0, 16, 0});
    }
    // Every 40 ms of seconds; false at the first write refused.
    bool Write(uint32_t seconds) {
        // m_picture carries across calls, so a second Write continues at the next 40 ms step
        // instead of restarting at 0.
        for (uint32_t n = 0; n < seconds * 25; ++n, ++m_picture) {
            // Returning skips ++m_picture, so Pictures() counts only steps whose video and audio
            // were both accepted.
            if (!m_avi.Write(m_video, m_picture * 40, 1, Picture(2000, 5), kAviKeyFrame) ||
                !m_avi.Write(m_audio, m_picture * 320, 320, Pattern(640, 1), kAviKeyFrame)) {
                return false;
            }
        }
        return true;
    }
    uint32_t Pictures() const { return m_picture; }

private:
    AviFile& m_avi;
    int m_video = -1;
    int m_audio = -1;
    uint32_t m_picture = 0;
};

// Both streams must be present, in video-then-audio order, each ending within 0.1 s of seconds and
// holding packets.
void ExpectPlays(const std::string& file, double seconds) {
    const auto streams = Probe(file);
    ASSERT_EQ(streams.size(), 2u) << file;
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[1].type, "audio");
    for (const Probed& s : streams) {
        EXPECT_NEAR(s.seconds, seconds, 0.1) << s.type;
        EXPECT_GT(s.packets, 0u) << s.type;
    }
}

// A copy taken while the writer is still at work (the writer's program killed at that moment
// leaves the same bytes) opens as an AVI with both streams as long as what was written.
TEST(AviFileTest, OpenFileIsAValidAviAsItGrows) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path("open.avi");
    // With a zero header refresh, the copy taken below is expected to describe every write so far,
    // as ExpectPlays(copy, 4.0) checks.
    AviFile avi(AviFileParams{.headerRefresh = std::chrono::milliseconds(0)});
    ASSERT_TRUE(avi.Create(path));
    const std::string fresh = folder.Path("fresh.avi");
    std::filesystem::copy_file(path, fresh);
    EXPECT_TRUE(RiffFile(ReadFile(fresh)).Root().has_value()) << "valid from Create on";

    Recording recording(avi);
    ASSERT_TRUE(recording.Write(4));
    const std::string copy = folder.Path("copy.avi");
    std::filesystem::copy_file(path, copy);
    ASSERT_NO_FATAL_FAILURE(ExpectPlays(copy, 4.0));
    const RiffFile file(ReadFile(copy));
    ASSERT_TRUE(file.Root().has_value());
    // 4 s is 100 pictures: video chunks up to index 99·40 give 100·40 − 39 = 3961, plus one audio
    // chunk per picture, 4061 in all.
    EXPECT_EQ(file.Root()->Find("movi")->children.size(), recording.Pictures() * 40 - 39 + 100);
    ASSERT_TRUE(avi.Close());
    ASSERT_NO_FATAL_FAILURE(ExpectPlays(path, 4.0));
}

// With the default refresh a writer's program that dies leaves at most about a second unwritten.
TEST(AviFileTest, AbandonedWriterLeavesAllButTheLastRefresh) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path("abandoned.avi");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Never closed: _exit runs no destructor.
        AviFile avi(AviFileParams{.headerRefresh = std::chrono::milliseconds(400)});
        if (!avi.Create(path)) {
            _exit(2);
        }
        Recording recording(avi);
        // Each 500 ms pause outlasts the 400 ms refresh, so the first three seconds are expected
        // on disk and the fourth is not, hence 3.0 below.
        for (int i = 0; i < 3; ++i) {
            recording.Write(1);
            usleep(500'000);
        }
        recording.Write(1);  // not refreshed yet
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPlays(path, 3.0));
}

// Repair keeps every whole chunk, cuts what is torn and leaves an indexed file with current
// headers, whatever state the writer left it in.
TEST(AviFileTest, RepairFinishesAnUnfinishedFile) {
    testing_support::TempFolder folder;
    const std::string source = folder.Path("source.avi");
    AviFile avi(AviFileParams{.headerRefresh = std::chrono::milliseconds(0)});
    ASSERT_TRUE(avi.Create(source));
    Recording recording(avi);
    ASSERT_TRUE(recording.Write(2));
    const std::vector<uint8_t> open = ReadFile(source);
    // The open copy must hold chunks past the movi list's 12-byte header.
    ASSERT_GT(open.size(), size_t{AviFile::kMoviListOffset} + 12);
    // 2 s is 50 pictures: 50·40 − 39 = 1961 video chunks plus 50 audio chunks, 2011.
    const size_t openChunks = recording.Pictures() * 40 - 39 + 50;
    ASSERT_TRUE(avi.Close());
    const std::vector<uint8_t> closed = ReadFile(source);

    std::vector<uint8_t> torn = open;
    const std::vector<uint8_t> head = {'0', '0', 'd', 'c', 0x88, 0x13, 0, 0};  // 5000 bytes
    torn.insert(torn.end(), head.begin(), head.end());
    // Only 1200 of the 5000 bytes the head claims follow it, so repair must cut the chunk and keep
    // openChunks.
    torn.resize(torn.size() + 1200, 0xAB);
    std::vector<uint8_t> stale = open;
    // Byte 4 holds the RIFF size and kMoviListOffset + 4 the movi list's size.
    for (size_t at : {size_t{4}, size_t{AviFile::kMoviListOffset + 4}}) {
        std::fill_n(stale.begin() + static_cast<long>(at), 4, 0);  // sizes as at Create
    }
    // Ends right after the movi list's id, size and type, so movi holds no chunk.
    std::vector<uint8_t> empty(open.begin(), open.begin() + AviFile::kMoviListOffset + 12);
    std::vector<uint8_t> zeroTail = open;
    zeroTail.resize(open.size() + 4096, 0);  // space the disk gave but never filled

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t chunks;
        double seconds;
    };
    const Case cases[] = {
        {"no idx1", open, openChunks, 2.0},
        {"torn last chunk", torn, openChunks, 2.0},
        {"stale sizes", stale, openChunks, 2.0},
        {"zeros behind the last chunk", zeroTail, openChunks, 2.0},
        {"zero-length movi", empty, 0, 0.0},
        {"finished", closed, openChunks, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.Path("repair.avi");
        WriteFile(path, c.bytes);
        {
            const int fd = ::open(path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            // Asked to, a file without a picture is only read.
            const AviRepair left = RepairAvi(fd, WithoutPicture::kLeave);
            EXPECT_TRUE(left.scanned);
            EXPECT_EQ(left.valid, c.chunks > 0);
            EXPECT_EQ(left.pictures == 0, c.chunks == 0);
            if (c.chunks == 0) {
                EXPECT_EQ(ReadFile(path), c.bytes);
            }
            const AviRepair repair = RepairAvi(fd);
            ::close(fd);
            EXPECT_TRUE(repair.scanned);
            EXPECT_TRUE(repair.valid);
            EXPECT_TRUE(repair.indexed);
            EXPECT_EQ(repair.chunks, c.chunks);
        }
        const auto v = ReadAvi(RiffFile(ReadFile(path)));
        ASSERT_TRUE(v.has_value());
        ExpectIndexMatchesMovi(*v);
        EXPECT_EQ(v->flags & kAviHasIndex, kAviHasIndex);
        ASSERT_EQ(v->streams.size(), 2u);
        // Video chunks v = chunks − 50 hold one picture per 40 indices: for v = 1961, 1961 −
        // 1961/40·39 = 1961 − 49·39 = 50.
        const size_t pictures = c.chunks == 0 ? 0 : c.chunks - 50 - (c.chunks - 50) / 40 * 39;
        EXPECT_EQ(v->streams[0].length, c.chunks == 0 ? 0u : c.chunks - 50);
        EXPECT_EQ(v->totalFrames, v->streams[0].length);
        // 50 audio chunks of 320 samples each, 16000 samples, which is 2 s at 8000 per second.
        EXPECT_EQ(v->streams[1].length, c.chunks == 0 ? 0u : 50u * 320);
        size_t keys = 0;
        // Fillers carry no key flag, so the key-flagged video entries count the pictures.
        for (const auto& e : v->index) {
            keys += e.id == "00dc" && e.flags == kAviKeyFrame;
        }
        EXPECT_EQ(keys, pictures);
        if (c.chunks > 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectPlays(path, c.seconds));
        }
        // Each case starts from a new file at the same path.
        std::filesystem::remove(path);
    }
}

// A disk too full for the index at Close still gets a valid file of every chunk written.
TEST(AviFileTest, CloseWithoutRoomForTheIndexLeavesAValidFile) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path("full.avi");
    constexpr uint64_t kLimit = 1'000'000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        AviFile avi(AviFileParams{.headerRefresh = std::chrono::milliseconds(0)});
        if (!avi.Create(path)) {
            _exit(2);
        }
        Recording recording(avi);
        // The chunks fit; their index (16 bytes for each, empty ones included) does not.
        while (avi.Size() + 4000 < kLimit) {
            if (!recording.Write(1) && avi.Size() + 4000 < kLimit) {
                _exit(3);
            }
        }
        // Close must fail for lack of room for the index; a successful Close exits with 4.
        _exit(avi.Close() ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const RiffFile file(ReadFile(path));
    ASSERT_TRUE(file.Root().has_value());
    // No idx1 was written, yet the RIFF tree parses and both streams play for over a second.
    EXPECT_EQ(file.Root()->Find("idx1"), nullptr);
    const auto streams = Probe(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_GT(streams[0].seconds, 1.0);
    EXPECT_GT(streams[1].seconds, 1.0);
}

// A header chunk written with the file reads back; one whose size reaches past the header area
// (a damaged file) is not read into memory.
TEST(AviFileTest, HeaderDataReadsBackAndADamagedSizeIsRefused) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path() + "/data.avi";
    const uint32_t id = MakeFourCC("Qtst");
    {
        AviFile avi;
        ASSERT_TRUE(avi.Create(path));
        ASSERT_GE(avi.CreateStream(VideoInfo()), 0);
        const uint8_t name[] = {'c', 'a', 'm'};
        ASSERT_TRUE(avi.WriteData(id, name));
        ASSERT_TRUE(avi.Close());
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto read = ReadAviData(fd, id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (std::vector<uint8_t>{'c', 'a', 'm'}));
    // Find the chunk and make its size claim 32 MiB in a file that has them (sparse).
    const std::vector<uint8_t> bytes = ReadFile(path);
    size_t at = 0;
    // Finds the first 'Qtst' whose 4-byte size field lies inside the file.
    for (; at + 8 < bytes.size(); ++at) {
        if (bytes[at] == 'Q' && bytes[at + 1] == 't' && bytes[at + 2] == 's' &&
            bytes[at + 3] == 't') {
            break;
        }
    }
    ASSERT_LT(at + 8, bytes.size());
    // Little-endian, these bytes give 2·2^24 = 33,554,432, i.e. 32 MiB.
    const uint8_t huge[4] = {0x00, 0x00, 0x00, 0x02};
    ASSERT_EQ(::pwrite(fd, huge, sizeof huge, static_cast<off_t>(at + 4)), 4);
    // At 64 MiB the claimed 32 MiB lies inside the file, so the refusal must come from the size
    // reaching past the header area, not from the end of the file.
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    EXPECT_FALSE(ReadAviData(fd, id).has_value());
    ::close(fd);
}

}  // namespace
}  // namespace platform

#include "platform/avi/avi_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "testing/riff_reader.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

using testing_support::AviView;
using testing_support::ReadAvi;
using testing_support::RiffFile;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

AviStreamInfo AudioInfo() {
    AviStreamInfo a;
    a.fccType = MakeFourCC("auds");
    a.scale = 2;
    a.rate = 16000;
    a.suggestedBufferSize = 32000;
    a.sampleSize = 2;
    return a;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Every idx1 entry names the movi chunk at its offset, in the same order, with its size.
void ExpectIndexMatchesMovi(const AviView& v) {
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
        ASSERT_TRUE(avi.Write(audio, 0, 800, Pattern(1600, 9), kAviKeyFrame));
        ASSERT_TRUE(avi.Write(audio, 800, 5, Pattern(10, 9), kAviKeyFrame));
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
    ASSERT_EQ(v->movi.size(), 101u + 2u);
    size_t key = 0;
    for (uint32_t i = 0; i < 101; ++i) {
        EXPECT_EQ(v->movi[i].id, "00dc");
        const auto f = std::find_if(frames.begin(), frames.end(),
                                    [&](const Frame& fr) { return fr.index == i; });
        EXPECT_EQ(v->movi[i].size, f == frames.end() ? 0u : f->bytes) << i;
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
    EXPECT_FALSE(avi.SetFormat(5, std::vector<uint8_t>(16)));
    ASSERT_TRUE(avi.Write(video, 10, 1, Pattern(8, 0), kAviKeyFrame));
    struct Case {
        const char* what;
        int stream;
        uint32_t start;
        uint32_t samples;
        size_t bytes;
    };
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
    ASSERT_TRUE(avi.Write(video, 11, 1, Pattern(9, 0), 0));
    ASSERT_TRUE(avi.Close());
    const auto v = ReadAvi(RiffFile(ReadFile(fresh)));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->streams[0].length, 12u);
    EXPECT_EQ(v->streams[1].length, 0u);
    ExpectIndexMatchesMovi(*v);
}

// A write the disk refuses ends writing, and the file keeps every whole chunk before it.
TEST(AviFileTest, FailedWriteLeavesAValidFile) {
    testing_support::TempFolder folder;
    const std::string path = folder.Path("d.avi");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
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
        const bool writeAfter = avi.Write(video, 100 * 40, 1, Pattern(10, 1), 0);
        const bool closed = avi.Close();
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
    EXPECT_EQ(v->movi.back().size, 100'000u);
    EXPECT_EQ(v->streams[0].length, v->movi.size());
}

}  // namespace
}  // namespace platform

#include "media/avi_record_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/avi/avi_file.h"
#include "platform/avi/avi_formats.h"
#include "testing/riff_reader.h"
#include "testing/temp_folder.h"

namespace media {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A recording with a few frames, as a recorder opens one.
bool StartRecording(AviRecordFile& file, const std::string& prefix, const std::string& stem) {
    const uint32_t tag = platform::MakeFourCC("MJPG");
    const std::vector<uint8_t> bitmap = platform::AviBitmapFormat(40, 64, 48, 24, tag, 64 * 48 * 3);
    if (!file.Create(prefix, ".avi") || (!stem.empty() && !file.SetFinalStem(stem)) ||
        !file.CreateVideoStream(tag, 64, 48, bitmap)) {
        return false;
    }
    for (uint32_t i = 0; i < 5; ++i) {
        if (!file.WriteVideo(i * 40, std::vector<uint8_t>(100, 0x55), true)) {
            return false;
        }
    }
    return true;
}

// A writer's program that ends without finishing its file; the file's temporary path.
std::string AbandonInChild(const std::string& prefix, const std::string& stem) {
    const std::string pathFile = prefix + "path";
    const pid_t child = fork();
    if (child == 0) {
        AviRecordFile file;
        if (!StartRecording(file, prefix, stem)) {
            _exit(2);
        }
        std::ofstream(pathFile) << file.TempPath();
        _exit(0);  // no destructor runs
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    std::string path;
    std::getline(std::ifstream(pathFile), path);
    std::filesystem::remove(pathFile);
    return path;
}

TEST(AviRecordFileTest, RecoversWhatAGoneWriterLeftUnderItsStoredName) {
    testing_support::TempFolder folder;
    const std::string prefix = folder.Path("QofTemp-");
    const std::string stem = "20240105 101500 - 20240105 101512";

    const std::string first = AbandonInChild(prefix, stem);
    const std::string second = AbandonInChild(prefix, stem);
    const std::string nameless = AbandonInChild(prefix, "");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(nameless.empty());
    AviRecordFile live;
    ASSERT_TRUE(StartRecording(live, prefix, "still recording"));
    { std::ofstream(folder.Path("QofTemp-x-1.avi")) << "not ours"; }
    { std::ofstream(folder.Path(stem + ".avi")) << "taken"; }

    std::vector<std::string> done = AviRecordFile::RecoverUnfinished(prefix, ".avi");
    std::sort(done.begin(), done.end());
    const std::vector<std::string> expected = {folder.Path(stem + " (2).avi"),
                                               folder.Path(stem + " (3).avi")};
    EXPECT_EQ(done, expected);
    for (const std::string& path : expected) {
        const auto v = testing_support::ReadAvi(testing_support::RiffFile(ReadFile(path)));
        ASSERT_TRUE(v.has_value()) << path;
        ASSERT_EQ(v->streams.size(), 1u);
        EXPECT_GE(v->streams[0].length, 1u);
        EXPECT_EQ(v->index.size(), v->movi.size());
    }
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    // Left alone: a file without its name, the file a writer still holds, what is not ours, a
    // recording already finished.
    EXPECT_TRUE(Exists(nameless));
    EXPECT_TRUE(live.IsInPlace());
    EXPECT_TRUE(Exists(folder.Path("QofTemp-x-1.avi")));
    EXPECT_EQ(ReadFile(folder.Path(stem + ".avi")).size(), 5u);

    live.Close();
    std::string path;
    EXPECT_EQ(live.MoveToFinal(folder.Path("live"), path), 0);
    EXPECT_TRUE(testing_support::ReadAvi(testing_support::RiffFile(ReadFile(path))).has_value());
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that has a second name elsewhere is not the folder's alone: repairing it would change
// a file outside the folder.
TEST(AviRecordFileTest, ALeftoverWithMoreThanOneLinkIsLeftAlone) {
    testing_support::TempFolder folder;
    testing_support::TempFolder outside;
    const std::string prefix = folder.Path("QofTemp-");
    const std::string left = AbandonInChild(prefix, "20240105 101500 - 20240105 101512");
    ASSERT_FALSE(left.empty());
    const std::string other = outside.Path("kept.avi");
    std::error_code error;
    std::filesystem::create_hard_link(left, other, error);
    ASSERT_FALSE(error) << error.message();
    const std::vector<uint8_t> before = ReadFile(other);

    EXPECT_TRUE(AviRecordFile::RecoverUnfinished(prefix, ".avi").empty());
    EXPECT_EQ(ReadFile(other), before);
    EXPECT_TRUE(Exists(left));
    EXPECT_EQ(Names(folder.Path()).size(), 1u);
}

// A name read from the file is cleaned as a typed one is checked: one file, named once, in the
// folder; never the temporary name kept for the next start.
TEST(AviRecordFileTest, StoredNamesAreCleanedBeforeTheyNameAFile) {
    struct Case {
        const char* what;
        std::string stem;
        std::string name;  // what the finished file is called
    };
    const std::vector<Case> cases = {
        {"line break", "20240105 101500\n - 20240105 101512",
         "20240105 101500_ - 20240105 101512.avi"},
        {"past the name length", std::string(300, 'n'), std::string(244, 'n') + ".avi"},
        {"a folder's name", "..", "recording.avi"},
        {"a path", "../../escaped", ".._.._escaped.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempFolder folder;
        const std::string prefix = folder.Path("QofTemp-");
        ASSERT_FALSE(AbandonInChild(prefix, c.stem).empty());
        const std::vector<std::string> done = AviRecordFile::RecoverUnfinished(prefix, ".avi");
        EXPECT_EQ(done, std::vector<std::string>{folder.Path(c.name)});
        EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{c.name});
        EXPECT_TRUE(
            testing_support::ReadAvi(testing_support::RiffFile(ReadFile(folder.Path(c.name))))
                .has_value());
    }
}

// Without one whole frame there is no recording to finish: a file of ours that holds nothing
// past its headers goes, one holding part of a frame stays as it is.
TEST(AviRecordFileTest, ALeftoverWithoutAWholeFrameIsNotFinished) {
    constexpr uint64_t kMoviData = platform::AviFile::kMoviListOffset + 12;
    const std::string stem = "20240105 101500 - 20240105 101512";
    struct Case {
        const char* what;
        uint64_t size;  // the leftover cut to this
        bool removed;
    };
    const Case cases[] = {
        {"nothing after the headers", kMoviData, true},
        {"half a chunk head", kMoviData + 4, false},
        {"part of the first frame", kMoviData + 8 + 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempFolder folder;
        const std::string prefix = folder.Path("QofTemp-");
        const std::string left = AbandonInChild(prefix, stem);
        ASSERT_FALSE(left.empty());
        std::filesystem::resize_file(left, c.size);
        const std::vector<uint8_t> before = ReadFile(left);

        EXPECT_TRUE(AviRecordFile::RecoverUnfinished(prefix, ".avi").empty());
        EXPECT_FALSE(Exists(folder.Path(stem + ".avi")));
        EXPECT_EQ(Exists(left), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(ReadFile(left), before);
        }
    }
}

// The sound's length in ms, as the recorders line pictures up with it.
TEST(AviRecordFileTest, AudioMsIsTheSoundWrittenSoFar) {
    testing_support::TempFolder folder;
    AviRecordFile file;
    ASSERT_TRUE(StartRecording(file, folder.Path("QofTemp-"), "sound"));
    EXPECT_EQ(file.AudioMs(), 0u);
    ASSERT_TRUE(file.CreateAudioStream(8000, 0x10000));
    EXPECT_EQ(file.AudioMs(), 0u);
    ASSERT_TRUE(file.WriteAudio(std::vector<uint8_t>(16000, 0), 0));  // 8000 samples
    EXPECT_EQ(file.AudioMs(), 1000u);
    EXPECT_EQ(file.WriteSilence(798), 798u);  // 399 samples: 49.875 ms, counted down
    EXPECT_EQ(file.AudioMs(), 1049u);
    file.Close();
    file.Discard();
}

// The writer keeps its lock until the finished file has its name: a recovery run by another
// program in between never takes a file that is being finished.
TEST(AviRecordFileTest, AFileBeingFinishedIsNeverTakenByARecovery) {
    testing_support::TempFolder folder;
    const std::string prefix = folder.Path("QofTemp-");
    AviRecordFile file;
    ASSERT_TRUE(StartRecording(file, prefix, "20240105 101500 - 20240105 101512"));
    const std::string temp = file.TempPath();
    file.Close();
    EXPECT_TRUE(AviRecordFile::RecoverUnfinished(prefix, ".avi").empty());
    EXPECT_TRUE(Exists(temp));
    std::string path;
    ASSERT_EQ(file.MoveToFinal(folder.Path("finished"), path), 0);
    EXPECT_EQ(path, folder.Path("finished.avi"));
    EXPECT_FALSE(Exists(temp));
    // Once named, the file is nobody's leftover.
    EXPECT_TRUE(AviRecordFile::RecoverUnfinished(prefix, ".avi").empty());
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"finished.avi"});

    // Discarding an empty file keeps it locked until it is gone as well.
    AviRecordFile empty;
    ASSERT_TRUE(empty.Create(prefix, ".avi"));
    ASSERT_TRUE(empty.SetFinalStem("empty"));
    const std::string emptyTemp = empty.TempPath();
    empty.Close();
    EXPECT_TRUE(AviRecordFile::RecoverUnfinished(prefix, ".avi").empty());
    empty.Discard();
    EXPECT_FALSE(Exists(emptyTemp));
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"finished.avi"});
}

}  // namespace
}  // namespace media

#include "media/avi_record_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

}  // namespace
}  // namespace media

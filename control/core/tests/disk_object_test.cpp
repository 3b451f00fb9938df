#include "control/core/disk_object.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace control {
namespace {

namespace fs = std::filesystem;

using testing_support::TempFolder;

TEST(DiskObject, MakePathCreatesEveryLevelOrSaysWhichOneFailed) {
    TempFolder temp;
    const std::string root = temp.Path();
    std::ofstream(root + "/file") << "x";
    const std::string relative = fs::relative(root + "/rel/a", fs::current_path()).string();
    ASSERT_NE(relative.find(".."), std::string::npos);
    const std::string longName(300, 'n');

    const struct {
        std::string path;
        int result;
        std::string error;
        std::vector<std::string> folders;     // exist afterwards
        std::vector<std::string> notFolders;  // do not
    } cases[] = {
        {root, 1, "", {root}, {}},
        {root + "/a/b/c", 1, "", {root + "/a", root + "/a/b/c"}, {}},
        {root + "/a/b/c/", 1, "", {root + "/a/b/c"}, {}},
        {root + "//d/./e//", 1, "", {root + "/d/e"}, {}},
        {root + "/x/y/../z", 1, "", {root + "/x/z"}, {root + "/x/y"}},
        {relative, 1, "", {root + "/rel/a"}, {}},
        {root + "/file", 0, "Not a directory " + root + "/file", {}, {}},
        {root + "/file/sub/deeper", 0, "Not a directory " + root + "/file", {}, {}},
        {root + "/f/" + longName + "/g",
         0,
         "File name too long " + root + "/f/" + longName,
         {root + "/f"},
         {}},
        {"", 0, "CDiskObject internal error", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CDiskObject disk;
        disk.SetErrorFromCode(EIO, "earlier");
        EXPECT_EQ(disk.MakePath(c.path), c.result);
        EXPECT_EQ(disk.GetErrorText(), c.error);
        for (const std::string& folder : c.folders) {
            EXPECT_TRUE(fs::is_directory(folder)) << folder;
        }
        for (const std::string& path : c.notFolders) {
            EXPECT_FALSE(fs::exists(path)) << path;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(root + "/file"));
}

// Root passes permission bits, so the refusal is made as "nobody".
TEST(DiskObject, MakePathWithoutPermission) {
    TempFolder temp;
    const std::string locked = temp.Path() + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    const uid_t saved = ::geteuid();
    if (saved == 0 && ::seteuid(65534) != 0) {
        GTEST_SKIP() << "cannot act as another user here";
    }
    CDiskObject disk;
    const int result = disk.MakePath(locked + "/new/deeper");
    const std::string error = disk.GetErrorText();
    if (saved == 0) {
        ASSERT_EQ(::seteuid(saved), 0);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, "Permission denied " + locked + "/new");
    EXPECT_FALSE(fs::exists(locked + "/new"));
}

TEST(DiskObject, AbsolutePathsAreLexicallyResolved) {
    const std::string cwd = fs::current_path().string();
    const std::string parent = fs::current_path().parent_path().string();
    const struct {
        std::string in;
        std::string path;
        std::string directory;
    } cases[] = {
        {"/a/b", "/a/b", "/a/b/"},
        {"/a/./b/../c/", "/a/c/", "/a/c/"},
        {"/../a", "/a", "/a/"},
        {"/", "/", "/"},
        {"x/y", cwd + "/x/y", cwd + "/x/y/"},
        {"../x", parent + "/x", parent + "/x/"},
        {"a\\b", cwd + "/a\\b", cwd + "/a\\b/"},
        {"", "", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string path = c.in;
        CDiskObject::AbsolutePath(path);
        EXPECT_EQ(path, c.path);
        std::string directory = c.in;
        CDiskObject::AbsoluteDirectory(directory);
        EXPECT_EQ(directory, c.directory);
    }
}

}  // namespace
}  // namespace control

#include "platform/storage/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/temp_folder.h"

namespace platform {
namespace {

TEST(FileSystem, TrailingSlashesGoButTheRootStays) {
    EXPECT_EQ(WithoutTrailingSlashes("/media/stick/"), "/media/stick");
    EXPECT_EQ(WithoutTrailingSlashes("/media/stick///"), "/media/stick");
    EXPECT_EQ(WithoutTrailingSlashes("/media/stick"), "/media/stick");
    EXPECT_EQ(WithoutTrailingSlashes("///"), "/");
    EXPECT_EQ(WithoutTrailingSlashes("/"), "/");
    EXPECT_EQ(WithoutTrailingSlashes(""), "");
}

TEST(FileSystem, AFolderIsAFolderThroughALinkAndNothingElseIs) {
    testing_support::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::ofstream(folder.Path("file")) << "x";
    ASSERT_EQ(::symlink(folder.Path().c_str(), folder.Path("link").c_str()), 0);
    EXPECT_TRUE(IsFolder(folder.Path()));
    EXPECT_TRUE(IsFolder(folder.Path("link")));
    EXPECT_FALSE(IsFolder(folder.Path("file")));
    EXPECT_FALSE(IsFolder(folder.Path("missing")));
    EXPECT_FALSE(IsFolder(""));
}

}  // namespace
}  // namespace platform

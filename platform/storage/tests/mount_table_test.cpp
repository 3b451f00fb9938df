#include "platform/storage/mount_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/storage/file_system.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(MountInfo, ParsesFieldsDecodesEscapesAndSkipsBrokenLines) {
    const std::string text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "35 22 0:31 / /media/my\\040disk\\011tab rw - vfat /dev/sdb\\0401 rw\n"
        "36 22 0:32 /sub\\134dir /mnt/bind rw shared:5 master:2 unbindable - tmpfs tmpfs rw\n"
        "37 22 0:33 / /mnt/odd\\04 rw - tmpfs none rw\n"
        "not a mount line\n"
        "38 22 8:3 / /mnt/short rw\n"
        "39 22 83 / /mnt/nodevice rw - ext4 /dev/x rw\n"
        "40 22 8:4 / relative rw - ext4 /dev/x rw\n"
        "41 22 8:5 / /mnt/last rw - xfs /dev/sdc1 rw";  // no final newline
    const auto mounts = ParseMountInfo(text);
    const std::vector<MountEntry> expected = {
        {22, 1, 8, 2, "/", "/", "ext4", "/dev/sda2"},
        {35, 22, 0, 31, "/", "/media/my disk\ttab", "vfat", "/dev/sdb 1"},
        {36, 22, 0, 32, "/sub\\dir", "/mnt/bind", "tmpfs", "tmpfs"},
        {37, 22, 0, 33, "/", "/mnt/odd\\04", "tmpfs", "none"},
        {41, 22, 8, 5, "/", "/mnt/last", "xfs", "/dev/sdc1"},
    };
    EXPECT_EQ(mounts, expected);
}

TEST(MountInfo, FindsTheLongestMountPointAboveAPath) {
    const std::vector<MountEntry> mounts = {
        {1, 0, 8, 1, "/", "/", "ext4", "a"},          {2, 1, 8, 2, "/", "/home", "ext4", "b"},
        {3, 2, 8, 3, "/", "/home/user", "ext4", "c"}, {4, 1, 0, 9, "/", "/mnt", "tmpfs", "d"},
        {5, 1, 0, 10, "/", "/mnt", "tmpfs", "e"},
    };
    const struct {
        const char* path;
        uint32_t id;
    } cases[] = {
        {"/", 1},          {"/etc/passwd", 1},    {"/home", 2},  {"/home/", 2}, {"/home/userx", 2},
        {"/home/user", 3}, {"/home/user/a/b", 3}, {"/mnt/x", 5},  // the later of two stacked mounts
        {"/homer", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto found = FindMount(mounts, c.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, c.id);
    }
    EXPECT_EQ(FindMount(mounts, "relative/path"), std::nullopt);
    EXPECT_EQ(FindMount({}, "/"), std::nullopt);
}

using testing_support::TempFolder;

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A sysfs tree as the kernel lays it out: /sys/dev/block/M:m links to the device's folder, and
// a partition's folder sits inside its disk's.
TEST(MountInfo, ClassifiesDriveKinds) {
    TempFolder temp;
    const fs::path sys = fs::path(temp.Path()) / "sys";
    WriteFile(sys / "devices/usb/block/sdb/removable", "1\n");
    fs::create_directories(sys / "devices/usb/block/sdb/sdb1");
    WriteFile(sys / "devices/ata/block/sda/removable", "0\n");
    fs::create_directories(sys / "devices/ata/block/sda/sda2");
    WriteFile(sys / "devices/mmc/block/mmcblk0/removable", "1\n");
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink("../../devices/usb/block/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink("../../devices/usb/block/sdb", sys / "dev/block/8:16");
    fs::create_directory_symlink("../../devices/ata/block/sda/sda2", sys / "dev/block/8:2");
    fs::create_directory_symlink("../../devices/mmc/block/mmcblk0", sys / "dev/block/179:0");

    const std::string reachable = temp.Path();
    const std::string missing = temp.Path() + "/not-there";
    const struct {
        MountEntry mount;
        DriveKind kind;
    } cases[] = {
        {{1, 0, 8, 17, "/", "/media/stick", "vfat", "/dev/sdb1"}, DriveKind::kRemovable},
        {{1, 0, 8, 16, "/", "/media/stick", "exfat", "/dev/sdb"}, DriveKind::kRemovable},
        {{1, 0, 179, 0, "/", "/media/card", "ext4", "/dev/mmcblk0"}, DriveKind::kRemovable},
        {{1, 0, 8, 2, "/", "/", "ext4", "/dev/sda2"}, DriveKind::kFixed},
        {{1, 0, 253, 0, "/", "/srv", "xfs", "/dev/mapper/x"}, DriveKind::kFixed},  // no sysfs entry
        {{1, 0, 0, 31, "/", "/tmp", "tmpfs", "tmpfs"}, DriveKind::kFixed},
        {{1, 0, 11, 0, "/", "/media/cd", "iso9660", "/dev/sr0"}, DriveKind::kOptical},
        {{1, 0, 11, 0, "/", "/media/bd", "udf", "/dev/sr0"}, DriveKind::kOptical},
        {{1, 0, 0, 40, "/", reachable, "nfs4", "srv:/x"}, DriveKind::kNetwork},
        {{1, 0, 0, 41, "/", reachable, "cifs", "//srv/x"}, DriveKind::kNetwork},
        {{1, 0, 0, 42, "/", reachable, "fuse.sshfs", "u@h:"}, DriveKind::kNetwork},
        {{1, 0, 0, 43, "/", missing, "nfs", "srv:/y"}, DriveKind::kUnusable},
        {{1, 0, 0, 44, "/", missing, "9p", "share"}, DriveKind::kUnusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount.fsType + " " + c.mount.mountPoint);
        EXPECT_EQ(ClassifyMount(c.mount, sys.string()), c.kind);
    }
}

TEST(FileSystem, MakeFolderAndNearestExistingPath) {
    TempFolder temp;
    const std::string folder = temp.Path() + "/a";
    EXPECT_EQ(MakeFolder(folder), 0);
    EXPECT_EQ(MakeFolder(folder), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    WriteFile(temp.Path() + "/file", "x");
    EXPECT_EQ(MakeFolder(temp.Path() + "/file"), ENOTDIR);
    EXPECT_EQ(MakeFolder(temp.Path() + "/none/b"), ENOENT);

    const std::string real = fs::canonical(temp.Path()).string();
    EXPECT_EQ(NearestExistingPath(temp.Path() + "/a/not/yet/"), real + "/a");
    EXPECT_EQ(NearestExistingPath(temp.Path() + "/a/../a/./x"), real + "/a");
    EXPECT_EQ(NearestExistingPath("/"), "/");
    EXPECT_EQ(NearestExistingPath(""), std::nullopt);
}

}  // namespace
}  // namespace platform

#include "control/core/drive_table.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace control {
namespace {

namespace fs = std::filesystem;

using testing_support::TempFolder;

// A mount table whose mounts are folders of a temporary folder, over a sysfs tree where
// device 8:17 is a partition of a removable disk.
class CannedMounts {
public:
    CannedMounts() {
        for (const char* folder : {"disk", "cd", "net", "stick", "other"}) {
            fs::create_directories(Root() + "/" + folder);
        }
        const fs::path sys = Root() + "/sys";
        fs::create_directories(sys / "devices/usb/block/sdb/sdb1");
        std::ofstream(sys / "devices/usb/block/sdb/removable") << "1\n";
        fs::create_directories(sys / "dev/block");
        fs::create_directory_symlink("../../devices/usb/block/sdb/sdb1", sys / "dev/block/8:17");

        std::ostringstream text;
        text << "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
             << "30 21 8:3 / " << Root() << "/disk rw - xfs /dev/sda3 rw\n"
             << "31 21 11:0 / " << Root() << "/cd ro - iso9660 /dev/sr0 ro\n"
             << "32 21 0:50 / " << Root() << "/net rw - nfs4 srv:/export rw\n"
             << "33 21 8:17 / " << Root() << "/stick rw - vfat /dev/sdb1 rw\n"
             << "34 21 0:51 / " << Root() << "/other rw - tmpfs tmpfs rw\n";
        std::ofstream(Root() + "/mountinfo") << text.str();
    }
    std::string Root() const { return m_temp.Path(); }
    DriveTableSources Sources() const { return {Root() + "/mountinfo", Root() + "/sys"}; }

private:
    TempFolder m_temp;
};

TEST(DriveTable, QueryResolvesThePathsMountAndKeepsTheScansNumbering) {
    CannedMounts canned;
    CDriveTable table(canned.Sources());
    ASSERT_TRUE(table.Scan());

    struct statvfs real {};
    ASSERT_EQ(::statvfs(canned.Root().c_str(), &real), 0);
    const uint64_t total = uint64_t{real.f_blocks} * real.f_frsize;
    const struct {
        std::string path;
        uint32_t index;
        uint32_t type;
        uint32_t sequence;
        bool sized;
    } cases[] = {
        {canned.Root() + "/disk/records/not/yet", 30, 3, 1, true},
        {canned.Root() + "/cd/x", 31, 5, 0, false},
        {canned.Root() + "/net", 32, 4, 0, true},
        {canned.Root() + "/stick/../stick/DCIM", 33, 2, 0, true},
        {canned.Root() + "/other", 34, 3, 2, true},
        {canned.Root() + "/disk2", 21, 3, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto entry = table.QueryDrive(c.path);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->index, c.index);
        EXPECT_EQ(entry->type, c.type);
        EXPECT_EQ(entry->sequence, c.sequence);
        EXPECT_EQ(entry->letter, 0u);
        // Every canned mount is really the temporary folder's file system.
        EXPECT_EQ(entry->total, c.sized ? total : 0);
        EXPECT_EQ(entry->available > 0, c.sized);
    }
    // The test runs in a folder on none of the canned mounts but "/".
    const auto relative = table.QueryDrive("relative/folder");
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->index, 21u);
    ASSERT_EQ(::statvfs(".", &real), 0);
    EXPECT_EQ(relative->total, uint64_t{real.f_blocks} * real.f_frsize);

    EXPECT_EQ(table.Entries().size(), 6u);
    table.Clear();
    EXPECT_TRUE(table.Entries().empty());
    EXPECT_EQ(table.QueryDrive(canned.Root() + "/disk")->sequence, 0u);
}

TEST(DriveTable, NothingWithoutAMountTableOrAPath) {
    CannedMounts canned;
    CDriveTable missing({canned.Root() + "/no-mountinfo", canned.Root() + "/sys"});
    EXPECT_FALSE(missing.Scan());
    EXPECT_EQ(missing.QueryDrive(canned.Root()), std::nullopt);
    CDriveTable table(canned.Sources());
    EXPECT_EQ(table.QueryDrive(""), std::nullopt);
}

// The control's thread and the recorder's thread query and rescan one table at once.
TEST(DriveTable, SharedBetweenThreads) {
    CannedMounts canned;
    CDriveTable table(canned.Sources());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (t == 0) {
                    table.Scan();
                }
                const auto cd = table.QueryDrive(canned.Root() + "/cd");
                const auto stick = table.QueryDrive(canned.Root() + "/stick");
                if (!cd || cd->type != 5 || cd->total != 0 || !stick || stick->type != 2) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// `df -B1` reads the same statvfs fields; free space may move while other work writes, so ours
// must lie between two readings of df taken around it.
TEST(DriveTable, GetDriveInfoMatchesDf) {
    TempFolder temp;
    const auto df = [&] {
        const std::string command = "df -B1 --output=size,avail '" + temp.Path() + "' | tail -n 1";
        FILE* pipe = ::popen(command.c_str(), "r");
        unsigned long long size = 0;
        unsigned long long avail = 0;
        const int read = pipe ? std::fscanf(pipe, "%llu %llu", &size, &avail) : 0;
        if (pipe) {
            ::pclose(pipe);
        }
        EXPECT_EQ(read, 2);
        return std::pair<uint64_t, uint64_t>(size, avail);
    };
    const auto before = df();
    const auto entry = GetDriveInfo(temp.Path() + "/not/made/yet");
    const auto after = df();
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->type == 2 || entry->type == 3) << entry->type;
    EXPECT_EQ(entry->total, before.first);
    constexpr uint64_t kSlack = 64 << 20;
    EXPECT_GE(entry->available + kSlack, std::min(before.second, after.second));
    EXPECT_LE(entry->available, std::max(before.second, after.second) + kSlack);
}

}  // namespace
}  // namespace control

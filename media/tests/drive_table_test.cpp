/*
 * Checks how DriveTable turns a mountinfo file into drive entries and how its two options change
 * them. CannedMounts writes three mount lines (root ext4, nfs4 and iso9660), and their mount
 * points are real folders under a temporary folder; each test scans the file and reads the entries
 * in file order.
 */
#include "media/drive_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/temp_folder.h"

namespace media {
namespace {

// A network and an optical mount on folders of a temporary folder, under the root.
class CannedMounts {
public:
    CannedMounts() {
        std::filesystem::create_directories(Root() + "/net");
        std::filesystem::create_directories(Root() + "/cd");
        std::ostringstream text;
        // Each line gives mount id, parent id, major:minor, root, mount point and options, then
        // the filesystem type and source after the dash; the disc's 11:0 is what the callback
        // later receives.
        text << "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
             << "32 21 0:50 / " << Root() << "/net rw - nfs4 srv:/export rw\n"
             << "31 21 11:0 / " << Root() << "/cd ro - iso9660 /dev/sr0 ro\n";
        std::ofstream(Root() + "/mountinfo") << text.str();
    }
    std::string Root() const { return m_temp.Path(); }
    DriveTableSources Sources() const { return {Root() + "/mountinfo", Root() + "/sys"}; }

private:
    testing_support::TempFolder m_temp;
};

TEST(MediaDriveTable, NetworkMountsCountedAndDiscsLeftUnsized) {
    CannedMounts canned;
    DriveTable table({.sources = canned.Sources(), .networkDrives = true, .opticalSpace = {}});
    ASSERT_TRUE(table.Scan());
    const std::vector<DriveEntry> entries = table.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // With networkDrives on, the nfs4 mount gets type 4 and a nonzero size; with no opticalSpace
    // callback the disc keeps type 5 and zero sizes.
    EXPECT_EQ(entries[1].type, 4u);
    EXPECT_GT(entries[1].total, 0u);
    EXPECT_EQ(entries[2].type, 5u);
    EXPECT_EQ(entries[2].total, 0u);
    EXPECT_EQ(entries[2].available, 0u);
}

TEST(MediaDriveTable, OptionsMakeNetworkMountsUnusableAndSizeDiscsByTheirMount) {
    CannedMounts canned;
    std::vector<platform::MountEntry> asked;
    DriveTable table({.sources = canned.Sources(),
                      .networkDrives = false,
                      .opticalSpace = [&](const platform::MountEntry& mount) {
                          asked.push_back(mount);
                          return platform::DiskSpace{5'000'000'000, 7};
                      }});
    ASSERT_TRUE(table.Scan());
    const std::vector<DriveEntry> entries = table.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // With networkDrives off, the nfs4 entry drops to type 0 with no size, while the disc takes
    // both numbers from the callback.
    EXPECT_EQ(entries[1].type, 0u);
    EXPECT_EQ(entries[1].total, 0u);
    EXPECT_EQ(entries[2].type, 5u);
    EXPECT_EQ(entries[2].total, 5'000'000'000u);
    EXPECT_EQ(entries[2].available, 7u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].major, 11u);
    EXPECT_EQ(asked[0].minor, 0u);

    // Sizes calls the callback again rather than reusing the scan, so the count reaches two.
    const auto cd = table.Sizes(canned.Root() + "/cd");
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->available, 7u);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(table.QueryDrive(canned.Root() + "/net"), std::nullopt);
}

}  // namespace
}  // namespace media

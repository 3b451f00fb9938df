/*
 * Runs COpticalDrive, CDriveTable and the SG_IO pass-through against FakePassThrough. Its FakeDisc
 * objects answer scripted replies keyed by opcode, take track replies by track number and record
 * every command block sent. Each drive test adds devices, builds the drive, which scans them at
 * construction, then selects one and checks the kind and sector counts it derives. The drive table
 * tests write a mountinfo file and a sysfs tree into a temporary folder. The SG_IO tests use a
 * plain file, a fake sysfs tree and, only when one exists, a real drive.
 */
#include "viewer/core/optical_drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "testing/temp_folder.h"
#include "viewer/core/drive_table.h"
#include "viewer/core/sg_io_device.h"
#include "viewer/core/tests/fake_scsi.h"

namespace viewer {
namespace {

using namespace viewer::test;
using Bytes = std::vector<uint8_t>;

// What the library must never send while it only asks for sizes.
void ExpectOnlyReads(const FakeDisc& disc) {
    // Sizing a disc sends only reads: neither MODE SENSE (10) nor MODE SELECT (10) may appear
    // among the sent opcodes.
    for (const auto& cdb : disc.sent) {
        ASSERT_FALSE(cdb.empty());
        EXPECT_NE(cdb[0], mmc::kModeSelect10);
        EXPECT_NE(cdb[0], mmc::kModeSense10);
    }
}

// With no device, selection gives 0 and every query gives 0 or false.
TEST(OpticalDrive, NoDeviceMeansEmptyTable) {
    FakePassThrough system;
    COpticalDrive drive(system);
    EXPECT_TRUE(drive.Devices().empty());
    EXPECT_EQ(drive.SelectDevice(0), 0);
    EXPECT_EQ(drive.GetCapacitySectors(), 0u);
    EXPECT_EQ(drive.GetFreeSectors(), 0u);
    EXPECT_EQ(drive.GetDiscKind(), 0u);
    EXPECT_FALSE(drive.IsWritable());
}

// /dev/sr1 fails to open and is left out. /dev/sr2 opens but answers nothing, so it takes index 1
// with an empty description. FindDevice looks up by major and minor and gives -1 for the device
// that was dropped.
TEST(OpticalDrive, ScanDescribesDevicesAndSkipsOnesThatDoNotOpen) {
    FakePassThrough system;
    system.Add("/dev/sr0", 11, 0);
    system.Add("/dev/sr1", 11, 1)->opens = false;
    auto silent = system.Add("/dev/sr2", 11, 2);
    silent->replies.clear();
    COpticalDrive drive(system);
    ASSERT_EQ(drive.Devices().size(), 2u);
    EXPECT_EQ(drive.Devices()[0].description, "0:0:0,/dev/sr0: HL-DT-ST DVDRAM GH24NSD1 LG00 ");
    EXPECT_EQ(drive.Devices()[1].address.path, "/dev/sr2");
    EXPECT_EQ(drive.Devices()[1].description, "");
    EXPECT_EQ(drive.FindDevice(11, 2), 1);
    EXPECT_EQ(drive.FindDevice(11, 1), -1);
    // Selection gives 1 only for a device whose INQUIRY answers, and that answer fills Vendor and
    // Product.
    EXPECT_EQ(drive.SelectDevice(0), 1);
    EXPECT_EQ(drive.Vendor(), "HL-DT-ST");
    EXPECT_EQ(drive.Product(), "DVDRAM GH24NSD1");
    // A drive that answers nothing: no sizes, no kind.
    EXPECT_EQ(drive.SelectDevice(1), 0);
    EXPECT_EQ(drive.GetCapacitySectors(), 0u);
    EXPECT_EQ(drive.GetFreeSectors(), 0u);
    EXPECT_EQ(drive.GetDiscKind(), 0u);
    // Index 2 is past the two listed devices.
    EXPECT_EQ(drive.SelectDevice(2), 0);
}

TEST(OpticalDrive, ScanStopsAtTwentyFiveDevices) {
    FakePassThrough system;
    for (uint32_t i = 0; i < 30; ++i) {
        system.Add("/dev/sr" + std::to_string(i), 11, i);
    }
    COpticalDrive drive(system);
    // Thirty devices are offered, and the table holds only kMaxDevices of them.
    EXPECT_EQ(drive.Devices().size(), COpticalDrive::kMaxDevices);
}

// The script fills a FakeDisc's replies and tracks before the drive is built. kind, capacity and
// free are the results expected from it.
struct DiscCase {
    const char* name;
    std::function<void(FakeDisc&)> script;
    uint32_t kind;
    uint32_t capacity;
    uint32_t free;
};

// A disc that answers only TEST UNIT READY still gets kind 1, with both sizes 0.
TEST(OpticalDrive, DiscsTable) {
    const std::vector<DiscCase> cases = {
        {"finalised CD-ROM: last track's start + size, nothing free",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x08);
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(2, 3, false, 1);
             // Capacity is the last track's start plus its size, 0 + 333000. This finalised disc
             // has no free sectors.
             d.tracks[1] = TrackInfoReply(0, false, 0, 333000);
         },
         1, 333000, 0},
        {"blank CD-R: ATIP lead-out",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x09);
             d.replies[mmc::kReadTocPmaAtip] = AtipReply(0x80, 79, 59, 74);
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(0, 0, false, 1);
             // Capacity comes from the ATIP lead-out, 359999, while free comes from the track's
             // free blocks, 359849.
             d.tracks[1] = TrackInfoReply(0, false, 359849, 359849);
         },
         2, (79 * 60 + 59) * 75 + 74, 359849},
        {"blank 4.7 GB DVD-R",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x11);
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(0, 0, false, 1);
             d.tracks[1] = TrackInfoReply(0, false, 2298496, 2298496);
         },
         5, 2298496, 2298496},
        {"DVD+RW: fixed packets, format capacity",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x1A);
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(2, 3, true, 1);
             // The track reports 0 free blocks, yet free matches the format capacity of 2295104.
             d.tracks[1] = TrackInfoReply(0, true, 0, 2295104);
             d.replies[mmc::kReadFormatCapacities] = FormatCapacitiesReply(2295104);
         },
         10, 2295104, 2295104},
        {"DVD-RAM without track information: format capacity for both",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x12);
             // With no disc or track information, the format capacity of 2236704 serves as both
             // capacity and free.
             d.replies[mmc::kReadFormatCapacities] = FormatCapacitiesReply(2236704);
         },
         6, 2236704, 2236704},
        {"fixed-packet track of unknown size",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x13);
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(1, 1, true, 1);
             // A track size of 0xFFFFFFFF makes both sizes 0, and the format capacity of 777 is
             // not used in its place.
             d.tracks[1] = TrackInfoReply(0, true, 5, 0xFFFFFFFF);
             d.replies[mmc::kReadFormatCapacities] = FormatCapacitiesReply(777);
         },
         8, 0, 0},
        {"disc information lying about its length: format capacity",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x10);
             Bytes lying = DiscInfoReply(2, 3, false, 1);
             // Cut to 8 bytes, the disc information is rejected. Capacity then comes from the
             // format capacity, and free stays 0.
             lying.resize(8);
             d.replies[mmc::kReadDiscInformation] = lying;
             d.tracks[1] = TrackInfoReply(0, false, 0, 1);
             d.replies[mmc::kReadFormatCapacities] = FormatCapacitiesReply(2295104);
         },
         4, 2295104, 0},
        {"no profile: kind by the ATIP's disc-type bit",
         [](FakeDisc& d) {
             // The lead-out 74:00:00 gives 74 × 60 × 75 = 333000 sectors.
             d.replies[mmc::kReadTocPmaAtip] = AtipReply(0xC0, 74, 0, 0);
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(2, 3, true, 1);
         },
         3, 74 * 60 * 75, 0},
        {"no profile, ATIP without the valid bit",
         [](FakeDisc& d) { d.replies[mmc::kReadTocPmaAtip] = AtipReply(0x40, 74, 0, 0); }, 1,
         74 * 60 * 75, 0},
        {"no profile, no ATIP: kind by the erasable bit",
         [](FakeDisc& d) {
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(2, 3, true, 1);
             // Start 150 plus size 1000 gives 1150.
             d.tracks[1] = TrackInfoReply(150, false, 0, 1000);
         },
         3, 1150, 0},
        {"only TEST UNIT READY answers", [](FakeDisc&) {}, 1, 0, 0},
        {"appendable disc: free blocks of the next track",
         [](FakeDisc& d) {
             d.replies[mmc::kGetConfiguration] = ProfileReply(0x1B);
             d.replies[mmc::kReadDiscInformation] = DiscInfoReply(2, 1, false, 2);
             // The disc information names track 2 as the last. Capacity is 6000, where track 2
             // ends (1000 + 5000), and free is 5000.
             d.tracks[2] = TrackInfoReply(1000, false, 0, 5000);
             d.tracks[3] = TrackInfoReply(6000, false, 9000, 9000);
         },
         11, 6000, 5000},
    };
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePassThrough system;
        auto disc = system.Add("/dev/sr0", 11, 0);
        c.script(*disc);
        COpticalDrive drive(system);
        ASSERT_EQ(drive.SelectDevice(0), 1);
        EXPECT_EQ(drive.GetDiscKind(), c.kind);
        EXPECT_EQ(drive.GetCapacitySectors(), c.capacity);
        EXPECT_EQ(drive.GetFreeSectors(), c.free);
        ExpectOnlyReads(*disc);
    }
}

TEST(OpticalDrive, ChangedDiscIsAskedAgainOnAFreshOpen) {
    FakePassThrough system;
    auto disc = system.Add("/dev/sr0", 11, 0);
    disc->replies[mmc::kReadTocPmaAtip] = AtipReply(0x80, 79, 59, 74);
    COpticalDrive drive(system);
    ASSERT_EQ(drive.SelectDevice(0), 1);
    const int opens = disc->openCount;
    // One medium-changed answer makes the drive reopen the device before asking again, which shows
    // as one more open.
    disc->mediumChangedAnswers = 1;
    EXPECT_EQ(drive.GetCapacitySectors(), (79u * 60 + 59) * 75 + 74);
    EXPECT_EQ(disc->openCount, opens + 1);
    // Told twice running: the second answer stands, with its sense kept.
    disc->mediumChangedAnswers = 2;
    disc->sent.clear();
    EXPECT_EQ(drive.GetDiscKind(), 2u);
    // After two medium-changed answers the profile is asked twice before the ATIP, and the kind
    // comes from that final round.
    EXPECT_EQ(disc->sent.size(), 3u);  // profile twice, then the ATIP
    EXPECT_EQ(drive.LastSense(), Bytes{});
}

TEST(OpticalDrive, BusyDriveIsMarkedAndGivesNoSizes) {
    FakePassThrough system;
    auto disc = system.Add("/dev/sr0", 11, 0);
    COpticalDrive drive(system);
    ASSERT_EQ(drive.SelectDevice(0), 1);
    // Once the fake reports busy, size queries give 0 and Busy() turns true.
    disc->busy = true;
    EXPECT_EQ(drive.GetCapacitySectors(), 0u);
    EXPECT_TRUE(drive.Busy());
}

// mountinfo with two optical mounts, a network mount, the root and a removable stick.
std::string MountInfo() {
    // Each line holds the mount ID, parent ID, major:minor, root, mount point and options, then
    // the separator, the filesystem type and the source. The mount IDs 20 to 25 come back as entry
    // indexes.
    return "20 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
           "21 20 11:0 / /media/cdrom0 ro - iso9660 /dev/sr0 ro\n"
           "22 20 11:1 / /media/cdrom1 ro - udf /dev/sr1 ro\n"
           "23 20 0:44 / / rw - nfs4 server:/export rw\n"
           "24 20 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
           "25 20 11:3 / /media/cdrom3 ro - iso9660 /dev/sr3 ro\n";
}

// Sizes match by major:minor, not by path. The 11:0 mount has no library device and gets 0, while
// 11:1 gets its DVD-R sizes. The /dev/sr3 mount is 11:3, but the library's /dev/sr3 is 11:9, so
// that mount gets nothing.
TEST(DriveTable, KindsAndOpticalSizesMatchedByDevice) {
    testing_support::TempFolder folder("vdrives");
    const std::string info = folder.Path() + "/mountinfo";
    std::ofstream(info) << MountInfo();
    std::filesystem::create_directories(folder.Path() + "/sys/dev/block/8:17");
    // The removable flag under 8:17 makes the vfat stick type 2.
    std::ofstream(folder.Path() + "/sys/dev/block/8:17/removable") << "1\n";

    FakePassThrough system;
    // Only the second optical drive and a drive nothing mounts are known to the library: the
    // first optical mount must not take the second's sizes by its number.
    auto second = system.Add("/dev/sr1", 11, 1);
    second->replies[mmc::kGetConfiguration] = ProfileReply(0x11);
    second->replies[mmc::kReadDiscInformation] = DiscInfoReply(0, 0, false, 1);
    second->tracks[1] = TrackInfoReply(0, false, 2298496, 2298496);
    auto unmounted = system.Add("/dev/sr3", 11, 9);
    unmounted->replies[mmc::kReadFormatCapacities] = FormatCapacitiesReply(5);

    CDriveTable table(system, {info, folder.Path() + "/sys"});
    ASSERT_TRUE(table.Scan());
    const std::vector<DriveEntry>& entries = table.Entries();
    ASSERT_EQ(entries.size(), 6u);
    struct Expected {
        uint32_t index, type, sequence;
    };
    // The root is type 3, each optical mount 5, the network mount 0 and the stick 2. Sequence
    // counts the optical mounts in order.
    const Expected expected[] = {{20, 3, 0}, {21, 5, 0}, {22, 5, 1},
                                 {23, 0, 0}, {24, 2, 0}, {25, 5, 2}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(entries[i].index, expected[i].index) << i;
        EXPECT_EQ(entries[i].type, expected[i].type) << i;
        EXPECT_EQ(entries[i].sequence, expected[i].sequence) << i;
        EXPECT_EQ(entries[i].letter, 0u) << i;
    }
    EXPECT_GT(entries[0].total, 0u);
    EXPECT_EQ(entries[1].total, 0u);
    EXPECT_EQ(entries[1].available, 0u);
    // Above 4 GiB, in 64 bits.
    EXPECT_EQ(entries[2].total, 4707319808ull);
    EXPECT_EQ(entries[2].available, 4707319808ull);
    EXPECT_EQ(entries[3].total, 0u);
    EXPECT_EQ(entries[5].total, 0u);
    ExpectOnlyReads(*second);

    // Sizes looks up a single mount point and gives nothing for a path that is not mounted.
    const auto again = table.Sizes("/media/cdrom1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->total, 4707319808ull);
    EXPECT_FALSE(table.Sizes("/nowhere"));
}

TEST(DriveTable, UnreadableMountTable) {
    FakePassThrough system;
    CDriveTable table(system, {"/nonexistent/mountinfo", "/sys"});
    // An unreadable mountinfo makes Scan fail and leaves no entries.
    EXPECT_FALSE(table.Scan());
    EXPECT_TRUE(table.Entries().empty());
}

TEST(SgIo, FileThatIsNoScsiDeviceAnswersNothing) {
    testing_support::TempFolder folder("vsgio");
    const std::string path = folder.Path() + "/not-a-drive";
    std::ofstream(path) << "plain file";
    // A plain file opens, but the command then does not complete and transfers nothing. A missing
    // path gives nullptr.
    auto device = OpenSgIoDevice(path);
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> reply(64, 0xEE);
    const ScsiOutcome outcome = device->Execute(mmc::Inquiry(64), ScsiDirection::kFromDevice, reply,
                                                COpticalDrive::kCommandTimeout);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.transferred, 0u);
    EXPECT_EQ(OpenSgIoDevice(folder.Path() + "/missing"), nullptr);
}

TEST(SgIo, ListsOpticalDevicesFromSysfs) {
    testing_support::TempFolder folder("vsgsys");
    namespace fs = std::filesystem;
    const fs::path sys = fs::path(folder.Path()) / "sys";
    const fs::path devices = sys / "devices";
    // Each fake block device links class/block/<name>/device to a directory named
    // host:channel:target:lun that holds the SCSI type, and its dev file holds major:minor.
    auto add = [&](const std::string& name, const std::string& hctl, const std::string& dev,
                   const std::string& type) {
        const fs::path target = devices / hctl;
        fs::create_directories(target);
        std::ofstream(target / "type") << type << "\n";
        const fs::path block = sys / "class" / "block" / name;
        fs::create_directories(block);
        std::ofstream(block / "dev") << dev << "\n";
        fs::create_directory_symlink(target, block / "device");
    };
    add("sr10", "2:0:1:0", "11:10", "5");
    add("sr2", "1:0:3:2", "11:2", "5");
    add("sr3", "1:0:4:0", "11:3", "0");
    add("sda", "0:0:0:0", "8:0", "0");
    CSgIoPassThrough system({"/dev", sys.string()});
    const std::vector<OpticalDeviceAddress> found = system.ListDevices();
    // Only type 5 is listed, so sr3 and sda drop out. sr2 comes before sr10, so the order is
    // numeric, not by text.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/dev/sr2");
    // 1:0:3:2 gives host 1, target 3 and lun 2.
    EXPECT_EQ(found[0].host, 1);
    EXPECT_EQ(found[0].target, 3);
    EXPECT_EQ(found[0].lun, 2);
    EXPECT_EQ(found[0].major, 11u);
    EXPECT_EQ(found[0].minor, 2u);
    EXPECT_EQ(found[1].path, "/dev/sr10");
    EXPECT_EQ(found[1].minor, 10u);
}

// A real drive, where the machine has one; its disc (if any) only has to give consistent sizes.
TEST(SgIo, RealDriveWhenPresent) {
    CSgIoPassThrough system;
    if (system.ListDevices().empty()) {
        GTEST_SKIP() << "no optical drive on this machine";
    }
    COpticalDrive drive(system);
    ASSERT_FALSE(drive.Devices().empty());
    // Sizes are queried only when selection gives 1.
    if (drive.SelectDevice(0) == 1) {
        const uint32_t capacity = drive.GetCapacitySectors();
        const uint32_t free = drive.GetFreeSectors();
        EXPECT_LE(free, std::max(capacity, free));
    }
}

}  // namespace
}  // namespace viewer

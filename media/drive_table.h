#pragma once
// The drive table both viewers keep: the kind and size of each drive. Linux has no drive
// letters, so a "drive" is a mount of /proc/self/mountinfo, and the table holds one entry per
// mount it has seen. In each `DriveEntry`:
//   index     the mount's id in mountinfo (stable while it stays mounted)
//   type      0 unusable, 2 removable, 3 fixed, 4 network, 5 optical (see ClassifyMount)
//   sequence  fixed and optical mounts numbered from 0 per type in mount-table order by the
//             last Scan; 0 for the others and for mounts no scan has seen
//   letter    always 0
//   total, available  statvfs of the path; optical mounts take DriveTableOptions::opticalSpace
// Entries are handed out as copies: the control's and the recorder's threads share one table.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/file_system.h"
#include "platform/storage/mount_table.h"

namespace media {

struct DriveEntry {
    uint32_t index = 0;
    uint32_t type = 0;
    uint32_t sequence = 0;
    uint32_t letter = 0;
    uint64_t total = 0;
    uint64_t available = 0;
};
static_assert(sizeof(DriveEntry) == 32);
static_assert(offsetof(DriveEntry, letter) == 12 && offsetof(DriveEntry, total) == 16 &&
              offsetof(DriveEntry, available) == 24);

struct DriveTableSources {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";
};

// Where the control's table and Halvorin's differ.
struct DriveTableOptions {
    DriveTableSources sources;
    // false: accessible network mounts are unusable (type 0) rather than type 4.
    bool networkDrives = true;
    // The sizes of the disc under an optical mount (zero when unknown); unset: zero sizes.
    std::function<platform::DiskSpace(const platform::MountEntry&)> opticalSpace;
};

class DriveTable {
public:
    explicit DriveTable(DriveTableOptions options = {});
    DriveTable(const DriveTable&) = delete;
    DriveTable& operator=(const DriveTable&) = delete;

    // Forgets every entry.
    void Clear();
    // Refreshes the entries of every mount; false when the mount table cannot be read.
    bool Scan();
    // Refreshes and returns the entry of the mount holding path (which need not exist yet: its
    // nearest existing folder counts); nothing for an unusable mount, an unreadable mount table
    // or sizes that cannot be read.
    std::optional<DriveEntry> QueryDrive(const std::string& path);
    // The entry of the mount at mountPoint, sized again (zero sizes when they cannot be read);
    // nothing when no scan or query has seen it.
    std::optional<DriveEntry> Sizes(const std::string& mountPoint);
    // Fills total and available of entry from the file system at path: 1 done or skipped
    // (optical: zero sizes; unusable: untouched), 0 failed.
    static int UpdateSizes(DriveEntry& entry, const std::string& path);

    std::vector<DriveEntry> Entries() const;

private:
    struct Slot {
        DriveEntry entry;
        platform::MountEntry mount;
    };

    DriveEntry Refresh(const platform::MountEntry& mount, const std::string& path,
                       bool& sized) const;
    bool Size(DriveEntry& entry, const platform::MountEntry& mount, const std::string& path) const;
    DriveEntry Store(const DriveEntry& entry, const platform::MountEntry& mount);

    const DriveTableOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;  // guarded by m_mutex
};

}  // namespace media

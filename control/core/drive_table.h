#pragma once
// `CDriveTable`: the kind and size of the drive a folder lies on, for the record-folder choice
// and the recorder's free-space checks. Linux has no drive letters, so a "drive" is the mount
// that holds the path (the longest mount point above it in /proc/self/mountinfo), and the
// table holds one entry per mount it has seen. In each `DriveEntry`:
//   index     the mount's id in mountinfo (stable while it stays mounted)
//   type      0 unusable, 2 removable, 3 fixed, 4 network, 5 optical (see ClassifyMount)
//   sequence  fixed and optical mounts numbered from 0 per type in mount-table order by the
//             last Scan; 0 for the others and for mounts no scan has seen
//   letter    always 0
//   total, available  statvfs of the path; 0 for optical mounts
// Entries are handed out as copies: the table is shared by the control's and the recorder's
// threads.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/mount_table.h"

namespace control {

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

class CDriveTable {
public:
    explicit CDriveTable(DriveTableSources sources = {});
    CDriveTable(const CDriveTable&) = delete;
    CDriveTable& operator=(const CDriveTable&) = delete;

    // The one table of the process, on the system's mount table.
    static CDriveTable& Global();

    // Forgets every entry.
    void Clear();
    // Refreshes the entries of every mount; false when the mount table cannot be read.
    bool Scan();
    // Refreshes and returns the entry of the mount holding path (which need not exist yet: its
    // nearest existing folder counts); nothing for an unusable mount, an unreadable mount table
    // or sizes that cannot be read.
    std::optional<DriveEntry> QueryDrive(const std::string& path);
    // Fills total and available of entry from the file system at path: 1 done or skipped
    // (optical: zero sizes; unusable: untouched), 0 failed.
    static int UpdateSizes(DriveEntry& entry, const std::string& path);

    std::vector<DriveEntry> Entries() const;

private:
    DriveEntry Refresh(const platform::MountEntry& mount, const std::string& path, bool& sized);
    DriveEntry Store(const DriveEntry& entry);

    const DriveTableSources m_sources;
    mutable std::mutex m_mutex;
    std::vector<DriveEntry> m_entries;  // guarded by m_mutex
};

// `CDriveTable::QueryDrive` on the global table.
std::optional<DriveEntry> GetDriveInfo(const std::string& path);

}  // namespace control

#pragma once
// The viewer's drive table: one `DriveEntry` per mount of the mount table (Linux's drive
// letters), with its kind and sizes, filled once at start-up. Kinds: 0 unusable or network,
// 2 removable, 3 fixed, 5 optical. Fixed and optical mounts are numbered from 0 per kind in
// mount-table order. An optical mount takes its sizes from the optical-disc library, from the
// device whose block numbers the mount shows (never by its place in the numbering), so a disc the
// library cannot reach keeps sizes 0 rather than another drive's. Other mounts take statvfs.
// Used on one thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/mount_table.h"
#include "viewer/core/optical_drive.h"

namespace viewer {

struct DriveEntry {
    uint32_t index = 0;  // the mount's id in the mount table
    uint32_t type = 0;
    uint32_t sequence = 0;
    uint32_t letter = 0;  // always 0: there are no letters
    uint64_t total = 0;
    uint64_t available = 0;
};
static_assert(sizeof(DriveEntry) == 32);

struct DriveTableSources {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";
};

class CDriveTable {
public:
    // Scans the optical devices through system (which must outlive the table).
    explicit CDriveTable(IScsiPassThrough& system, DriveTableSources sources = {});

    // Reads the mount table again and sizes every entry; false when it cannot be read.
    bool Scan();
    // The entry of the mount at mountPoint, sized again; nothing when no scan has seen it.
    std::optional<DriveEntry> Sizes(const std::string& mountPoint);

    const std::vector<DriveEntry>& Entries() const { return m_entries; }
    COpticalDrive& Optical() { return m_optical; }

private:
    void Size(DriveEntry& entry, const platform::MountEntry& mount);

    DriveTableSources m_sources;
    COpticalDrive m_optical;
    std::vector<DriveEntry> m_entries;
    std::vector<platform::MountEntry> m_mounts;  // one for each entry
};

}  // namespace viewer

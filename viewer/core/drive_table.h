#pragma once
// The viewer's drive table, filled once at start-up: media's drive table with network mounts
// unusable (type 0) and optical mounts sized by the optical-disc library, from the device whose
// block numbers the mount shows (never by its place in the numbering), so a disc the library
// cannot reach keeps sizes 0 rather than another drive's. Used on one thread, as the library is.
#include <optional>
#include <string>
#include <vector>

#include "media/drive_table.h"
#include "viewer/core/optical_drive.h"

namespace viewer {

using media::DriveEntry;
using media::DriveTableSources;

class CDriveTable {
public:
    // Scans the optical devices through system (which must outlive the table).
    explicit CDriveTable(IScsiPassThrough& system, DriveTableSources sources = {});

    // Reads the mount table again and sizes every entry; false when it cannot be read.
    bool Scan() { return m_table.Scan(); }
    // The entry of the mount at mountPoint, sized again; nothing when no scan has seen it.
    std::optional<DriveEntry> Sizes(const std::string& mountPoint) {
        return m_table.Sizes(mountPoint);
    }

    std::vector<DriveEntry> Entries() const { return m_table.Entries(); }
    COpticalDrive& Optical() { return m_optical; }

private:
    platform::DiskSpace DiscSpace(const platform::MountEntry& mount);

    COpticalDrive m_optical;
    media::DriveTable m_table;  // after m_optical, which it asks
};

}  // namespace viewer

/*
 * Builds the viewer's drive table on media's table, with network drives off and each optical mount
 * sized from the device matching its major and minor numbers.
 */
#include "viewer/core/drive_table.h"

#include <utility>

namespace viewer {

CDriveTable::CDriveTable(IScsiPassThrough& system, DriveTableSources sources)
    : m_optical(system),
      m_table({.sources = std::move(sources),
               .networkDrives = false,
               .opticalSpace = [this](const platform::MountEntry& mount) {
                   return DiscSpace(mount);
               }}) {}

// A device that is not found (negative index), or a select that answers anything but 1, leaves
// both sizes empty; otherwise the sector counts become bytes.
platform::DiskSpace CDriveTable::DiscSpace(const platform::MountEntry& mount) {
    const int device = m_optical.FindDevice(mount.major, mount.minor);
    if (device < 0 || m_optical.SelectDevice(static_cast<size_t>(device)) != 1) {
        return {};
    }
    return {SectorBytes(m_optical.GetCapacitySectors()), SectorBytes(m_optical.GetFreeSectors())};
}

}  // namespace viewer

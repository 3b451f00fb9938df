#include "viewer/core/drive_table.h"

#include "platform/storage/file_system.h"

namespace viewer {

using platform::DriveKind;

CDriveTable::CDriveTable(IScsiPassThrough& system, DriveTableSources sources)
    : m_sources(std::move(sources)), m_optical(system) {}

bool CDriveTable::Scan() {
    const auto mounts = platform::ReadMountTable(m_sources.mountInfo);
    if (!mounts) {
        return false;
    }
    m_entries.clear();
    m_mounts.clear();
    uint32_t fixed = 0;
    uint32_t optical = 0;
    for (const platform::MountEntry& mount : *mounts) {
        DriveEntry entry;
        entry.index = mount.id;
        const DriveKind kind = platform::ClassifyMount(mount, m_sources.sysRoot);
        entry.type = kind == DriveKind::kNetwork ? 0 : static_cast<uint32_t>(kind);
        if (kind == DriveKind::kFixed) {
            entry.sequence = fixed++;
        } else if (kind == DriveKind::kOptical) {
            entry.sequence = optical++;
        }
        Size(entry, mount);
        m_entries.push_back(entry);
        m_mounts.push_back(mount);
    }
    return true;
}

std::optional<DriveEntry> CDriveTable::Sizes(const std::string& mountPoint) {
    for (size_t i = m_entries.size(); i-- > 0;) {
        if (m_mounts[i].mountPoint == mountPoint) {
            Size(m_entries[i], m_mounts[i]);
            return m_entries[i];
        }
    }
    return std::nullopt;
}

void CDriveTable::Size(DriveEntry& entry, const platform::MountEntry& mount) {
    entry.total = 0;
    entry.available = 0;
    if (entry.type == static_cast<uint32_t>(DriveKind::kOptical)) {
        const int device = m_optical.FindDevice(mount.major, mount.minor);
        if (device >= 0 && m_optical.SelectDevice(static_cast<size_t>(device)) == 1) {
            entry.total = SectorBytes(m_optical.GetCapacitySectors());
            entry.available = SectorBytes(m_optical.GetFreeSectors());
        }
        return;
    }
    if (entry.type == static_cast<uint32_t>(DriveKind::kUnusable)) {
        return;
    }
    if (const auto space = platform::QueryDiskSpace(mount.mountPoint)) {
        entry.total = space->total;
        entry.available = space->available;
    }
}

}  // namespace viewer

#include "control/core/drive_table.h"

#include "platform/storage/file_system.h"

namespace control {

using platform::DriveKind;

CDriveTable::CDriveTable(DriveTableSources sources) : m_sources(std::move(sources)) {}

CDriveTable& CDriveTable::Global() {
    static CDriveTable table;
    return table;
}

void CDriveTable::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

bool CDriveTable::Scan() {
    const auto mounts = platform::ReadMountTable(m_sources.mountInfo);
    if (!mounts) {
        return false;
    }
    std::vector<DriveEntry> entries;
    uint32_t fixedCount = 0;
    uint32_t opticalCount = 0;
    for (const platform::MountEntry& mount : *mounts) {
        bool sized = false;
        DriveEntry entry = Refresh(mount, mount.mountPoint, sized);
        if (entry.type == static_cast<uint32_t>(DriveKind::kFixed)) {
            entry.sequence = fixedCount++;
        } else if (entry.type == static_cast<uint32_t>(DriveKind::kOptical)) {
            entry.sequence = opticalCount++;
        }
        entries.push_back(entry);
    }
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
    return true;
}

std::optional<DriveEntry> CDriveTable::QueryDrive(const std::string& path) {
    const auto resolved = platform::NearestExistingPath(path);
    if (!resolved) {
        return std::nullopt;
    }
    const auto mounts = platform::ReadMountTable(m_sources.mountInfo);
    if (!mounts) {
        return std::nullopt;
    }
    const auto mount = platform::FindMount(*mounts, *resolved);
    if (!mount) {
        return std::nullopt;
    }
    bool sized = false;
    const DriveEntry entry = Store(Refresh(*mount, *resolved, sized));
    if (entry.type == static_cast<uint32_t>(DriveKind::kUnusable) || !sized) {
        return std::nullopt;
    }
    return entry;
}

int CDriveTable::UpdateSizes(DriveEntry& entry, const std::string& path) {
    if (entry.type == static_cast<uint32_t>(DriveKind::kUnusable)) {
        return 1;
    }
    if (entry.type == static_cast<uint32_t>(DriveKind::kOptical)) {
        entry.total = 0;
        entry.available = 0;
        return 1;
    }
    const auto space = platform::QueryDiskSpace(path);
    if (!space) {
        return 0;
    }
    entry.total = space->total;
    entry.available = space->available;
    return 1;
}

std::vector<DriveEntry> CDriveTable::Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

DriveEntry CDriveTable::Refresh(const platform::MountEntry& mount, const std::string& path,
                                bool& sized) {
    DriveEntry entry;
    entry.index = mount.id;
    entry.type = static_cast<uint32_t>(platform::ClassifyMount(mount, m_sources.sysRoot));
    sized = UpdateSizes(entry, path) != 0;
    if (!sized) {
        entry.total = 0;
        entry.available = 0;
    }
    return entry;
}

// A query keeps the sequence number the last scan gave the mount.
DriveEntry CDriveTable::Store(const DriveEntry& entry) {
    std::lock_guard lock(m_mutex);
    for (DriveEntry& stored : m_entries) {
        if (stored.index == entry.index) {
            stored.type = entry.type;
            stored.total = entry.total;
            stored.available = entry.available;
            return stored;
        }
    }
    m_entries.push_back(entry);
    return entry;
}

std::optional<DriveEntry> GetDriveInfo(const std::string& path) {
    return CDriveTable::Global().QueryDrive(path);
}

}  // namespace control

/*
 * Keeps a list of mounted drives, each with its kind, sizes and a per-kind sequence number,
 * refreshed from the platform's mount table. Scan rebuilds the whole list, while QueryDrive, Sizes
 * and Store refresh or add one entry, matched by mount id. Mount-table reads and disk-space
 * queries run outside the mutex, which guards only the slot list, so each change to the slots
 * happens in one locked step.
 */
#include "media/drive_table.h"

#include <utility>

namespace media {

using platform::DriveKind;

DriveTable::DriveTable(DriveTableOptions options) : m_options(std::move(options)) {}

void DriveTable::Clear() {
    std::lock_guard lock(m_mutex);
    m_slots.clear();
}

bool DriveTable::Scan() {
    const auto mounts = platform::ReadMountTable(m_options.sources.mountInfo);
    // When the read fails, the previous slots stay untouched.
    if (!mounts) {
        return false;
    }
    std::vector<Slot> slots;
    uint32_t fixedCount = 0;
    uint32_t opticalCount = 0;
    for (const platform::MountEntry& mount : *mounts) {
        bool sized = false;
        DriveEntry entry = Refresh(mount, mount.mountPoint, sized);
        // Fixed and optical drives are numbered separately from 0 in mount-table order; other
        // kinds keep the entry's default sequence.
        if (entry.type == static_cast<uint32_t>(DriveKind::kFixed)) {
            entry.sequence = fixedCount++;
        } else if (entry.type == static_cast<uint32_t>(DriveKind::kOptical)) {
            entry.sequence = opticalCount++;
        }
        slots.push_back({entry, mount});
    }
    // The new list replaces the old one in a single step under the lock, so readers never see it
    // half built.
    std::lock_guard lock(m_mutex);
    m_slots = std::move(slots);
    return true;
}

std::optional<DriveEntry> DriveTable::QueryDrive(const std::string& path) {
    // A path that does not exist yet resolves to its nearest existing ancestor, and the drive is
    // looked up from that ancestor's mount.
    const auto resolved = platform::NearestExistingPath(path);
    if (!resolved) {
        return std::nullopt;
    }
    const auto mounts = platform::ReadMountTable(m_options.sources.mountInfo);
    if (!mounts) {
        return std::nullopt;
    }
    const auto mount = platform::FindMount(*mounts, *resolved);
    if (!mount) {
        return std::nullopt;
    }
    bool sized = false;
    const DriveEntry entry = Store(Refresh(*mount, *resolved, sized), *mount);
    // The refreshed entry is stored even when it is then withheld as unusable or unsized.
    if (entry.type == static_cast<uint32_t>(DriveKind::kUnusable) || !sized) {
        return std::nullopt;
    }
    return entry;
}

std::optional<DriveEntry> DriveTable::Sizes(const std::string& mountPoint) {
    std::optional<Slot> found;
    {
        std::lock_guard lock(m_mutex);
        // Of mounts stacked on one point, the last is the visible one.
        for (size_t i = m_slots.size(); i-- > 0;) {
            if (m_slots[i].mount.mountPoint == mountPoint) {
                found = m_slots[i];
                break;
            }
        }
    }
    if (!found) {
        return std::nullopt;
    }
    // Sizes are read on the copy outside the lock, then written back by Store.
    Size(found->entry, found->mount, found->mount.mountPoint);
    return Store(found->entry, found->mount);
}

int DriveTable::UpdateSizes(DriveEntry& entry, const std::string& path) {
    if (entry.type == static_cast<uint32_t>(DriveKind::kUnusable)) {
        // A return of 1 means done: an unusable entry keeps its sizes unchanged and an optical one
        // is set to zero. The result is 0 only when the disk-space query fails.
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

std::vector<DriveEntry> DriveTable::Entries() const {
    // Copied under the lock so callers get a consistent snapshot.
    std::lock_guard lock(m_mutex);
    std::vector<DriveEntry> entries;
    entries.reserve(m_slots.size());
    for (const Slot& slot : m_slots) {
        entries.push_back(slot.entry);
    }
    return entries;
}

DriveEntry DriveTable::Refresh(const platform::MountEntry& mount, const std::string& path,
                               bool& sized) const {
    DriveEntry entry;
    entry.index = mount.id;
    const DriveKind kind = platform::ClassifyMount(mount, m_options.sources.sysRoot);
    // Network mounts count as unusable unless the options enable network drives.
    entry.type = kind == DriveKind::kNetwork && !m_options.networkDrives
                     ? static_cast<uint32_t>(DriveKind::kUnusable)
                     : static_cast<uint32_t>(kind);
    sized = Size(entry, mount, path);
    return entry;
}

// Sizes that cannot be read are zero.
bool DriveTable::Size(DriveEntry& entry, const platform::MountEntry& mount,
                      const std::string& path) const {
    // When an optical callback is configured it takes precedence, and the entry always counts as
    // sized.
    if (entry.type == static_cast<uint32_t>(DriveKind::kOptical) && m_options.opticalSpace) {
        const platform::DiskSpace space = m_options.opticalSpace(mount);
        entry.total = space.total;
        entry.available = space.available;
        return true;
    }
    if (UpdateSizes(entry, path) != 0) {
        return true;
    }
    entry.total = 0;
    entry.available = 0;
    return false;
}

// A query keeps the sequence number the last scan gave the mount.
DriveEntry DriveTable::Store(const DriveEntry& entry, const platform::MountEntry& mount) {
    std::lock_guard lock(m_mutex);
    for (Slot& stored : m_slots) {
        // Matching is by mount id, and only the type, sizes and mount change; an unmatched entry
        // is appended as given, with whatever sequence it carries.
        if (stored.entry.index == entry.index) {
            stored.entry.type = entry.type;
            stored.entry.total = entry.total;
            stored.entry.available = entry.available;
            stored.mount = mount;
            return stored.entry;
        }
    }
    m_slots.push_back({entry, mount});
    return entry;
}

}  // namespace media

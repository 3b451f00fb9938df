/*
 * Serves drive kind and size lookups from one process-wide table, built on media's table with
 * network drives counted and no optical space given.
 */
#include "control/core/drive_table.h"

#include <utility>

namespace control {

CDriveTable::CDriveTable(DriveTableSources sources)
    : media::DriveTable(
          {.sources = std::move(sources), .networkDrives = true, .opticalSpace = {}}) {}

CDriveTable& CDriveTable::Global() {
    // Built on its first use from default sources.
    static CDriveTable table;
    return table;
}

std::optional<DriveEntry> GetDriveInfo(const std::string& path) {
    return CDriveTable::Global().QueryDrive(path);
}

}  // namespace control

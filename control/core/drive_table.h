#pragma once
// `CDriveTable`: the kind and size of the drive a folder lies on, for the record-folder choice
// and the recorder's free-space checks: media's drive table with network mounts counted and
// optical discs left unsized.
#include <optional>
#include <string>

#include "media/drive_table.h"

namespace control {

using media::DriveEntry;
using media::DriveTableSources;

class CDriveTable : public media::DriveTable {
public:
    explicit CDriveTable(DriveTableSources sources = {});

    // The one table of the process, on the system's mount table.
    static CDriveTable& Global();
};

// `CDriveTable::QueryDrive` on the global table.
std::optional<DriveEntry> GetDriveInfo(const std::string& path);

}  // namespace control

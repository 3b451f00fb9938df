#pragma once
// The file-system calls the drive table and the folder maker stand on: free space of a path,
// whether a path is a folder and its trailing slashes, one folder level made, the nearest existing
// folder of a path, and errno texts.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct DiskSpace {
    uint64_t total = 0;      // f_blocks * f_frsize
    uint64_t available = 0;  // f_bavail * f_frsize: what an unprivileged caller may use
};

// Of the file system holding path; nothing when statvfs fails.
std::optional<DiskSpace> QueryDiskSpace(const std::string& path);

// Whether path names a folder, following symbolic links.
bool IsFolder(const std::string& path);

// path without the '/' it ends with; the root keeps its own.
std::string WithoutTrailingSlashes(std::string path);

// Makes one folder (mode 0777 less the umask). 0 when path is a folder afterwards, made now or
// before (also when another thread made it meanwhile); otherwise the errno, ENOTDIR when
// something other than a folder is in the way.
int MakeFolder(const std::string& path);

// The canonical (symlink-free, absolute) path of path itself or, when it does not exist yet, of
// its nearest existing parent; nothing when even that cannot be resolved.
std::optional<std::string> NearestExistingPath(const std::string& path);

// strerror's text, safe from any thread.
std::string ErrnoText(int code);

}  // namespace platform

#include "platform/storage/file_system.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// glibc offers two strerror_r; either way the text ends up in the result.
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* PickText(const char* result, const char*) {
    return result;
}

}  // namespace

std::optional<DiskSpace> QueryDiskSpace(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return DiskSpace{uint64_t{info.f_blocks} * info.f_frsize,
                     uint64_t{info.f_bavail} * info.f_frsize};
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

int MakeFolder(const std::string& path) {
    if (IsFolder(path)) {
        return 0;
    }
    if (::mkdir(path.c_str(), 0777) == 0) {
        return 0;
    }
    const int error = errno;
    if (error == EEXIST) {
        return IsFolder(path) ? 0 : ENOTDIR;
    }
    return error;
}

std::optional<std::string> NearestExistingPath(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::string candidate = path;
    for (;;) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(candidate.c_str(), nullptr),
                                                             &std::free);
        if (resolved) {
            return std::string(resolved.get());
        }
        if ((errno != ENOENT && errno != ENOTDIR) || candidate == ".") {
            return std::nullopt;
        }
        while (candidate.size() > 1 && candidate.back() == '/') {
            candidate.pop_back();
        }
        const size_t slash = candidate.rfind('/');
        if (slash == std::string::npos) {
            candidate = ".";
        } else if (slash == 0) {
            if (candidate == "/") {
                return std::nullopt;
            }
            candidate = "/";
        } else {
            candidate.resize(slash);
        }
    }
}

std::string ErrnoText(int code) {
    char buffer[256] = {};
    return PickText(::strerror_r(code, buffer, sizeof buffer), buffer);
}

}  // namespace platform

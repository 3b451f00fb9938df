#pragma once
// The mount table (/proc/self/mountinfo) and what kind of drive a mount is: Linux's answer to
// drive letters and drive types.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line of mountinfo; paths with their octal escapes ("\040") decoded.
struct MountEntry {
    uint32_t id = 0;
    uint32_t parentId = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;
    std::string mountPoint;
    std::string fsType;
    std::string source;
    bool operator==(const MountEntry&) const = default;
};

// The kinds a drive table knows, with its numbers.
enum class DriveKind : uint32_t {
    kUnusable = 0,
    kRemovable = 2,
    kFixed = 3,
    kNetwork = 4,
    kOptical = 5,
};

// Lines without every mountinfo field are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The mount holding an absolute, normalised path: the longest mount point that is the path or
// a parent folder of it; of mounts stacked on one point the last (the visible one).
std::optional<MountEntry> FindMount(std::span<const MountEntry> mounts, std::string_view path);

// The parsed table at path; nothing when it cannot be read.
std::optional<std::vector<MountEntry>> ReadMountTable(
    const std::string& path = "/proc/self/mountinfo");

// Network file systems are kNetwork when their mount point passes a read-write access test
// (else kUnusable); iso9660 and udf are kOptical; a block device whose sysfs "removable" (of
// the device, or of the disk a partition belongs to) reads 1 is kRemovable; the rest kFixed.
DriveKind ClassifyMount(const MountEntry& mount, const std::string& sysRoot = "/sys");

}  // namespace platform

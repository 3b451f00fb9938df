#include "platform/storage/mount_table.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

// Only a complete "\ooo" with three octal digits is an escape; anything else stays as it is.
std::string DecodeOctalEscapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            int value = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; ++k) {
                const char digit = field[i + k];
                octal = octal && digit >= '0' && digit <= '7';
                value = value * 8 + (digit - '0');
            }
            if (octal && value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool ParseNumber(std::string_view text, uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

std::optional<MountEntry> ParseLine(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t space = line.find(' ', start);
        const size_t end = space == std::string_view::npos ? line.size() : space;
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") {
        ++separator;
    }
    if (separator + 3 > fields.size()) {
        return std::nullopt;
    }
    MountEntry entry;
    const std::string_view device = fields[2];
    const size_t colon = device.find(':');
    if (colon == std::string_view::npos || !ParseNumber(fields[0], entry.id) ||
        !ParseNumber(fields[1], entry.parentId) ||
        !ParseNumber(device.substr(0, colon), entry.major) ||
        !ParseNumber(device.substr(colon + 1), entry.minor) || fields[4].empty() ||
        fields[4].front() != '/' || fields[separator + 1].empty()) {
        return std::nullopt;
    }
    entry.root = DecodeOctalEscapes(fields[3]);
    entry.mountPoint = DecodeOctalEscapes(fields[4]);
    entry.fsType = std::string(fields[separator + 1]);
    entry.source = DecodeOctalEscapes(fields[separator + 2]);
    return entry;
}

bool UnderMountPoint(std::string_view path, std::string_view mountPoint) {
    if (mountPoint == "/") {
        return !path.empty() && path.front() == '/';
    }
    return path.starts_with(mountPoint) &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

bool IsNetworkFileSystem(std::string_view type) {
    constexpr std::array<std::string_view, 13> kTypes = {
        "nfs",  "nfs4",  "cifs",  "smb3",       "smbfs",          "9p",       "afs",
        "ceph", "ncpfs", "sshfs", "fuse.sshfs", "fuse.glusterfs", "glusterfs"};
    for (std::string_view known : kTypes) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

std::optional<char> ReadFirstByte(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char c = 0;
    if (in.get(c)) {
        return c;
    }
    return std::nullopt;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        if (auto entry = ParseLine(line)) {
            mounts.push_back(std::move(*entry));
        }
        if (newline == std::string_view::npos) {
            break;
        }
        text.remove_prefix(newline + 1);
    }
    return mounts;
}

std::optional<MountEntry> FindMount(std::span<const MountEntry> mounts, std::string_view path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        if (UnderMountPoint(path, mount.mountPoint) &&
            (best == nullptr || mount.mountPoint.size() >= best->mountPoint.size())) {
            best = &mount;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

std::optional<std::vector<MountEntry>> ReadMountTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) {
        return std::nullopt;
    }
    return ParseMountInfo(text);
}

DriveKind ClassifyMount(const MountEntry& mount, const std::string& sysRoot) {
    if (IsNetworkFileSystem(mount.fsType)) {
        return ::access(mount.mountPoint.c_str(), R_OK | W_OK) == 0 ? DriveKind::kNetwork
                                                                    : DriveKind::kUnusable;
    }
    if (mount.fsType == "iso9660" || mount.fsType == "udf") {
        return DriveKind::kOptical;
    }
    if (mount.major != 0) {
        // A partition has no "removable" of its own; its disk is the parent folder in sysfs.
        const std::string device = sysRoot + "/dev/block/" + std::to_string(mount.major) + ":" +
                                   std::to_string(mount.minor);
        auto removable = ReadFirstByte(device + "/removable");
        if (!removable) {
            removable = ReadFirstByte(device + "/../removable");
        }
        if (removable == '1') {
            return DriveKind::kRemovable;
        }
    }
    return DriveKind::kFixed;
}

}  // namespace platform

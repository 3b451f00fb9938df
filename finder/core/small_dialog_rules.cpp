/*
 * Checks what the user types into the small dialogs, returning the text to show when it is refused
 * or nothing when it is accepted. The update-file checks look at files on disk. CheckUpdateFiles
 * runs CheckFile over its three paths in order and stops at the first one that fails.
 */
#include "finder/core/small_dialog_rules.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "finder/core/firmware_body.h"

namespace finder {

// The length limits are tested before the characters, so overlong input gets a length message.
// Bytes below 0x20 and 0x7F are refused.
std::optional<std::string> CredentialsRefusal(std::string_view userId, std::string_view password) {
    if (userId.size() > kMaxUserIdLength)
        return "The ID is limited to " + std::to_string(kMaxUserIdLength) + " characters.";
    if (userId.size() + password.size() > kMaxCredentialsLength)
        return "The ID and password together are limited to " +
               std::to_string(kMaxCredentialsLength) + " characters.";
    for (std::string_view text : {userId, password})
        for (unsigned char c : text)
            if (c < 0x20 || c == 0x7F)
                return std::string("The ID and password cannot hold control characters.");
    return std::nullopt;
}

std::optional<std::string> IncompleteAddressRefusal(std::string_view field, int filledCount) {
    if (filledCount >= 4)
        return std::nullopt;
    return std::string(field) + ": the address is incomplete.";
}

// A last address that is not entirely a number, or lies outside 1 to 254, counts as startLastByte
// and passes. With a start of 10, "5" is refused, while "abc" and "300" pass.
std::optional<std::string> AddressRangeRefusal(int startLastByte, std::string_view lastAddress) {
    int e = 0;
    auto [end, ec] =
        std::from_chars(lastAddress.data(), lastAddress.data() + lastAddress.size(), e);
    if (ec != std::errc() || end != lastAddress.data() + lastAddress.size())
        e = 0;
    const int c = e >= 1 && e <= 254 ? e : startLastByte;
    if (c != 0 && c < startLastByte)
        return "Invalid Last Address. \n\n(Greater than or equal to '" +
               std::to_string(startLastByte) + "'.";
    return std::nullopt;
}

// Returns 0 for an empty path or a regular file that is not empty. It returns -1 with unreadable
// set when the path is not a regular file or cannot be opened. It returns -1 with unreadable clear
// when the size comes out as zero or negative.
int CheckFile(const std::string& path, bool* unreadable) {
    if (unreadable != nullptr)
        *unreadable = false;
    if (path.empty())
        return 0;
    std::error_code error;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!std::filesystem::is_regular_file(path, error) || !file) {
        if (unreadable != nullptr)
            *unreadable = true;
        return -1;
    }
    const auto size = file.tellg();
    return size > 0 ? 0 : -1;
}

int UpdateFileKind(std::string_view path, int fallback) {
    std::optional<FirmwareKind> kind = FirmwareKindOfPath(path);
    return kind ? static_cast<int>(*kind) : fallback;
}

std::string EmptyFileText(std::string_view path) {
    return "The file is empty. \n\n(" + std::string(path) + ")";
}

// An empty first path returns without acceptance and without a message. Later empty paths pass
// CheckFile. The path that fails is cleared together with every path after it, while the paths
// before it are kept.
UpdateFilesCheck CheckUpdateFiles(std::array<std::string, 3> paths) {
    UpdateFilesCheck check;
    check.paths = std::move(paths);
    if (check.paths[0].empty())
        return check;
    for (size_t i = 0; i < 3; ++i) {
        bool unreadable = false;
        if (CheckFile(check.paths[i], &unreadable) != 0) {
            check.invalidBoxes = unreadable ? 1 : 0;
            // Cleared without a word, the path would seem to have been lost.
            if (!unreadable)
                check.emptyFileBox = EmptyFileText(check.paths[i]);
            for (size_t j = i; j < 3; ++j)
                check.paths[j].clear();
            return check;
        }
    }
    check.accepted = true;
    return check;
}

}  // namespace finder

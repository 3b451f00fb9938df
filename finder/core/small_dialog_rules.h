#pragma once
// The update dialog's three small dialogs without a window: the credentials' limits, the address
// range's check and the update files' checks.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace finder {

// The user id fills the 20-byte field of the broadcast requests; id and password together go
// into request lines of at most 38 characters.
inline constexpr size_t kMaxUserIdLength = 20;
inline constexpr size_t kMaxCredentialsLength = 38;

// Why the credentials cannot be taken; nothing when they can.
std::optional<std::string> CredentialsRefusal(std::string_view userId, std::string_view password);

// The box text for an address field with a blank box, naming the field by its label; nothing
// when all four boxes hold a number.
std::optional<std::string> IncompleteAddressRefusal(std::string_view field, int filledCount);

// The Add dialog's OK: the box text when the last address is below the start's last number.
std::optional<std::string> AddressRangeRefusal(int startLastByte, std::string_view lastAddress);

// 0 when the path is empty or names a readable file that is not empty, -1 otherwise;
// unreadable tells the two failures apart (only an unreadable file gets a box).
int CheckFile(const std::string& path, bool* unreadable = nullptr);

// The kind of a chosen first file: 1 "zif", 2 "zf2", 3 "dat" in any case; fallback otherwise.
int UpdateFileKind(std::string_view path, int fallback);

inline constexpr char kInvalidFilePath[] = "Invalid File Path";
// The box for a chosen firmware file that holds nothing.
std::string EmptyFileText(std::string_view path);
inline constexpr char kTopOfOrder[] = "Enter from the top of the order.";

// The update-file dialog's OK over the three paths: the paths that remain after the checks
// (a failed one empties itself and those after it), how many boxes were due, and whether the
// dialog may end.
struct UpdateFilesCheck {
    std::array<std::string, 3> paths;
    int invalidBoxes = 0;
    std::optional<std::string> emptyFileBox;  // a path emptied for a file that holds nothing
    bool accepted = false;
};
UpdateFilesCheck CheckUpdateFiles(std::array<std::string, 3> paths);

}  // namespace finder

#pragma once
// The multipart body a camera's firmware page takes, and the file kinds its boards accept.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/result.h"

namespace finder {

// The kind of file a board takes: 0 any, 1 "zif", 2 "zf2", 3 "dat".
enum class FirmwareKind { kAny = 0, kZif = 1, kZf2 = 2, kDat = 3 };

// The body's Content-Length travels as a signed 32-bit number, and the whole body is held in
// memory; no firmware comes near this.
inline constexpr size_t kMaxFirmwareBytes = 256u * 1024 * 1024;

inline constexpr std::string_view kFirmwareBoundary = "---------------------------7d13a23b368";

// The kind named by a path's extension, compared without case; nothing for other extensions.
std::optional<FirmwareKind> FirmwareKindOfPath(std::string_view path);

// The last path component.
std::string FirmwareFileName(std::string_view path);

enum class BodyError { kEmptyFile, kTooLarge, kBadName };

// Opening part, the file, then the closing part the kind calls for. Kinds 1 and 2 put the closing
// delimiter straight after the file bytes, as those boards expect; kinds 0 and 3 put CR LF first
// (kind 0 too: without a closing delimiter the multipart would never end).
discovery::Result<std::string, BodyError> BuildFirmwareBody(FirmwareKind kind,
                                                            std::string_view fileName,
                                                            std::string_view fileBytes);

// Reads a whole file; nothing when it cannot be opened, is short-read, or is over the cap.
std::optional<std::string> ReadFirmwareFile(const std::string& path);

}  // namespace finder

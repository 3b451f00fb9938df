#pragma once
// The rules a name must follow to be the name of one file in a folder, whether the user typed it
// (a session's name) or it was read from a file (a recording's stored name): the store's own
// checks and the recovery of recordings share them, so neither makes a file the other would
// refuse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why name cannot name a file, phrased with what ("the session name is empty"), or nothing when
// it can. Refused: empty, "." and "..", over maxBytes, '/', any character of refused, control
// characters (below 0x20 and 0x7F).
std::optional<std::string> FileNameProblem(std::string_view name, size_t maxBytes,
                                           std::string_view what, std::string_view refused = "");

// name made to pass FileNameProblem: each '/', character of refused and control character
// becomes '_', and it is cut to maxBytes without splitting a UTF-8 character. Empty when what
// is left still cannot name a file (nothing, "." or "..").
std::string CleanFileName(std::string_view name, size_t maxBytes, std::string_view refused = "");

}  // namespace platform

/*
 * Helpers that read camera settings: split the stream path list, screen text for line breaks, and
 * pick a trace label.
 */
#include "control/core/camera_settings.h"

namespace control {

// Walks the list one ", " separator at a time: for "a, b", index 1 gives "b" and index 2 gives
// none, and an element longer than kStreamPathChars is cut to that length.
std::optional<std::string> StreamPathAt(std::string_view list, size_t index) {
    constexpr std::string_view kSeparator = ", ";
    for (size_t i = 0;; ++i) {
        const size_t end = list.find(kSeparator);
        const std::string_view element = list.substr(0, end);
        if (i == index) {
            if (element.empty()) {
                return std::nullopt;
            }
            return std::string(element.substr(0, kStreamPathChars));
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        list.remove_prefix(end + kSeparator.size());
    }
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string ChannelLabel(const CAMERA_SETTINGS& settings) {
    // Stream names are the label only when namingFlag is 0 and they are not empty; otherwise the
    // display name is used, or the name when that is empty.
    if (settings.namingFlag == 0 && !settings.streamNames.empty()) {
        return settings.streamNames;
    }
    return settings.displayName.empty() ? settings.name : settings.displayName;
}

}  // namespace control

/*
 * Builds the texts a camera row shows: a copy of a camera-sent text with its control bytes
 * replaced, and the row number padded to two columns.
 */
#include "discovery/camera_texts.h"

#include <cstdio>

namespace discovery {

std::string CameraListText(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
            c = '?';
        }
    }
    return shown;
}

std::string CameraRowNumber(int number) {
    char text[16];
    // A number of 7 becomes " 7"; 100 still prints in full.
    std::snprintf(text, sizeof text, "%2d", number);
    return text;
}

}  // namespace discovery

/*
 * Resets a camera connection block to its defaults, and copies text into its 64-byte fields only
 * when the whole text fits.
 */
#include "viewer/core/channel_info.h"

#include <cstring>

namespace viewer {

void _CHANNEL_INFO::Init() {
    title[0] = secondName[0] = host[0] = stream[0] = user[0] = password[0] = '\0';
    port = 0;
    httpPort = 80;
    channelCount = 0;
    reserved = 0;
    channelIndex = 64;
    std::memset(areas, 0, sizeof areas);
    for (auto& table : slots) {
        for (int i = 0; i < 64; ++i) {
            table[i] = i;
        }
    }
}

bool SetField(char (&field)[64], const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // At most 63 characters fit, which leaves the last byte for the terminator; a null text is
    // stored as empty.
    if (length >= sizeof field) {
        field[0] = '\0';
        return false;
    }
    if (length > 0) {
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
    return true;
}

}  // namespace viewer

/*
 * Finds where the codec configuration ends in front of a key frame by scanning for start codes
 * inside a fixed window, and detects the Xvid user-data marker.
 */
#include "media/codec_probes.h"

#include <algorithm>
#include <cstring>

namespace media {
namespace {

// The byte windows each scan is capped to, in addition to the given length.
constexpr size_t kXvidWindow = 128;
constexpr size_t kH264Window = 256;
constexpr size_t kMpeg4Window = 64;

// "XviD%04d%c" made with 37 and a zero character.
constexpr uint8_t kXvidUserData[] = {0x00, 0x00, 0x01, 0xB2, 'X', 'v', 'i',
                                     'D',  '0',  '0',  '3',  '7', '\0'};

}  // namespace

size_t H264ConfigLength(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        return 0;
    }
    const size_t size = std::min(length, kH264Window);
    bool afterSps = false;
    // A start code counts only with its NAL header byte inside the window too.
    for (size_t i = 0; i + 5 <= size; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || bytes[i + 3] != 1) {
            continue;
        }
        // The low five bits are the NAL unit type: 7 is a sequence parameter set and 8 a picture
        // parameter set.
        const int type = bytes[i + 4] & 0x1F;
        // With an SPS at 0, a PPS at 12 and a slice at 20, the result is 20; a start code before
        // any SPS is passed over.
        if (afterSps && type != 8) {
            return i;
        }
        afterSps = afterSps || type == 7;
    }
    return 0;
}

size_t Mpeg4ConfigLength(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        return 0;
    }
    const size_t size = std::min(length, kMpeg4Window);
    bool afterSequence = false;
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) {
            continue;
        }
        const uint8_t code = bytes[i + 3];
        // A sequence header 00 00 01 B0 at 0 followed by a VOP start code B6 at 30 gives 30.
        if (afterSequence && (code == 0xB0 || code == 0xB6)) {
            return i;
        }
        afterSequence = afterSequence || code == 0xB0;
    }
    return 0;
}

size_t Mpeg4RecordedConfigLength(const uint8_t* bytes, size_t length) {
    // The group-of-VOP header is searched for only inside the configuration, so a zero-length
    // configuration yields zero.
    const size_t n = std::min(Mpeg4ConfigLength(bytes, length), length);
    for (size_t i = 0; i + 4 <= n; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) {
            return i;
        }
    }
    return n;
}

bool HasXvidUserData(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        return false;
    }
    const size_t size = std::min(length, kXvidWindow);
    // The whole 13-byte pattern must lie inside the window.
    for (size_t i = 0; i + sizeof(kXvidUserData) <= size; ++i) {
        if (std::memcmp(bytes + i, kXvidUserData, sizeof(kXvidUserData)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace media

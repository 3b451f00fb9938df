#include "control/core/codec_header.h"

#include <algorithm>
#include <cstring>

#include "streaming/media/fourcc.h"

namespace control {
namespace {

constexpr size_t kXvidWindow = 128;
constexpr size_t kH264Window = 256;
constexpr size_t kMpeg4Window = 64;

// "XviD%04d%c" made with 37 and a zero character.
constexpr uint8_t kXvidUserData[] = {0x00, 0x00, 0x01, 0xB2, 'X', 'v', 'i',
                                     'D',  '0',  '0',  '3',  '7', '\0'};

bool HasXvidUserData(const uint8_t* header, size_t size) {
    for (size_t i = 0; i + sizeof(kXvidUserData) <= size; ++i) {
        if (std::memcmp(header + i, kXvidUserData, sizeof(kXvidUserData)) == 0) {
            return true;
        }
    }
    return false;
}

size_t H264HeaderLength(const uint8_t* bytes, size_t size) {
    bool afterSps = false;
    // A start code counts only with its NAL header byte inside the window too.
    for (size_t i = 0; i + 5 <= size; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || bytes[i + 3] != 1) {
            continue;
        }
        const int type = bytes[i + 4] & 0x1F;
        if (afterSps && type != 8) {
            return i;
        }
        afterSps = afterSps || type == 7;
    }
    return 0;
}

size_t Mpeg4HeaderLength(const uint8_t* bytes, size_t size) {
    bool afterSequence = false;
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) {
            continue;
        }
        const uint8_t code = bytes[i + 3];
        if (afterSequence && (code == 0xB0 || code == 0xB6)) {
            return i;
        }
        afterSequence = afterSequence || code == 0xB0;
    }
    return 0;
}

}  // namespace

uint32_t SupportedCodecFourCC(uint32_t fourcc, const uint8_t* header, size_t headerLength) {
    using namespace streaming;
    switch (fourcc) {
        case kFourCCG711:
        case kFourCCG726:
        case kFourCCPcm:
        case kFourCCM4s2:
        case kFourCCMpg4:
        case kFourCCH264:
        case kFourCCMjpg:
            return fourcc;
        case kFourCCXvid:
        case kFourCCXid:
            if (header == nullptr || HasXvidUserData(header, std::min(headerLength, kXvidWindow))) {
                return kFourCCXvid;
            }
            return 0;
        default:
            return 0;
    }
}

size_t CodecHeaderLength(uint32_t fourcc, const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        return 0;
    }
    switch (fourcc) {
        case streaming::kFourCCH264:
            return H264HeaderLength(bytes, std::min(length, kH264Window));
        case streaming::kFourCCM4s2:
        case streaming::kFourCCMpg4:
            return Mpeg4HeaderLength(bytes, std::min(length, kMpeg4Window));
        default:
            return 0;
    }
}

int CodecBitCount(uint32_t fourcc) {
    switch (fourcc) {
        case streaming::kFourCCM4s2:
        case streaming::kFourCCH264:
        case streaming::kFourCCMpg4:
        case streaming::kFourCCMjpg:
            return 24;
        case streaming::kFourCCXvid:
            return 12;
        default:
            return 0;
    }
}

}  // namespace control

#pragma once
// Where the older library learns a picture's size when the description names none: the H.264
// sequence parameter set, the MPEG-4 Visual configuration, or the JPEG header of a frame. All
// three read camera bytes: every read is bounded by the data given.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace streaming {

struct PictureSize {
    uint16_t width = 0;
    uint16_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// An H.264 seq_parameter_set_rbsp from profile_idc on (the byte after the NAL unit header),
// emulation-prevention bytes still in. The cropped size, or none when the set ends before
// the fields that give it or gives no size a 16-bit header can carry.
std::optional<PictureSize> ParseH264Sps(std::span<const uint8_t> sps);

// What an MPEG-4 Visual configuration says: the last VOL's size and timing (any object type), the
// last GOV's time and the last VOP's coding type.
struct Mpeg4HeaderInfo {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t timeIncrementResolution = 0;
    uint32_t timeIncrementBits = 0;
    uint32_t fixedTimeIncrement = 0;
    bool interlaced = false;
    uint32_t govHours = 0;
    uint32_t govMinutes = 0;
    uint32_t govSeconds = 0;
    int vopCodingType = -1;
    uint32_t vopTimeIncrement = 0;
};
Mpeg4HeaderInfo ParseMpeg4Header(std::span<const uint8_t> bytes);

// The size in a JPEG picture's start-of-frame segment; none without one.
std::optional<PictureSize> JpegPictureSize(std::span<const uint8_t> jpeg);

// Hexadecimal text to bytes, two digits a byte; none for an odd count or a non-digit.
std::optional<std::vector<uint8_t>> DecodeHexText(std::string_view text);

}  // namespace streaming

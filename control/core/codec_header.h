#pragma once
// What the codec tags of a stream mean to the control: which tags get a codec at all, how long
// the codec configuration in front of a key frame is, and the recorder's bit count. Every scan
// reads only bytes inside both its window and the length given.
#include <cstddef>
#include <cstdint>

namespace control {

// The tag itself for "g711", "g726", "PCM_", "M4S2", "MPG4", "H264" and "MJPG". "XVID" and
// "X_ID" give "XVID" when header is null, otherwise only when the user data 00 00 01 B2
// "XviD0037\0" lies within its first 128 bytes. 0 for every other tag.
uint32_t SupportedCodecFourCC(uint32_t fourcc, const uint8_t* header, size_t headerLength);

// "H264": the offset of the first 00 00 00 01 after a sequence parameter set that does not begin
// a picture parameter set, within the first 256 bytes. "M4S2"/"MPG4": the offset of the first
// 00 00 01 B0 or B6 after a 00 00 01 B0, within the first 64 bytes. 0 otherwise.
size_t CodecHeaderLength(uint32_t fourcc, const uint8_t* bytes, size_t length);

// Bits per pixel for the recorder's bitmap header: 24 for the decoded codecs, 12 for "XVID".
int CodecBitCount(uint32_t fourcc);

}  // namespace control

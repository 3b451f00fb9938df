#pragma once
// What a codec's frames say about themselves without a decoder: how long the codec
// configuration in front of a key frame is, and whether an MPEG-4 stream is one that XviD made.
// Every scan reads only bytes inside both its window and the length given.
#include <cstddef>
#include <cstdint>

namespace media {

// The offset of the first 00 00 00 01 after a sequence parameter set that does not begin a
// picture parameter set, within the first 256 bytes; 0 when none.
size_t H264ConfigLength(const uint8_t* bytes, size_t length);

// The offset of the first 00 00 01 B0 or B6 after a 00 00 01 B0, within the first 64 bytes; 0
// when none.
size_t Mpeg4ConfigLength(const uint8_t* bytes, size_t length);

// The recorder's codec header: the configuration up to a group-of-VOP header, which carries a
// time code and so differs in every group while the configuration stays the same.
size_t Mpeg4RecordedConfigLength(const uint8_t* bytes, size_t length);

// The user data 00 00 01 B2 "XviD0037\0" within the first 128 bytes.
bool HasXvidUserData(const uint8_t* bytes, size_t length);

}  // namespace media

#pragma once
// The snapshot's two file writers and its file name. Both writers take the grabbed 24-bit DIB as
// the renderer fills it (a 40-byte BITMAPINFOHEADER, then bottom-up rows padded to four bytes)
// and check its header against the bytes actually held before reading a single row.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/time/time_zone.h"

namespace media {

// Bytes between the start of a snapshot BMP file and its first pixel row: the 14-byte file
// header, the 40-byte info header and four zero bytes.
inline constexpr uint32_t kSnapshotBmpHeaderBytes = 58;
inline constexpr int kSnapshotJpegQuality = 90;

// "yyyymmddhhmmss.jpg" or ".bmp" of a local time.
std::string SnapshotFileName(const platform::SYSTEMTIME& local, bool jpeg);

// Creates or truncates path. False, with no file left behind, for a DIB whose header does not
// describe an uncompressed 24-bit picture held within bytes, or when any write fails.
bool WriteBmpFile(const uint8_t* dib, size_t bytes, const std::string& path);
// The same picture as a baseline JPEG (4:2:0) at kSnapshotJpegQuality, or at quality (1 to 100).
bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path);
bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path, int quality);

}  // namespace media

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

// The n-th name a snapshot may take for path: path itself for 1, else " (n)" in front of its
// extension ("a.jpg", "a (2).jpg", ...).
std::string SnapshotNameForm(const std::string& path, int n);

// Where a snapshot went: error 0 with the path taken, else the errno (EINVAL: a picture these
// writers do not take).
struct SnapshotResult {
    int error = 0;
    std::string path;
};

// Writes the picture (JPEG at quality, or BMP) at path or, when a file has that name, at the
// first free " (n)" form of it: a snapshot never replaces another file, even one made at the
// same moment. Nothing is left behind on a failure.
SnapshotResult SaveSnapshot(const uint8_t* dib, size_t bytes, const std::string& path, bool jpeg,
                            int quality = kSnapshotJpegQuality);

// Creates path, never over an existing file. False, with no file left behind, for a DIB whose
// header does not describe an uncompressed 24-bit picture held within bytes, when path exists,
// or when any write fails.
bool WriteBmpFile(const uint8_t* dib, size_t bytes, const std::string& path);
// The same picture as a baseline JPEG (4:2:0) at kSnapshotJpegQuality, or at quality (1 to 100).
bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path);
bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path, int quality);

}  // namespace media

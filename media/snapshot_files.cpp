/*
 * Turns the renderer's 24-bit DIB into a BMP or JPEG file that is always created new. ReadLayout
 * checks the header against the held bytes; EncodeBmp or EncodeJpeg then yields a head and an
 * optional body, and WriteNewFile writes both with O_EXCL, removing its own file on any failure.
 * SaveSnapshot adds the " (n)" retries over that path, while WriteBmpFile and WriteJpegFile try
 * the given name once.
 */
#include "media/snapshot_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace media {

namespace {

// Fields read from the info header; stride is one row's bytes rounded up to a multiple of four.
struct DibLayout {
    int32_t width = 0;
    int32_t height = 0;  // rows, bottom-up
    size_t stride = 0;
    uint32_t imageBytes = 0;
};

// Reads little-endian byte by byte, so neither the host's byte order nor the pointer's alignment
// matters.
uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Only what the renderer makes: a bottom-up, uncompressed 24-bit picture whose image size field
// matches its rows, all of them inside the buffer.
std::optional<DibLayout> ReadLayout(const uint8_t* dib, size_t bytes) {
    // The first word is the info header's own size, which must be 40.
    if (dib == nullptr || bytes < 40 || Load32(dib) != 40) {
        return std::nullopt;
    }
    DibLayout layout;
    layout.width = static_cast<int32_t>(Load32(dib + 4));
    layout.height = static_cast<int32_t>(Load32(dib + 8));
    const uint16_t planes = static_cast<uint16_t>(dib[12] | dib[13] << 8);
    const uint16_t bits = static_cast<uint16_t>(dib[14] | dib[15] << 8);
    const uint32_t compression = Load32(dib + 16);
    layout.imageBytes = Load32(dib + 20);
    if (layout.width <= 0 || layout.height <= 0 || planes != 1 || bits != 24 || compression != 0) {
        return std::nullopt;
    }
    // Width 3 gives 9 bytes, rounded up to 12; width 4 gives exactly 12.
    layout.stride = (static_cast<size_t>(layout.width) * 3 + 3) & ~size_t{3};
    // Computed in 64 bits so that stride times height cannot wrap before the checks.
    const uint64_t rows = uint64_t{layout.stride} * static_cast<uint64_t>(layout.height);
    // bytes is at least 40 here, so bytes - 40 cannot wrap; the last test keeps rows plus the 58
    // header bytes inside the file header's 32-bit size field.
    if (rows != layout.imageBytes || rows > bytes - 40 ||
        rows > std::numeric_limits<uint32_t>::max() - kSnapshotBmpHeaderBytes) {
        return std::nullopt;
    }
    return layout;
}

// Writes a new file at path: 0, or the errno (EEXIST when the name is taken, which is never
// replaced nor removed).
int WriteNewFile(const std::string& path, const uint8_t* head, size_t headBytes,
                 const uint8_t* body, size_t bodyBytes) {
    // O_EXCL fails with EEXIST on any existing name; the mode is further narrowed by the process
    // umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    for (const auto& [data, size] : {std::pair{head, headBytes}, std::pair{body, bodyBytes}}) {
        for (size_t done = 0; error == 0 && done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A write of zero bytes is reported as EIO instead of being retried forever; an
            // interrupted write is simply repeated.
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
            } else {
                done += static_cast<size_t>(n);
            }
        }
    }
    // A full disk may only show when the file is closed.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // No half picture is left under the snapshot's name; the file is the one made here.
    if (error != 0) {
        ::unlink(path.c_str());
    }
    return error;
}

// Deleters that let unique_ptr release the turbojpeg handle and the buffer it allocates on every
// return path.
struct TjCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::string SnapshotFileName(const platform::SYSTEMTIME& local, bool jpeg) {
    char name[64];
    // Each field is zero-padded, giving fourteen digits for a four-digit year; 64 bytes also hold
    // a five-digit year.
    std::snprintf(name, sizeof name, "%04u%02u%02u%02u%02u%02u.%s", unsigned{local.wYear},
                  unsigned{local.wMonth}, unsigned{local.wDay}, unsigned{local.wHour},
                  unsigned{local.wMinute}, unsigned{local.wSecond}, jpeg ? "jpg" : "bmp");
    return name;
}

namespace {

// Names tried are path, then " (2)" up to " (1000)".
constexpr int kNameTries = 1000;

struct Encoded {
    // Starts as EINVAL, so any early return from an encoder reports a picture these writers do not
    // take.
    int error = EINVAL;
    std::vector<uint8_t> head;  // BMP: the headers in front of the DIB's rows
    // For JPEG the whole file is in head and body stays null; for BMP body points into the
    // caller's DIB, which must stay alive until written.
    const uint8_t* body = nullptr;
    size_t bodyBytes = 0;
};

Encoded EncodeBmp(const uint8_t* dib, size_t bytes) {
    Encoded out;
    const std::optional<DibLayout> layout = ReadLayout(dib, bytes);
    if (!layout) {
        return out;
    }
    // Zero-filled, so the four bytes after the copied info header stay zero.
    out.head.assign(kSnapshotBmpHeaderBytes, 0);
    uint8_t* head = out.head.data();
    head[0] = 'B';
    head[1] = 'M';
    // File size is the rows plus the 58 header bytes; the pixel offset written below is those same
    // 58.
    Store32(head + 2, layout->imageBytes + kSnapshotBmpHeaderBytes);
    Store16(head + 6, 0);
    Store16(head + 8, 0);
    Store32(head + 10, kSnapshotBmpHeaderBytes);
    // The info header is copied as it stands, so width, height and image size match the rows that
    // follow.
    for (int i = 0; i < 40; ++i) {
        head[14 + i] = dib[i];
    }
    out.body = dib + 40;
    out.bodyBytes = layout->imageBytes;
    out.error = 0;
    return out;
}

Encoded EncodeJpeg(const uint8_t* dib, size_t bytes, int quality) {
    Encoded out;
    const std::optional<DibLayout> layout = ReadLayout(dib, bytes);
    // A quality outside 1 to 100 is refused with EINVAL before the encoder is made.
    if (!layout || quality < 1 || quality > 100) {
        return out;
    }
    std::unique_ptr<void, TjCloser> encoder(tjInitCompress());
    if (!encoder) {
        out.error = ENOMEM;
        return out;
    }
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(encoder.get(), dib + 40, layout->width, static_cast<int>(layout->stride),
                    layout->height, TJPF_BGR, &raw, &size, TJSAMP_420, quality, TJFLAG_BOTTOMUP);
    // Owned before result is checked, so the buffer is freed on a failed compression too.
    std::unique_ptr<unsigned char, TjFree> jpeg(raw);
    if (result != 0 || !jpeg || size == 0) {
        return out;
    }
    out.head.assign(jpeg.get(), jpeg.get() + size);
    out.error = 0;
    return out;
}

}  // namespace

std::string SnapshotNameForm(const std::string& path, int n) {
    if (n <= 1) {
        return path;
    }
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "d.x/a" with n 3 becomes "d.x/a (3)",
    // while "a.jpg" with n 2 becomes "a (2).jpg".
    const size_t at =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    return path.substr(0, at) + " (" + std::to_string(n) + ")" + path.substr(at);
}

SnapshotResult SaveSnapshot(const uint8_t* dib, size_t bytes, const std::string& path, bool jpeg,
                            int quality) {
    const Encoded encoded = jpeg ? EncodeJpeg(dib, bytes, quality) : EncodeBmp(dib, bytes);
    SnapshotResult result;
    result.error = encoded.error;
    // Runs only after a successful encode and stops at the first result other than EEXIST; if all
    // 1000 names are taken the error stays EEXIST.
    for (int n = 1; encoded.error == 0 && n <= kNameTries; ++n) {
        result.path = SnapshotNameForm(path, n);
        // Made with O_EXCL: a name taken meanwhile, even by another snapshot, is passed over.
        result.error = WriteNewFile(result.path, encoded.head.data(), encoded.head.size(),
                                    encoded.body, encoded.bodyBytes);
        if (result.error != EEXIST) {
            break;
        }
    }
    // Any failure returns an empty path, so a path is set only when a file was written.
    if (result.error != 0) {
        result.path.clear();
    }
    return result;
}

bool WriteBmpFile(const uint8_t* dib, size_t bytes, const std::string& path) {
    const Encoded encoded = EncodeBmp(dib, bytes);
    // Tries path alone: an existing file there gives false, with no " (n)" form tried.
    return encoded.error == 0 && WriteNewFile(path, encoded.head.data(), encoded.head.size(),
                                              encoded.body, encoded.bodyBytes) == 0;
}

bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path) {
    return WriteJpegFile(dib, bytes, path, kSnapshotJpegQuality);
}

bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path, int quality) {
    const Encoded encoded = EncodeJpeg(dib, bytes, quality);
    // The whole JPEG is in head, so no body is passed.
    return encoded.error == 0 &&
           WriteNewFile(path, encoded.head.data(), encoded.head.size(), nullptr, 0) == 0;
}

}  // namespace media

#include "media/snapshot_files.h"

#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

namespace media {

namespace {

struct DibLayout {
    int32_t width = 0;
    int32_t height = 0;  // rows, bottom-up
    size_t stride = 0;
    uint32_t imageBytes = 0;
};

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
    layout.stride = (static_cast<size_t>(layout.width) * 3 + 3) & ~size_t{3};
    const uint64_t rows = uint64_t{layout.stride} * static_cast<uint64_t>(layout.height);
    if (rows != layout.imageBytes || rows > bytes - 40 ||
        rows > std::numeric_limits<uint32_t>::max() - kSnapshotBmpHeaderBytes) {
        return std::nullopt;
    }
    return layout;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool WriteWhole(const std::string& path, const uint8_t* head, size_t headBytes, const uint8_t* body,
                size_t bodyBytes) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    struct stat st {};
    const bool regular = ::fstat(::fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = std::fwrite(head, 1, headBytes, file.get()) == headBytes &&
              (bodyBytes == 0 || std::fwrite(body, 1, bodyBytes, file.get()) == bodyBytes);
    // A full disk may only show when the buffered bytes go out.
    ok = std::fflush(file.get()) == 0 && ok;
    ok = std::fclose(file.release()) == 0 && ok;
    // No half picture is left under the snapshot's name; a device is never unlinked.
    if (!ok && regular) {
        ::unlink(path.c_str());
    }
    return ok;
}

struct TjCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::string SnapshotFileName(const platform::SYSTEMTIME& local, bool jpeg) {
    char name[64];
    std::snprintf(name, sizeof name, "%04u%02u%02u%02u%02u%02u.%s", unsigned{local.wYear},
                  unsigned{local.wMonth}, unsigned{local.wDay}, unsigned{local.wHour},
                  unsigned{local.wMinute}, unsigned{local.wSecond}, jpeg ? "jpg" : "bmp");
    return name;
}

bool WriteBmpFile(const uint8_t* dib, size_t bytes, const std::string& path) {
    const std::optional<DibLayout> layout = ReadLayout(dib, bytes);
    if (!layout) {
        return false;
    }
    uint8_t head[kSnapshotBmpHeaderBytes] = {};
    head[0] = 'B';
    head[1] = 'M';
    Store32(head + 2, layout->imageBytes + kSnapshotBmpHeaderBytes);
    Store16(head + 6, 0);
    Store16(head + 8, 0);
    Store32(head + 10, kSnapshotBmpHeaderBytes);
    for (int i = 0; i < 40; ++i) {
        head[14 + i] = dib[i];
    }
    return WriteWhole(path, head, sizeof head, dib + 40, layout->imageBytes);
}

bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path) {
    return WriteJpegFile(dib, bytes, path, kSnapshotJpegQuality);
}

bool WriteJpegFile(const uint8_t* dib, size_t bytes, const std::string& path, int quality) {
    const std::optional<DibLayout> layout = ReadLayout(dib, bytes);
    if (!layout || quality < 1 || quality > 100) {
        return false;
    }
    std::unique_ptr<void, TjCloser> encoder(tjInitCompress());
    if (!encoder) {
        return false;
    }
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(encoder.get(), dib + 40, layout->width, static_cast<int>(layout->stride),
                    layout->height, TJPF_BGR, &raw, &size, TJSAMP_420, quality, TJFLAG_BOTTOMUP);
    std::unique_ptr<unsigned char, TjFree> jpeg(raw);
    if (result != 0 || !jpeg || size == 0) {
        return false;
    }
    return WriteWhole(path, jpeg.get(), size, nullptr, 0);
}

}  // namespace media

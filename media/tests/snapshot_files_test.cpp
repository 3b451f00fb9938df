// The snapshot writers on DIBs laid out as the renderer grabs them: the BMP file byte for byte,
// the JPEG decoded back (TurboJPEG) against the picture, both read by ffprobe, and the DIBs and
// destinations they must refuse.
#include "media/snapshot_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <turbojpeg.h>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace media {
namespace {

using testing_support::TempFolder;

// Writes v little-endian into the four bytes from at; the vector must already be large enough,
// since it is indexed and never grown.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// Reads a little-endian 32-bit header field, the byte order BMP headers and Put32 both use.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Bytes per row of a 24-bit DIB, rounded up to a multiple of four: width 353 gives 1059 padded to
// 1060, width 1 gives 3 padded to 4, width 352 stays 1056.
size_t Stride(int width) {
    return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

// A 24-bit bottom-up DIB with smooth colours (what JPEG keeps) and the row padding left zero.
std::vector<uint8_t> MakeDib(int width, int height) {
    const size_t stride = Stride(width);
    std::vector<uint8_t> dib(40 + stride * height, 0);
    // Info header layout: size, width and height at 0, 4 and 8, planes at 12, bit count at 14,
    // compression at 16 left 0, image size at 20. A positive height marks the rows as bottom-up.
    Put32(dib, 0, 40);
    Put32(dib, 4, static_cast<uint32_t>(width));
    Put32(dib, 8, static_cast<uint32_t>(height));
    dib[12] = 1;
    dib[14] = 24;
    Put32(dib, 20, static_cast<uint32_t>(stride * height));
    // Pixels are blue, green, red: blue ramps along x, green along y, and red stays in 128..191,
    // so neighbours differ little. Row padding past width*3 is never written and stays zero.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = dib.data() + 40 + stride * y + x * 3;
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>(128 + (x + y) % 64);
        }
    }
    return dib;
}

// A file that cannot be opened gives an empty vector, which the size checks then catch.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True whenever stat succeeds, whatever kind of entry the path names.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Runs the command through the shell and returns its standard output. If popen fails the text is
// empty and any expected-text comparison fails.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            out.append(chunk, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// Prints codec, width and height per stream as bare comma-separated values, e.g. "bmp,352,240\n"
// for a single-image file. The path is single-quoted for the shell, so it must contain no quote.
std::string Probe(const std::string& path) {
    return Capture("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                   path + "'");
}

struct Size {
    int width;
    int height;
};

// Makes gtest show a parameter as WIDTHxHEIGHT in test names and failure messages.
void PrintTo(const Size& s, std::ostream* os) {
    *os << s.width << "x" << s.height;
}

class BmpLayout : public ::testing::TestWithParam<Size> {};

TEST_P(BmpLayout, FileHeaderInfoHeaderGapAndRowsExact) {
    const Size size = GetParam();
    const std::vector<uint8_t> dib = MakeDib(size.width, size.height);
    TempFolder folder;
    const std::string path = folder.Path("shot.bmp");
    ASSERT_TRUE(WriteBmpFile(dib.data(), dib.size(), path));

    // Expected layout: a 14-byte file header, the 40-byte info header, four zero bytes at 54, then
    // the rows, so the pixels start at 58.
    const std::vector<uint8_t> file = ReadAll(path);
    const size_t image = Stride(size.width) * size.height;
    // For 353x7: 1060 * 7 = 7420 bytes of rows, so the file must be 7478 bytes.
    ASSERT_EQ(file.size(), 58 + image);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Get32(file, 2), 58 + image);
    EXPECT_EQ(Get16(file, 6), 0);
    EXPECT_EQ(Get16(file, 8), 0);
    EXPECT_EQ(Get32(file, 10), 58u);
    EXPECT_EQ(Get32(file, 14), 40u);
    EXPECT_EQ(Get32(file, 18), static_cast<uint32_t>(size.width));
    EXPECT_EQ(Get32(file, 22), static_cast<uint32_t>(size.height));
    EXPECT_EQ(Get16(file, 26), 1);
    EXPECT_EQ(Get16(file, 28), 24);
    EXPECT_EQ(Get32(file, 30), 0u);
    EXPECT_EQ(Get32(file, 34), image);
    EXPECT_EQ(Get32(file, 54), 0u);
    // Rows must match the DIB byte for byte, zero padding included, in the same bottom-up order.
    EXPECT_TRUE(std::equal(file.begin() + 58, file.end(), dib.begin() + 40));
    EXPECT_EQ(Probe(path),
              "bmp," + std::to_string(size.width) + "," + std::to_string(size.height) + "\n");
}

// Widths 352, 353 and 354 need 0, 1 and 2 padding bytes per row, and 1x1 is the smallest picture.
INSTANTIATE_TEST_SUITE_P(Sizes, BmpLayout,
                         ::testing::Values(Size{352, 240}, Size{353, 7}, Size{1, 1}, Size{354, 3}));

TEST(BmpFile, CifSnapshotIsTheKnownSize) {
    const std::vector<uint8_t> dib = MakeDib(352, 240);
    TempFolder folder;
    ASSERT_TRUE(WriteBmpFile(dib.data(), dib.size(), folder.Path("cif.bmp")));
    // 58 + 1056 * 240 = 253,498.
    EXPECT_EQ(ReadAll(folder.Path("cif.bmp")).size(), 253'498u);
}

TEST(JpegFile, DecodesToThePictureWithinTolerance) {
    // 353x241 is not a multiple of the JPEG block size on either side, while 16x16 is.
    for (const Size size : {Size{353, 241}, Size{16, 16}}) {
        const std::vector<uint8_t> dib = MakeDib(size.width, size.height);
        TempFolder folder;
        const std::string path = folder.Path("shot.jpg");
        ASSERT_TRUE(WriteJpegFile(dib.data(), dib.size(), path));
        std::vector<uint8_t> jpeg = ReadAll(path);
        ASSERT_GT(jpeg.size(), 2u);
        // Every JPEG stream starts with the start-of-image marker FF D8.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);

        // tjDestroy releases the handle when the iteration ends, including an early return from a
        // failed ASSERT.
        std::unique_ptr<void, int (*)(void*)> decoder(tjInitDecompress(), &tjDestroy);
        int width = 0, height = 0, subsampling = 0, colours = 0;
        ASSERT_EQ(tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &width, &height,
                                      &subsampling, &colours),
                  0);
        ASSERT_EQ(width, size.width);
        ASSERT_EQ(height, size.height);
        const size_t stride = Stride(width);
        // Decoding with the DIB's stride, BGR order and the bottom-up flag puts row y and byte x
        // at the same offsets as in the DIB. The comparison covers only width*3 bytes per row, so
        // padding is skipped.
        std::vector<uint8_t> rows(stride * height);
        ASSERT_EQ(tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), rows.data(), width,
                                static_cast<int>(stride), height, TJPF_BGR, TJFLAG_BOTTOMUP),
                  0);
        // Bottom-up in, bottom-up out: a flipped or mirrored picture misses by far more.
        uint64_t total = 0;
        int worst = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * 3; ++x) {
                const int d = std::abs(int{rows[stride * y + x]} - int{dib[40 + stride * y + x]});
                total += d;
                worst = std::max(worst, d);
            }
        }
        // Mean absolute difference per channel must stay under 2.5, and no channel may be off by
        // 48 or more.
        EXPECT_LT(static_cast<double>(total) / (width * height * 3.0), 2.5) << size.width;
        EXPECT_LT(worst, 48) << size.width;
        EXPECT_EQ(Probe(path),
                  "mjpeg," + std::to_string(size.width) + "," + std::to_string(size.height) + "\n");
    }
}

// what names the case. at is a header offset that receives value; offsets of 40 and above patch
// nothing. shortBuffer drops the buffer's last byte.
struct BadDib {
    const char* what;
    size_t at;
    uint32_t value;
    bool shortBuffer;
};

void PrintTo(const BadDib& b, std::ostream* os) {
    *os << b.what;
}

class RefusedDib : public ::testing::TestWithParam<BadDib> {};

TEST_P(RefusedDib, NeitherWriterReadsItNorLeavesAFile) {
    const BadDib bad = GetParam();
    // For 33x5 the stride is 100, the rows take 500 bytes and the buffer 540; each case is
    // measured against these numbers.
    std::vector<uint8_t> dib = MakeDib(33, 5);
    if (bad.at < 40) {
        Put32(dib, bad.at, bad.value);
    }
    if (bad.shortBuffer) {
        dib.resize(dib.size() - 1);
    }
    TempFolder folder;
    EXPECT_FALSE(WriteBmpFile(dib.data(), dib.size(), folder.Path("a.bmp"))) << bad.what;
    EXPECT_FALSE(WriteJpegFile(dib.data(), dib.size(), folder.Path("a.jpg"))) << bad.what;
    // A refused picture must leave no file at all, not even an empty one.
    EXPECT_FALSE(Exists(folder.Path("a.bmp"))) << bad.what;
    EXPECT_FALSE(Exists(folder.Path("a.jpg"))) << bad.what;
}

// The two image-size cases lie above and below the real 500 bytes, and the truncated case leaves
// the rows one byte short.
INSTANTIATE_TEST_SUITE_P(
    Headers, RefusedDib,
    ::testing::Values(
        BadDib{"rows beyond the buffer", 99, 0, true},
        BadDib{"image size past the rows", 20, 0x7FFFFFF0, false},
        BadDib{"image size short of the rows", 20, 100, false}, BadDib{"header size", 0, 12, false},
        BadDib{"32 bits per pixel", 14, 32, false}, BadDib{"compressed", 16, 1, false},
        BadDib{"top-down height", 8, static_cast<uint32_t>(-5), false},
        BadDib{"zero width", 4, 0, false}, BadDib{"huge width", 4, 0x40000000, false}));

TEST(SnapshotWriters, AFailedWriteIsAFailure) {
    const std::vector<uint8_t> dib = MakeDib(64, 48);
    TempFolder folder;
    // A missing folder, a device on which every write fails for lack of space, and an empty file
    // name inside the folder.
    for (const std::string& path :
         {folder.Path("missing/shot"), std::string("/dev/full"), folder.Path("")}) {
        EXPECT_FALSE(WriteBmpFile(dib.data(), dib.size(), path)) << path;
        EXPECT_FALSE(WriteJpegFile(dib.data(), dib.size(), path)) << path;
    }
    // The failed writes must not have removed the path they were given.
    EXPECT_TRUE(Exists("/dev/full"));
    // A null picture with zero size is refused.
    EXPECT_FALSE(WriteBmpFile(nullptr, 0, folder.Path("null.bmp")));
}

TEST(SnapshotWriters, JpegQualityOutsideItsRangeIsRefused) {
    const std::vector<uint8_t> dib = MakeDib(64, 48);
    TempFolder folder;
    // Quality 100 is accepted, while 0, negative values and 101 are refused before any file is
    // created.
    for (int quality : {0, -1, 101}) {
        EXPECT_FALSE(WriteJpegFile(dib.data(), dib.size(), folder.Path("q.jpg"), quality));
        EXPECT_FALSE(Exists(folder.Path("q.jpg")));
    }
    EXPECT_TRUE(WriteJpegFile(dib.data(), dib.size(), folder.Path("q.jpg"), 100));
}

// Snapshots of one second share a name: each takes the next free " (n)" form, and no file
// already there, of either kind, is ever replaced.
TEST(SnapshotWriters, ASnapshotNeverReplacesAFile) {
    TempFolder folder;
    const std::vector<uint8_t> dib = MakeDib(32, 16);
    const std::string path = folder.Path("20261212213005.bmp");
    // A stray file already holds the (2) form, so the saves must skip it rather than replace it.
    std::ofstream(folder.Path("20261212213005 (2).bmp")) << "kept";
    std::vector<std::string> taken;
    for (int i = 0; i < 4; ++i) {
        const SnapshotResult saved = SaveSnapshot(dib.data(), dib.size(), path, /*jpeg=*/false);
        ASSERT_EQ(saved.error, 0) << i;
        taken.push_back(saved.path);
        // Every save is a full BMP: 58 + 96 * 16 = 1594 bytes.
        EXPECT_EQ(ReadAll(saved.path).size(), 58 + Stride(32) * 16) << saved.path;
    }
    // The first save takes the given name. The second finds (2) taken and moves on to (3).
    EXPECT_EQ(taken, (std::vector<std::string>{path, folder.Path("20261212213005 (3).bmp"),
                                               folder.Path("20261212213005 (4).bmp"),
                                               folder.Path("20261212213005 (5).bmp")}));
    const std::vector<uint8_t> kept = ReadAll(folder.Path("20261212213005 (2).bmp"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    // A writer given a taken name refuses it.
    EXPECT_FALSE(WriteJpegFile(dib.data(), dib.size(), path));
    EXPECT_EQ(ReadAll(path).size(), 58 + Stride(32) * 16);
    // A refused picture or a missing folder takes no name.
    EXPECT_EQ(SaveSnapshot(dib.data(), 10, path, true).error, EINVAL);
    EXPECT_EQ(SaveSnapshot(dib.data(), dib.size(), folder.Path("none/a.jpg"), true).error, ENOENT);
}

TEST(SnapshotName, NameFormsPutTheNumberBeforeTheExtension) {
    // Form 1 is the path unchanged. Later forms insert " (n)" before the file name's extension,
    // and a dot in a folder name is not treated as one.
    EXPECT_EQ(SnapshotNameForm("/a.b/c.jpg", 1), "/a.b/c.jpg");
    EXPECT_EQ(SnapshotNameForm("/a.b/c.jpg", 2), "/a.b/c (2).jpg");
    EXPECT_EQ(SnapshotNameForm("/a.b/c", 3), "/a.b/c (3)");
}

TEST(SnapshotName, LocalTimeFieldsZeroPadded) {
    struct Case {
        platform::SYSTEMTIME time;
        bool jpeg;
        const char* name;
    };
    // The name takes the day from the fourth field, not the third, and drops milliseconds. A
    // three-digit year gets a leading zero.
    const Case cases[] = {
        {{2026, 12, 6, 12, 21, 30, 5, 999}, true, "20261212213005.jpg"},
        {{2027, 1, 5, 1, 0, 0, 0, 0}, false, "20270101000000.bmp"},
        {{999, 9, 0, 9, 9, 9, 9, 0}, false, "09990909090909.bmp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnapshotFileName(c.time, c.jpeg), c.name);
    }
}

}  // namespace
}  // namespace media

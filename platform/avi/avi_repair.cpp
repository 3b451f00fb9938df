/*
 * Reads back and finishes AVI files laid out as AviFile writes them, working on a descriptor the
 * caller already holds. ReadLayout walks the top-level chunks in front of movi and notes where
 * avih and each strh keep the fields a repair rewrites. ScanAvi then walks movi chunk by chunk,
 * building idx1 entries, key-frame flags, stream lengths and largest chunks up to the first chunk
 * that does not belong. RepairAvi truncates the file after that scan, rewrites size and count
 * fields in place, and appends a new idx1. ReadAviData separately fetches one header chunk by id.
 */
#include "platform/avi/avi_repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "platform/avi/avi_file.h"

namespace platform {

namespace {

constexpr uint32_t kRiff = MakeFourCC("RIFF");
constexpr uint32_t kList = MakeFourCC("LIST");
constexpr uint32_t kAvi = MakeFourCC("AVI ");
constexpr uint32_t kHdrl = MakeFourCC("hdrl");
constexpr uint32_t kStrl = MakeFourCC("strl");
constexpr uint32_t kMovi = MakeFourCC("movi");
constexpr uint32_t kVids = MakeFourCC("vids");
// Headers larger than this are not ours.
constexpr uint64_t kMaxHeaderBytes = 1 << 20;
// Each reload reads at least this much, so the small sequential reads of a scan mostly hit the
// buffer.
constexpr size_t kWindowBytes = 1 << 20;
// How far into a video chunk its picture type is looked for.
constexpr size_t kKeyProbeBytes = 4096;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Padded(uint64_t n) {
    return n + (n & 1);
}

// Sequential reads of a file through one buffer.
class FileWindow {
public:
    FileWindow(int fd, uint64_t size) : m_fd(fd), m_size(size) {}

    // Up to n bytes at offset (fewer at the end of the file); valid until the next call.
    std::span<const uint8_t> At(uint64_t offset, size_t n) {
        // Past the end of the file the answer is empty; a read error in Load may also make it
        // shorter than n.
        if (offset >= m_size) {
            return {};
        }
        n = static_cast<size_t>(std::min<uint64_t>(n, m_size - offset));
        if (offset < m_start || offset + n > m_start + m_bytes.size()) {
            Load(offset, std::max(n, kWindowBytes));
        }
        const size_t from = static_cast<size_t>(offset - m_start);
        // After a failed read, from may lie beyond the short buffer; the clamp then gives an empty
        // span.
        const size_t have = std::min(n, m_bytes.size() - std::min(from, m_bytes.size()));
        return {m_bytes.data() + from, have};
    }
    bool Failed() const { return m_error != 0; }
    int Error() const { return m_error; }

private:
    void Load(uint64_t offset, size_t n) {
        // A pread that returns 0 before n bytes counts as EIO; the buffer keeps only what was
        // read, and the error stays set for Failed.
        n = static_cast<size_t>(std::min<uint64_t>(n, m_size - offset));
        m_bytes.resize(n);
        m_start = offset;
        size_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(m_fd, m_bytes.data() + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                m_error = got < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(got);
        }
        m_bytes.resize(done);
    }

    int m_fd;
    uint64_t m_size;
    uint64_t m_start = 0;
    std::vector<uint8_t> m_bytes;
    int m_error = 0;
};

// strh fields read from the file, plus length and largest, which ScanAvi accumulates from movi.
struct StreamHead {
    uint64_t strhData = 0;  // file offset of the strh fields
    uint32_t fccType = 0;
    uint32_t handler = 0;
    uint32_t suggested = 0;
    uint32_t sampleSize = 0;
    uint64_t length = 0;
    uint32_t largest = 0;
};

// Where avih's data starts (0 until found), its flags and suggested size, and the offset of the
// movi LIST head.
struct Layout {
    uint64_t avihData = 0;
    uint32_t avihSuggested = 0;
    uint32_t avihFlags = 0;
    uint64_t moviList = 0;
    std::vector<StreamHead> streams;
};

// The top-level chunks in front of movi; false when the file is not of AviFile's layout.
bool ReadLayout(FileWindow& file, uint64_t fileSize, Layout& layout) {
    const auto riff = file.At(0, 12);
    if (riff.size() < 12 || Le32(riff.data()) != kRiff || Le32(riff.data() + 8) != kAvi) {
        return false;
    }
    uint64_t pos = 12;
    // Headers are searched only within the first 1 MiB.
    while (pos + 12 <= std::min(fileSize, kMaxHeaderBytes)) {
        const auto head = file.At(pos, 12);
        if (head.size() < 12) {
            return false;
        }
        const uint32_t id = Le32(head.data());
        const uint32_t size = Le32(head.data() + 4);
        const uint32_t type = Le32(head.data() + 8);
        // Reaching movi ends the search, and the layout is accepted only when an avih appeared
        // before it.
        if (id == kList && type == kMovi) {
            layout.moviList = pos;
            return layout.avihData != 0;
        }
        const uint64_t end = pos + 8 + Padded(size);
        if (id == kList && type == kHdrl) {
            uint64_t at = pos + 12;
            // hdrl's sub-chunks are walked within the list's stated size, each step advancing by
            // the padded size.
            while (at + 8 <= pos + 8 + size) {
                const auto sub = file.At(at, 12);
                if (sub.size() < 12) {
                    return false;
                }
                const uint32_t subId = Le32(sub.data());
                const uint32_t subSize = Le32(sub.data() + 4);
                // Flags sit at byte 12 of avih and the suggested buffer size at 28, as AviFile's
                // Headers writes them.
                if (subId == MakeFourCC("avih") && subSize >= 40) {
                    layout.avihData = at + 8;
                    const auto avih = file.At(at + 8, 40);
                    if (avih.size() < 40) {
                        return false;
                    }
                    layout.avihFlags = Le32(avih.data() + 12);
                    layout.avihSuggested = Le32(avih.data() + 28);
                } else if (subId == kList && Le32(sub.data() + 8) == kStrl) {
                    // strh comes first in a strl.
                    const auto strh = file.At(at + 12, 8 + 48);
                    // at + 12 is the strh head after the LIST head and 'strl'; its 8-byte head and
                    // 48 bytes of fields must all be present.
                    if (strh.size() < 56 || Le32(strh.data()) != MakeFourCC("strh")) {
                        return false;
                    }
                    StreamHead s;
                    // at + 20 is the first strh field; the length at +32 and the suggested size at
                    // +36 from it are what RepairAvi rewrites.
                    s.strhData = at + 20;
                    const uint8_t* f = strh.data() + 8;
                    s.fccType = Le32(f);
                    s.handler = Le32(f + 4);
                    // Within the strh fields the handler is at 4, the suggested size at 36 and the
                    // sample size at 44.
                    s.suggested = Le32(f + 36);
                    s.sampleSize = Le32(f + 44);
                    layout.streams.push_back(s);
                }
                at += 8 + Padded(subSize);
            }
        }
        pos = end;
    }
    return false;
}

// The stream a movi chunk id names ("00dc", "01wb"), or -1.
int ChunkStream(uint32_t id, size_t streams) {
    const auto c0 = static_cast<char>(id & 0xFF);
    const auto c1 = static_cast<char>((id >> 8) & 0xFF);
    const auto c2 = static_cast<char>((id >> 16) & 0xFF);
    const auto c3 = static_cast<char>((id >> 24) & 0xFF);
    // Accepts two decimal digits followed by two lowercase letters, so '01wb' names stream 1,
    // while idx1, JUNK or zero bytes give -1, as does an index not below streams.
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9' || c2 < 'a' || c2 > 'z' || c3 < 'a' ||
        c3 > 'z') {
        return -1;
    }
    const int n = (c0 - '0') * 10 + (c1 - '0');
    return static_cast<size_t>(n) < streams ? n : -1;
}

// Whether a picture starts a decodable run: an H.264 IDR or parameter set, an MPEG-4 I-VOP or
// stream header; every other codec's (Motion-JPEG) pictures stand alone.
bool IsKeyPicture(uint32_t handler, std::span<const uint8_t> data) {
    // Codecs are told apart by the strh handler FourCC.
    const bool h264 = handler == MakeFourCC("H264") || handler == MakeFourCC("h264") ||
                      handler == MakeFourCC("avc1") || handler == MakeFourCC("X264");
    const bool mpeg4 = handler == MakeFourCC("M4S2") || handler == MakeFourCC("MP4V") ||
                       handler == MakeFourCC("mp4v") || handler == MakeFourCC("XVID") ||
                       handler == MakeFourCC("DIVX") || handler == MakeFourCC("FMP4");
    if (!h264 && !mpeg4) {
        return true;
    }
    // Searches for 00 00 01 start codes; i + 4 < size keeps data[i + 4] readable for the VOP
    // check.
    for (size_t i = 0; i + 4 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const uint8_t code = data[i + 3];
        if (h264) {
            // NAL type 5 is an IDR slice and 7 a sequence parameter set; type 1, a non-IDR slice,
            // decides against; other types such as SEI are passed over.
            const int type = code & 0x1F;
            if (type == 5 || type == 7) {
                return true;
            }
            if (type == 1) {
                return false;
            }
        } else {
            // 0xB0 starts a visual object sequence, 0xB3 a group of VOPs and 0x20–0x2F a video
            // object layer; for a VOP (0xB6) the top two bits of the next byte are its coding
            // type, 0 meaning I.
            if (code == 0xB0 || code == 0xB3 || (code >= 0x20 && code <= 0x2F)) {
                return true;
            }
            if (code == 0xB6) {
                return (data[i + 4] >> 6) == 0;
            }
        }
    }
    // When no deciding start code appears in the probed bytes, the picture counts as not key.
    return false;
}

// The same partial-write loop as AviFile::WriteAt, with the errno passed back through error; a
// write of zero bytes is reported as ENOSPC.
bool PutAt(int fd, uint64_t offset, std::span<const uint8_t> bytes, int& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Overwrites one little-endian u32 field in place.
bool Put32(int fd, uint64_t offset, uint32_t value, int& error) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return PutAt(fd, offset, bytes, error);
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadAviData(int fd, uint32_t chunkId) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    FileWindow file(fd, fileSize);
    const auto riff = file.At(0, 12);
    if (riff.size() < 12 || Le32(riff.data()) != kRiff || Le32(riff.data() + 8) != kAvi) {
        return std::nullopt;
    }
    uint64_t pos = 12;
    // Walks top-level chunks in the first 1 MiB and gives up at movi, so only chunks of the header
    // area are found, such as those AviFile::WriteData placed there.
    while (pos + 8 <= std::min(fileSize, kMaxHeaderBytes)) {
        const auto head = file.At(pos, 12);
        // Fewer than 12 bytes is accepted near the end, as long as the 8-byte head is whole.
        if (head.size() < 8) {
            return std::nullopt;
        }
        const uint32_t id = Le32(head.data());
        const uint32_t size = Le32(head.data() + 4);
        if (id == kList && head.size() >= 12 && Le32(head.data() + 8) == kMovi) {
            return std::nullopt;
        }
        // The first chunk with the id is returned, and later ones are not looked at.
        if (id == chunkId) {
            // Header data lies in front of movi: a size reaching past that area is damage, not
            // something to read into memory.
            if (pos + 8 + size > kMaxHeaderBytes) {
                return std::nullopt;
            }
            const auto data = file.At(pos + 8, size);
            // A chunk cut short by the end of the file or by a read error gives nullopt.
            if (data.size() < size) {
                return std::nullopt;
            }
            return std::vector<uint8_t>(data.begin(), data.end());
        }
        pos += 8 + Padded(size);
    }
    return std::nullopt;
}

namespace {

struct IndexEntry {
    uint32_t id;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
};

// What a file of AviFile's layout holds, read and not written.
struct Scan {
    AviRepair result;
    Layout layout;
    std::vector<IndexEntry> index;
    // Offset just past the last whole chunk accepted; the file is cut there.
    uint64_t moviEnd = 0;
};

Scan ScanAvi(int fd) {
    Scan scan;
    AviRepair& result = scan.result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = errno;
        return scan;
    }
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    FileWindow file(fd, fileSize);
    Layout& layout = scan.layout;
    // An unrecognized layout reports EINVAL, unless a read failed, in which case its errno is
    // reported; movi must have its 12-byte head inside the file.
    if (!ReadLayout(file, fileSize, layout) || layout.moviList + 12 > fileSize) {
        result.error = file.Failed() ? file.Error() : EINVAL;
        return scan;
    }
    const uint64_t moviBase = layout.moviList + 8;
    // Bytes after the movi FourCC on disk, counting any torn tail and old index.
    result.moviBytes = fileSize - (layout.moviList + 12);

    // Every whole chunk of a known stream, up to the first that is torn or not one of them (an
    // old idx1, zeros the disk never filled).
    std::vector<IndexEntry>& index = scan.index;
    uint64_t pos = layout.moviList + 12;
    for (;;) {
        const auto head = file.At(pos, 8);
        if (head.size() < 8) {
            break;
        }
        const uint32_t id = Le32(head.data());
        const uint32_t size = Le32(head.data() + 4);
        const int stream = ChunkStream(id, layout.streams.size());
        const uint64_t end = pos + 8 + Padded(size);
        // Keeps room for this chunk's idx1 entry and idx1's head, the same limit AviFile::Write
        // keeps.
        const uint64_t indexAfter = (index.size() + 1) * 16 + 8;
        // The walk stops at an unknown id, at a chunk running past the end of the file, or at one
        // that would leave no room for the index within the 32-bit limit.
        if (stream < 0 || end > fileSize || end + indexAfter > AviFile::kMaxFileBytes) {
            break;
        }
        StreamHead& s = layout.streams[static_cast<size_t>(stream)];
        uint32_t flags = 0;
        // Audio chunks are always key; video chunks are key only when non-empty and their first 4
        // KiB show a key picture, so filler chunks never are.
        if (s.fccType != kVids) {
            flags = kAviKeyFrame;
        } else if (size > 0 &&
                   IsKeyPicture(s.handler,
                                file.At(pos + 8, std::min<size_t>(size, kKeyProbeBytes)))) {
            flags = kAviKeyFrame;
        }
        index.push_back(IndexEntry{id, flags, static_cast<uint32_t>(pos - moviBase), size});
        // Video counts one sample per chunk, fillers included; a sized stream counts whole
        // samples, so a 3000-byte chunk of 4-byte samples adds 750.
        s.length += s.sampleSize == 0 ? 1 : size / s.sampleSize;
        s.largest = std::max(s.largest, size);
        // pictures counts only non-empty video chunks, so a video stream of fillers alone has
        // none.
        if (s.fccType == kVids && size > 0) {
            ++result.pictures;
        }
        pos = end;
    }
    // A read error during the walk leaves scanned false, so RepairAvi writes nothing.
    if (file.Failed()) {
        result.error = file.Error();
        return scan;
    }
    scan.moviEnd = pos;
    result.chunks = static_cast<uint32_t>(index.size());
    result.scanned = true;
    return scan;
}

}  // namespace

AviRepair RepairAvi(int fd, WithoutPicture withoutPicture) {
    Scan scan = ScanAvi(fd);
    AviRepair& result = scan.result;
    // With kLeave a file without any picture is returned unchanged, reported but not repaired.
    if (!result.scanned || (result.pictures == 0 && withoutPicture == WithoutPicture::kLeave)) {
        return result;
    }
    Layout& layout = scan.layout;
    const std::vector<IndexEntry>& index = scan.index;
    const uint64_t moviEnd = scan.moviEnd;

    // The same suggested-size rule as AviFile's headers: the largest of avih's value and every
    // stream's largest chunk.
    uint32_t suggested = layout.avihSuggested;
    uint32_t frames = 0;
    bool videoSeen = false;
    for (const StreamHead& s : layout.streams) {
        suggested = std::max(suggested, s.largest);
        if (!videoSeen && s.fccType == kVids) {
            videoSeen = true;
            // avih's total frames come from the first video stream, fillers included.
            frames = static_cast<uint32_t>(s.length);
        }
    }

    // A valid file without an index first, so a disk too full for the index still leaves one.
    int& error = result.error;
    const uint64_t avih = layout.avihData;
    // Truncating to moviEnd drops a torn chunk and any old idx1; the comma expression records
    // errno and yields false.
    bool ok = ::ftruncate(fd, static_cast<off_t>(moviEnd)) == 0 || (error = errno, false);
    // The RIFF size, movi list size, avih flags without the index flag, total frames and suggested
    // size are each written in place; the first failure stops the chain and leaves its error.
    ok = ok && Put32(fd, 4, static_cast<uint32_t>(moviEnd - 8), error) &&
         Put32(fd, layout.moviList + 4, static_cast<uint32_t>(moviEnd - layout.moviList - 8),
               error) &&
         Put32(fd, avih + 12, layout.avihFlags & ~kAviHasIndex, error) &&
         Put32(fd, avih + 16, frames, error) && Put32(fd, avih + 28, suggested, error);
    for (const StreamHead& s : layout.streams) {
        // Each strh gets its scanned length and a suggested size of at least its largest chunk.
        ok = ok && Put32(fd, s.strhData + 32, static_cast<uint32_t>(s.length), error) &&
             Put32(fd, s.strhData + 36, std::max(s.suggested, s.largest), error);
    }
    if (!ok) {
        return result;
    }
    // From here the file is valid without an index, whatever happens to idx1.
    result.valid = true;

    std::vector<uint8_t> idx;
    idx.reserve(8 + index.size() * 16);
    const auto push = [&idx](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) {
            idx.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    push(MakeFourCC("idx1"));
    // 16 bytes per entry, the same layout AviFile::Close writes.
    push(static_cast<uint32_t>(index.size() * 16));
    for (const IndexEntry& e : index) {
        push(e.id);
        push(e.flags);
        push(e.offset);
        push(e.size);
    }
    int indexError = 0;
    // The index is appended at moviEnd, and the RIFF size grows to include it before the index
    // flag is set.
    if (PutAt(fd, moviEnd, idx, indexError) &&
        Put32(fd, 4, static_cast<uint32_t>(moviEnd + idx.size() - 8), indexError) &&
        Put32(fd, avih + 12, layout.avihFlags | kAviHasIndex, indexError)) {
        result.indexed = true;
    } else {
        // The index error becomes the result's error; if going back fails, the file may hold a
        // partial index, so valid is withdrawn.
        error = indexError;
        // Back to the file without an index.
        if (::ftruncate(fd, static_cast<off_t>(moviEnd)) != 0 ||
            !Put32(fd, 4, static_cast<uint32_t>(moviEnd - 8), indexError) ||
            !Put32(fd, avih + 12, layout.avihFlags & ~kAviHasIndex, indexError)) {
            result.valid = false;
        }
    }
    // fsync runs whatever the outcome, and its error counts only when nothing failed before.
    if (::fsync(fd) != 0 && error == 0) {
        error = errno;
    }
    return result;
}

}  // namespace platform

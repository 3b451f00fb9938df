#pragma once
// A RIFF AVI 1.0 writer shaped like the AVIFile calls the recorders make: create a file, add
// streams with their header and format, write samples at a sample index, close. Skipped indices
// of a stream without a sample size (video) become empty chunks, so the index stays the time;
// every chunk is listed in `idx1`. Bytes are written field by field, little-endian.
// The file is a valid AVI from Create on: its headers are written then and kept current as it
// grows, so a program that dies while writing leaves a file that plays up to the last refresh
// (without `idx1`, which readers do without by scanning movi); RepairAvi finishes such a file.
// The writer holds an advisory lock (flock) on the file while it is open.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t MakeFourCC(const char (&tag)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24;
}

// `idx1` flag of a chunk that starts a decodable sample.
inline constexpr uint32_t kAviKeyFrame = 0x10;
// `avih` flag: the file has an `idx1`.
inline constexpr uint32_t kAviHasIndex = 0x10;

// The `strh` fields a caller chooses; length and start are the writer's.
struct AviStreamInfo {
    uint32_t fccType = 0;  // "vids" or "auds"
    uint32_t fccHandler = 0;
    uint32_t flags = 0;
    uint16_t priority = 0;
    uint16_t language = 0;
    uint32_t initialFrames = 0;
    uint32_t scale = 1;
    uint32_t rate = 1;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0xFFFFFFFF;
    uint32_t sampleSize = 0;  // 0: one chunk per sample (video)
    int16_t frameLeft = 0;
    int16_t frameTop = 0;
    int16_t frameRight = 0;
    int16_t frameBottom = 0;
};

struct AviFileParams {
    // How often a growing file's data reaches the disk and its headers are made current.
    std::chrono::milliseconds headerRefresh{1000};
};

class AviFile {
public:
    // Where the `movi` list begins: the headers are written in front of it at Close.
    static constexpr uint32_t kMoviListOffset = 2036;
    // A RIFF size is 32 bits; the writer refuses a chunk that would leave no room for the index.
    static constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

    AviFile() = default;
    explicit AviFile(AviFileParams params) : m_params(params) {}
    // Closes an open file (headers and index written).
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // Makes a new file at path; never replaces an existing one (false, errno EEXIST).
    bool Create(const std::string& path);
    // Index of the new stream, or -1 (no file, or the header area is full).
    int CreateStream(const AviStreamInfo& info);
    // The `strf` bytes; false when no such stream or the headers would not fit in front of movi.
    bool SetFormat(int stream, std::span<const uint8_t> format);
    // An extra chunk of the header area (in front of movi), replacing one of the same id; false
    // when no file is open or the headers would not fit. Written with the next refresh.
    bool WriteData(uint32_t chunkId, std::span<const uint8_t> data);
    // Writes samples at sample index start. A stream without a sample size takes one sample per
    // call and fills skipped indices with empty chunks; a stream with one takes whole samples
    // contiguously (start must be its length). false on any other start, an unknown stream or a
    // file beyond the RIFF limit. A failed disk write also answers false and ends writing: what
    // reached the disk before it is kept and Close still makes a valid file of it.
    bool Write(int stream, uint32_t start, uint32_t samples, std::span<const uint8_t> data,
               uint32_t flags);
    // Hands every chunk written so far to the kernel with headers that count it (no flush to
    // the disk): a program killed from here on leaves them all in the file.
    bool WriteOut();
    // Writes the headers, then the index, and with sync flushes the file to disk; true when all
    // of it was. A failed index write leaves the file valid without one. Without sync the flush
    // is the caller's, on a descriptor it took from Descriptor before.
    bool Close(bool sync = true);

    bool IsOpen() const { return m_fd >= 0; }
    // Bytes in the file so far, index not counted.
    uint64_t Size() const { return m_end; }
    bool Broken() const { return m_broken; }
    uint32_t StreamLength(int stream) const;
    // True while the open file is still the one at path (not unlinked, moved or replaced).
    bool IsAt(const std::string& path) const;
    // errno of the last failure.
    int LastError() const { return m_error; }
    // The open file's descriptor (-1 when none); a duplicate keeps the writer's lock past Close.
    int Descriptor() const { return m_fd; }

private:
    struct Stream {
        AviStreamInfo info;
        std::vector<uint8_t> format;
        uint32_t chunkId = 0;
        uint32_t length = 0;
        uint32_t largestChunk = 0;
    };
    struct IndexEntry {
        uint32_t chunkId;
        uint32_t flags;
        uint32_t offset;  // from the `movi` FourCC
        uint32_t size;
    };

    // What is on disk: a failed flush goes back to it.
    struct Mark {
        uint64_t end = 0;
        size_t indexSize = 0;
        std::vector<std::pair<uint32_t, uint32_t>> lengths;  // length, largest chunk
    };

    // indexBytes: the size of the idx1 chunk behind movi, 0 when there is none.
    std::vector<uint8_t> Headers(uint64_t end, uint32_t indexBytes) const;
    void AppendChunk(uint32_t chunkId, std::span<const uint8_t> data, uint32_t flags);
    bool Flush();
    // Flushes and writes the headers of what is on disk.
    bool Refresh();
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);

    AviFileParams m_params;
    int m_fd = -1;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_data;
    std::chrono::steady_clock::time_point m_lastRefresh;
    bool m_headersStale = false;
    uint64_t m_headersAt = 0;  // the end the headers on disk count
    std::vector<uint8_t> m_pending;
    std::vector<Stream> m_streams;
    std::vector<IndexEntry> m_index;
    Mark m_flushed;
    uint64_t m_end = 0;
    int m_error = 0;
    bool m_broken = false;
};

}  // namespace platform

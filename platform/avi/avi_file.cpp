/*
 * Writes an AVI file incrementally through one descriptor. Create lays down headers and an empty
 * movi list whose first chunk goes at byte 2048. Write appends chunks and their idx1 entries to an
 * in-memory buffer, Flush sends that buffer to the on-disk end, and Refresh rewrites the
 * fixed-size header area in place so it counts what was flushed. m_end is the logical end
 * including buffered bytes, and m_flushed records the on-disk state that a failed flush rolls back
 * to. Calls that change the header area apply the change, then undo it when Headers no longer fits
 * in front of movi.
 */
#include "platform/avi/avi_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

constexpr uint32_t kRiff = MakeFourCC("RIFF");
constexpr uint32_t kList = MakeFourCC("LIST");
constexpr uint32_t kJunk = MakeFourCC("JUNK");
constexpr uint32_t kVids = MakeFourCC("vids");
// First byte after the movi LIST head ('LIST', size, 'movi'), where the first chunk goes: 2036 +
// 12 = 2048. Its idx1 offset is 4, counted from 2044.
constexpr uint32_t kMoviData = AviFile::kMoviListOffset + 12;
// idx1 offsets count from the `movi` FourCC.
constexpr uint32_t kMoviBase = AviFile::kMoviListOffset + 8;
constexpr size_t kChunkHead = 8;
constexpr size_t kIndexEntry = 16;
// The strh and avih bodies as Headers writes them: avih is 14 u32 counting its 16 zero bytes, strh
// is 11 u32, two u16 and four i16.
constexpr size_t kStrhBytes = 56;
constexpr size_t kAvihBytes = 56;
// Chunks gather in memory and reach the disk in writes of about this size.
constexpr size_t kFlushBytes = 1 << 20;

// Grows a byte vector with little-endian fields; Put32 patches a size placeholder once the bytes
// it covers have been appended, and needs four bytes already written at that position.
class LeBytes {
public:
    void U16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v));
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) {
            m_bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
    void Raw(std::span<const uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    void Zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    // Patches a u32 written earlier.
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m_bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    size_t Size() const { return m_bytes.size(); }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Builds a stream's movi chunk id from two decimal digits of its index, then 'dc' for video or
// 'wb' for anything else, so stream 1 of type vids gets '01dc'. The high half of the suffix FourCC
// supplies the two letters, and the index must stay below 100.
uint32_t StreamChunkId(size_t stream, uint32_t fccType) {
    const char two[3] = {static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10),
                         0};
    const uint32_t suffix =
        fccType == kVids ? MakeFourCC("00dc") & 0xFFFF0000 : MakeFourCC("00wb") & 0xFFFF0000;
    return static_cast<uint32_t>(static_cast<uint8_t>(two[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(two[1])) << 8 | suffix;
}

// RIFF chunks are padded to an even length: 5 becomes 6, 6 stays 6.
uint32_t Padded(size_t n) {
    return static_cast<uint32_t>(n + (n & 1));
}

}  // namespace

AviFile::~AviFile() {
    // Close with its default sync, so a writer left open still ends with headers and an index.
    Close();
}

bool AviFile::Create(const std::string& path) {
    // A writer with a file open refuses a second Create with EBUSY and keeps the open file.
    if (m_fd >= 0) {
        m_error = EBUSY;
        return false;
    }
    // O_EXCL makes an existing path fail with EEXIST instead of truncating it.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    m_streams.clear();
    m_data.clear();
    m_index.clear();
    m_pending.clear();
    // Room above the flush threshold, since the buffer is flushed only after it reaches
    // kFlushBytes and the last chunk may push it past.
    m_pending.reserve(kFlushBytes + kFlushBytes / 4);
    m_broken = false;
    m_error = 0;
    m_flushed = Mark{};
    // Nothing past the headers is on disk yet, so both ends start at the first chunk's position,
    // 2048.
    m_flushed.end = kMoviData;
    m_end = kMoviData;
    // Held while writing, so a recovery run elsewhere leaves this file alone.
    int locked = 0;
    // flock is retried when a signal interrupts it; any other failure ends the loop with locked
    // nonzero.
    while ((locked = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // An empty file with headers from the first byte on.
    if (locked != 0 || !WriteAt(0, Headers(m_end, 0))) {
        // errno still holds flock's error here, while a WriteAt failure has already set m_error;
        // the half-made file is removed because this call created it.
        m_error = locked != 0 ? errno : m_error;
        ::unlink(path.c_str());
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_headersStale = false;
    // The on-disk headers now count everything, so WriteOut has nothing to do until data or a
    // header change arrives.
    m_headersAt = m_end;
    m_lastRefresh = std::chrono::steady_clock::now();
    return true;
}

int AviFile::CreateStream(const AviStreamInfo& info) {
    // The cap of 99 keeps stream indices to the two digits StreamChunkId writes.
    if (m_fd < 0 || m_broken || m_streams.size() >= 99) {
        return -1;
    }
    Stream stream;
    stream.info = info;
    stream.chunkId = StreamChunkId(m_streams.size(), info.fccType);
    m_streams.push_back(stream);
    // Every stream has a Mark entry, so Flush can roll its length back by index.
    m_flushed.lengths.emplace_back(0, 0);
    // Headers grows past kMoviData when the header area overflows, so the stream just added is
    // taken out again.
    if (Headers(m_end, 0).size() > kMoviData) {
        m_streams.pop_back();
        m_flushed.lengths.pop_back();
        return -1;
    }
    m_headersStale = true;
    return static_cast<int>(m_streams.size() - 1);
}

bool AviFile::SetFormat(int stream, std::span<const uint8_t> format) {
    if (m_fd < 0 || stream < 0 || static_cast<size_t>(stream) >= m_streams.size()) {
        return false;
    }
    // previous first holds the new bytes; after the swap it holds the old ones, ready to be
    // swapped back.
    std::vector<uint8_t> previous(format.begin(), format.end());
    m_streams[stream].format.swap(previous);
    if (Headers(m_end, 0).size() > kMoviData) {
        m_streams[stream].format.swap(previous);
        return false;
    }
    m_headersStale = true;
    return true;
}

bool AviFile::WriteData(uint32_t chunkId, std::span<const uint8_t> data) {
    if (m_fd < 0) {
        return false;
    }
    // Chunks keep the order in which they were first written; a repeated id replaces the bytes in
    // place.
    auto entry = std::find_if(m_data.begin(), m_data.end(),
                              [chunkId](const auto& d) { return d.first == chunkId; });
    const bool added = entry == m_data.end();
    if (added) {
        m_data.emplace_back(chunkId, std::vector<uint8_t>{});
        entry = m_data.end() - 1;
    }
    std::vector<uint8_t> previous(data.begin(), data.end());
    entry->second.swap(previous);
    // On overflow a new entry is removed and a replaced one gets its old bytes back, leaving the
    // header area as before.
    if (Headers(m_end, 0).size() > kMoviData) {
        if (added) {
            m_data.pop_back();
        } else {
            entry->second.swap(previous);
        }
        return false;
    }
    m_headersStale = true;
    return true;
}

// An unknown stream reads as 0 rather than failing.
uint32_t AviFile::StreamLength(int stream) const {
    if (stream < 0 || static_cast<size_t>(stream) >= m_streams.size()) {
        return 0;
    }
    return m_streams[stream].length;
}

bool AviFile::Write(int stream, uint32_t start, uint32_t samples, std::span<const uint8_t> data,
                    uint32_t flags) {
    if (m_fd < 0 || m_broken || stream < 0 || static_cast<size_t>(stream) >= m_streams.size() ||
        samples == 0) {
        return false;
    }
    Stream& s = m_streams[stream];
    uint64_t fillers = 0;
    // A stream without a sample size takes one sample per call at any index not below its length;
    // 0xFFFFFFFF is refused because start + 1 would wrap to 0.
    if (s.info.sampleSize == 0) {
        if (samples != 1 || start < s.length || start == 0xFFFFFFFFu) {
            return false;
        }
        // With length 3 and start 5, two empty chunks stand for samples 3 and 4, then the data
        // chunk for 5 follows, and the length becomes 6.
        fillers = start - s.length;
    } else if (start != s.length || data.size() != uint64_t{samples} * s.info.sampleSize ||
               uint64_t{s.length} + samples > 0xFFFFFFFFull) {
        // A sized stream only continues at its length, with exactly samples × sampleSize bytes,
        // and its length must stay within 32 bits.
        return false;
    }
    // Room for these chunks and, later, the whole index.
    const uint64_t chunks = fillers + 1;
    // Counts each new chunk's head, the padded data (fillers are empty), one idx1 entry for every
    // chunk already indexed or about to be, and idx1's own head, so Close can always append the
    // index within the RIFF limit.
    const uint64_t after = m_end + chunks * kChunkHead + Padded(data.size()) +
                           (m_index.size() + chunks) * kIndexEntry + kChunkHead;
    if (after > kMaxFileBytes) {
        m_error = EFBIG;
        return false;
    }
    // Fillers carry flags 0, so they are never key frames, and take only an 8-byte head each.
    for (uint64_t i = 0; i < fillers; ++i) {
        AppendChunk(s.chunkId, {}, 0);
    }
    AppendChunk(s.chunkId, data, flags);
    s.length = s.info.sampleSize == 0 ? start + 1 : s.length + samples;
    // The largest chunk feeds the suggested buffer sizes in avih and strh.
    if (data.size() > s.largestChunk) {
        s.largestChunk = static_cast<uint32_t>(data.size());
    }
    // Stale headers or an elapsed refresh interval write everything out now; otherwise the buffer
    // is flushed only once it reaches 1 MiB.
    if (m_headersStale ||
        std::chrono::steady_clock::now() - m_lastRefresh >= m_params.headerRefresh) {
        return Refresh();
    }
    return m_pending.size() < kFlushBytes || Flush();
}

bool AviFile::Refresh() {
    // Flushes first, so the headers written next count only bytes that are on disk.
    if (!Flush()) {
        return false;
    }
    // In place in front of movi: the file does not grow, so only a failing disk refuses it.
    if (!WriteAt(0, Headers(m_end, 0))) {
        // A failed header write ends writing: later Write calls refuse, and Close still tries to
        // make a valid file.
        m_broken = true;
        return false;
    }
    m_headersStale = false;
    m_headersAt = m_end;
    m_lastRefresh = std::chrono::steady_clock::now();
    return true;
}

void AviFile::AppendChunk(uint32_t chunkId, std::span<const uint8_t> data, uint32_t flags) {
    // The head's size field is the unpadded length; the pad byte after odd data is not counted in
    // it.
    LeBytes head;
    head.U32(chunkId);
    head.U32(static_cast<uint32_t>(data.size()));
    m_pending.insert(m_pending.end(), head.Bytes().begin(), head.Bytes().end());
    m_pending.insert(m_pending.end(), data.begin(), data.end());
    if ((data.size() & 1) != 0) {
        m_pending.push_back(0);
    }
    // The offset counts from the movi FourCC at 2044, so the first chunk at 2048 gets 4; the size
    // is again unpadded.
    m_index.push_back(IndexEntry{chunkId, flags, static_cast<uint32_t>(m_end - kMoviBase),
                                 static_cast<uint32_t>(data.size())});
    m_end += kChunkHead + Padded(data.size());
}

bool AviFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    // pwrite may write less than asked, so the loop continues from where it stopped; a call that
    // writes nothing is reported as ENOSPC.
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AviFile::Flush() {
    if (m_pending.empty()) {
        return true;
    }
    // Buffered bytes always begin at the on-disk end, because m_end is m_flushed.end plus the
    // buffer.
    if (!WriteAt(m_flushed.end, m_pending)) {
        // Back to what is on disk, so Close indexes only whole chunks.
        m_broken = true;
        m_pending.clear();
        m_end = m_flushed.end;
        // Shrinking the index drops the entries of chunks that were only buffered; any of their
        // bytes that reached the disk are cut off by Close's ftruncate.
        m_index.resize(m_flushed.indexSize);
        for (size_t i = 0; i < m_streams.size(); ++i) {
            m_streams[i].length = m_flushed.lengths[i].first;
            m_streams[i].largestChunk = m_flushed.lengths[i].second;
        }
        return false;
    }
    // Records the new on-disk state that a later failure returns to.
    m_pending.clear();
    m_flushed.end = m_end;
    m_flushed.indexSize = m_index.size();
    for (size_t i = 0; i < m_streams.size(); ++i) {
        m_flushed.lengths[i] = {m_streams[i].length, m_streams[i].largestChunk};
    }
    return true;
}

std::vector<uint8_t> AviFile::Headers(uint64_t end, uint32_t indexBytes) const {
    LeBytes b;
    b.U32(kRiff);
    // The RIFF size covers everything after its first 8 bytes: movi up to end, plus idx1 and its
    // head when present.
    b.U32(static_cast<uint32_t>(end + (indexBytes > 0 ? indexBytes + kChunkHead : 0) - 8));
    b.U32(MakeFourCC("AVI "));
    b.U32(kList);
    // Offset of the hdrl size placeholder, patched once every stream's strl is written.
    const size_t hdrlSize = b.Size();
    b.U32(0);
    b.U32(MakeFourCC("hdrl"));

    const Stream* video = nullptr;
    // avih gets the largest suggested size or chunk over all streams.
    uint32_t suggested = 0;
    for (const Stream& s : m_streams) {
        if (video == nullptr && s.info.fccType == kVids) {
            video = &s;
        }
        suggested = std::max({suggested, s.info.suggestedBufferSize, s.largestChunk});
    }
    b.U32(MakeFourCC("avih"));
    b.U32(kAvihBytes);
    // Microseconds per frame of the first video stream: scale 1 and rate 25 give 40000; 0 when
    // there is no video or its rate is 0.
    b.U32(video != nullptr && video->info.rate != 0
              ? static_cast<uint32_t>(uint64_t{video->info.scale} * 1000000 / video->info.rate)
              : 0);
    b.U32(0);  // max bytes per second
    b.U32(0);  // padding granularity
    b.U32(indexBytes > 0 ? kAviHasIndex : 0);
    b.U32(video != nullptr ? video->length : 0);
    b.U32(0);  // initial frames
    b.U32(static_cast<uint32_t>(m_streams.size()));
    b.U32(suggested);
    // Frame width and height come from the first video stream's rectangle, for example right 640
    // minus left 0.
    b.U32(video != nullptr ? static_cast<uint32_t>(video->info.frameRight - video->info.frameLeft)
                           : 0);
    b.U32(video != nullptr ? static_cast<uint32_t>(video->info.frameBottom - video->info.frameTop)
                           : 0);
    b.Zeros(16);

    for (const Stream& s : m_streams) {
        b.U32(kList);
        // Each strl's size is patched once its strh and strf are appended.
        const size_t strlSize = b.Size();
        b.U32(0);
        b.U32(MakeFourCC("strl"));
        b.U32(MakeFourCC("strh"));
        b.U32(kStrhBytes);
        b.U32(s.info.fccType);
        b.U32(s.info.fccHandler);
        b.U32(s.info.flags);
        b.U16(s.info.priority);
        b.U16(s.info.language);
        b.U32(s.info.initialFrames);
        b.U32(s.info.scale);
        b.U32(s.info.rate);
        b.U32(0);  // start
        // The writer's sample count, which includes the empty filler chunks of a video stream.
        b.U32(s.length);
        b.U32(std::max(s.info.suggestedBufferSize, s.largestChunk));
        b.U32(s.info.quality);
        b.U32(s.info.sampleSize);
        b.I16(s.info.frameLeft);
        b.I16(s.info.frameTop);
        b.I16(s.info.frameRight);
        b.I16(s.info.frameBottom);
        b.U32(MakeFourCC("strf"));
        // The strf size is the unpadded format length, and an odd one gets a pad byte.
        b.U32(static_cast<uint32_t>(s.format.size()));
        b.Raw(s.format);
        if ((s.format.size() & 1) != 0) {
            b.Zeros(1);
        }
        b.Put32(strlSize, static_cast<uint32_t>(b.Size() - strlSize - 4));
    }
    b.Put32(hdrlSize, static_cast<uint32_t>(b.Size() - hdrlSize - 4));
    // WriteData chunks sit after hdrl, inside the header area.
    for (const auto& [chunkId, data] : m_data) {
        b.U32(chunkId);
        b.U32(static_cast<uint32_t>(data.size()));
        b.Raw(data);
        if ((data.size() & 1) != 0) {
            b.Zeros(1);
        }
    }
    // The headers must leave room for the JUNK head; when they do not, the padding makes the
    // result longer than kMoviData, which is what the callers test for.
    if (b.Size() + kChunkHead > kMoviListOffset) {
        // Does not fit: the caller refuses the change that made it so.
        b.Zeros(kMoviData);
        return std::move(b.Bytes());
    }
    // JUNK fills the gap so movi always starts at kMoviListOffset and its data at 2048, whatever
    // the headers hold; a JUNK of size 0 is allowed.
    const size_t junk = kMoviListOffset - b.Size() - kChunkHead;
    b.U32(kJunk);
    b.U32(static_cast<uint32_t>(junk));
    b.Zeros(junk);
    b.U32(kList);
    // The movi list size counts from its 'movi' FourCC at 2044 up to end.
    b.U32(static_cast<uint32_t>(end - kMoviListOffset - 8));
    b.U32(MakeFourCC("movi"));
    return std::move(b.Bytes());
}

bool AviFile::WriteOut() {
    if (m_fd < 0 || m_broken) {
        return false;
    }
    // Nothing new since the last refresh: no write, however long the quiet lasts.
    if (m_pending.empty() && !m_headersStale && m_headersAt == m_end) {
        return true;
    }
    // Buffered data, a header change, or a flush whose headers were not yet rewritten each lead to
    // a full Refresh.
    return Refresh();
}

bool AviFile::Close(bool sync) {
    if (m_fd < 0) {
        return false;
    }
    // ok already fails for a broken writer, but the index of its whole chunks is still written
    // below.
    bool ok = Flush() && !m_broken;
    LeBytes idx;
    idx.U32(MakeFourCC("idx1"));
    idx.U32(static_cast<uint32_t>(m_index.size() * kIndexEntry));
    for (const IndexEntry& e : m_index) {
        idx.U32(e.chunkId);
        idx.U32(e.flags);
        idx.U32(e.offset);
        idx.U32(e.size);
    }
    // indexBytes is idx1's body; Headers adds the 8-byte head back.
    const auto indexBytes = static_cast<uint32_t>(idx.Size() - kChunkHead);
    // First a valid file without an index (a failed write may have left a torn chunk past the
    // last whole one), then the index: a disk too full for it keeps the file valid.
    bool whole = ::ftruncate(m_fd, static_cast<off_t>(m_end)) == 0 && WriteAt(0, Headers(m_end, 0));
    // If the index or the headers that count it fail, the file is cut back to m_end and given
    // headers without the index flag, keeping the first failure's error.
    if (whole && !(WriteAt(m_end, idx.Bytes()) && WriteAt(0, Headers(m_end, indexBytes)))) {
        whole = false;
        const int error = m_error;
        if (::ftruncate(m_fd, static_cast<off_t>(m_end)) == 0) {
            WriteAt(0, Headers(m_end, 0));
        }
        m_error = error;
    }
    // ftruncate does not set m_error, so its errno is taken here.
    if (!whole && m_error == 0) {
        m_error = errno;
    }
    // An fsync error replaces m_error only when nothing failed before.
    if (sync && ::fsync(m_fd) != 0 && whole) {
        m_error = errno;
        whole = false;
    }
    ok = ok && whole;
    // Closing also ends the flock lock held through this descriptor, unless a duplicate still
    // holds it.
    if (::close(m_fd) != 0 && ok) {
        m_error = errno;
        ok = false;
    }
    // State is cleared so the object can Create again; m_broken, m_error and Size stay readable by
    // the caller.
    m_fd = -1;
    m_pending = {};
    m_index = {};
    m_streams.clear();
    m_data.clear();
    m_flushed = Mark{};
    return ok;
}

bool AviFile::IsAt(const std::string& path) const {
    if (m_fd < 0) {
        return false;
    }
    struct stat open {};
    struct stat named {};
    // An st_nlink of 0 means the open file was unlinked; a matching device and inode mean path
    // still names this file, not a replacement.
    return ::fstat(m_fd, &open) == 0 && open.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace platform

#pragma once
// A single-writer, single-reader byte ring of timestamped records used in place: the writer
// reserves room, fills it and commits; the reader holds the oldest record and releases it.
// Nothing is copied twice and nothing is allocated per record.
//
// Each record is packed at any byte offset: u32 length including the 12-byte head, u64
// timestamp in ms (0 = none), payload. A record never wraps; a u32 0xFFFFFFFF at the write
// offset sends readers back to offset 0.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/media_clock.h"

namespace media {

class CPacketQueue {
public:
    // The desktop viewer builds an older state of the queue: no timed read and no wake, and a
    // fill figure taken from the write offset alone.
    enum class Flavor { kControl, kViewer };

    static constexpr int kHeadSize = 12;
    static constexpr uint32_t kWrapMarker = 0xFFFFFFFF;
    // Answers of Get, GetTimed.
    static constexpr int kRecord = 1;
    static constexpr int kNothing = 0;
    static constexpr int kAborted = -1;

    // clock may be null when GetTimed is never used.
    CPacketQueue(const CMediaClock* clock, int size, Flavor flavor = Flavor::kControl);
    ~CPacketQueue();
    CPacketQueue(const CPacketQueue&) = delete;
    CPacketQueue& operator=(const CPacketQueue&) = delete;

    // Address of len payload bytes inside the ring, or null: a reservation already open, a
    // record longer than the ring, no room without wait, or the queue aborted while full.
    uint8_t* Reserve(int len, bool wait, bool overwrite);
    // 1, or 0 when nothing is reserved or len exceeds the reservation (nothing changes then).
    int Commit(int len, uint64_t ts);
    // kRecord with the oldest record held; kNothing when empty without wait or a record is
    // already held; kAborted when aborted and empty.
    int Get(uint8_t*& data, int& len, uint64_t& ts, bool wait);
    // Like Get with wait, waiting at most waitFor: kNothing when none came by then.
    int GetWithin(uint8_t*& data, int& len, uint64_t& ts, std::chrono::milliseconds waitFor);
    // Like Get, but hands a record out only when the clock says it is due. same tells that the
    // record was handed out before.
    int GetTimed(uint8_t*& data, int& len, uint64_t& ts, bool& same, bool skipLate, bool wait,
                 int64_t offset);
    void Release(bool advance);
    // Removes the record at the read offset unless the reader holds it.
    void SkipRecord();
    // Offset of the record after the one at off, -1 when that is the write offset.
    int NextRecord(int off);
    // Makes an empty read answer kAborted and wakes every waiter; the next Commit or Reset
    // clears it.
    void Abort();
    // Cuts a timed read's clock wait short.
    void Wake();
    // Empties the queue when nothing is reserved or held → 1, else 0.
    int Reset();
    bool IsEmpty();
    int FillPercent();
    // Waits until the queue is empty → true, or aborted or closed → false.
    bool WaitEmpty();
    // Wakes everyone and frees the ring; every later call refuses.
    void Close();

    int Size() const { return m_size; }
    // Records found damaged and dropped with everything after them.
    uint64_t CorruptCount();

private:
    bool HasRecordLocked() const;
    bool IsEmptyLocked() const;
    bool RoomLocked(int need) const;
    // Length of the record at off, checked against the ring and the write offset; -1 when the
    // stored head cannot be a record.
    int RecordLengthLocked(int off) const;
    uint64_t TimestampLocked(int off) const;
    bool MarkerAtLocked(int off) const;
    // false when the record at the read offset was damaged (the queue is then dropped).
    bool SkipRecordLocked();
    // dropDamaged: a bad head at or after off is damage, and the queue is dropped.
    int NextRecordLocked(int off, bool dropDamaged);
    void NormaliseEmptyLocked();
    void DropAllLocked();
    void SignalSpaceLocked();
    int WaitForRecordLocked(
        std::unique_lock<std::mutex>& lock, bool wait,
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
    int GetLocked(std::unique_lock<std::mutex>& lock, uint8_t*& data, int& len, uint64_t& ts,
                  bool wait, std::chrono::steady_clock::time_point until);

    const CMediaClock* const m_clock;
    const int m_size;
    const Flavor m_flavor;
    std::vector<uint8_t> m_ring;

    std::mutex m_mutex;
    std::condition_variable m_dataCv;
    std::condition_variable m_spaceCv;
    std::condition_variable m_wakeCv;
    std::condition_variable m_emptyCv;
    int m_reserved = -1;
    int m_held = -1;
    int m_write = 0;
    int m_read = 0;
    bool m_writerWaiting = false;
    bool m_readerWaiting = false;
    bool m_emptyWaiting = false;
    bool m_aborted = false;
    bool m_closed = false;
    bool m_kept = false;
    bool m_woken = false;
    // Moves whenever something other than the reader's own read moves the read offset, so a
    // timed read that waited knows its candidate may be gone.
    uint64_t m_dropEpoch = 0;
    uint64_t m_corrupt = 0;
};

}  // namespace media

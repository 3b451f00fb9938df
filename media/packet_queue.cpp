/*
 * Keeps the ring's state in two offsets under one mutex: the read offset sits at m_size when the
 * queue is empty, and the two offsets meeting with no reservation open means the ring is full.
 * Public calls take that mutex, and the *Locked helpers assume it is held; lengths read from the
 * ring are checked by RecordLengthLocked, and a bad one drops the whole queue. Four condition
 * variables separate the waits for data, for space, for a timed read's due time and for an empty
 * queue. Reserve needs a Commit before the next Reserve, and a held record needs a Release before
 * the next read.
 */
#include "media/packet_queue.h"

#include <chrono>
#include <cstring>

namespace media {

namespace {

// Records start at any byte offset, so every access goes through memcpy.
uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Stores use the host's byte order, matching the loads.
void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}
void Store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

CPacketQueue::CPacketQueue(const CMediaClock* clock, int size, Flavor flavor)
    : m_clock(clock), m_size(size > 0 ? size : 0), m_flavor(flavor) {
    // Four spare bytes: the wrap marker may be stored, and read, closer than 4 bytes to the end.
    m_ring.assign(static_cast<size_t>(m_size) + 4, 0);
    // A read offset at m_size is the empty state. A negative size is taken as 0, which leaves a
    // ring on which every Reserve fails.
    m_read = m_size;
}

CPacketQueue::~CPacketQueue() = default;

bool CPacketQueue::IsEmptyLocked() const {
    // read = write alone is also the full state; with a reservation open it means the reader
    // has caught up with the writer.
    return m_read >= m_size || (m_read == m_write && m_reserved >= 0);
}

bool CPacketQueue::HasRecordLocked() const {
    return !m_closed && !IsEmptyLocked();
}

bool CPacketQueue::RoomLocked(int need) const {
    // Room ahead of the writer and before the reader; this also covers the empty state, with
    // m_read at m_size and m_write at 0. For example size 100, write 20 and read 60 fit a need of
    // 40 exactly and leave the ring full.
    if (m_read - m_write >= need) {
        return true;
    }
    // With the reader behind the writer the record goes at the tail or, after a wrap, before the
    // reader; size 100, read 30, write 80 and need 25 leave 20 tail bytes, so it fits only at
    // offset 0.
    if (m_read <= m_write && m_read != m_write) {
        return m_size - m_write >= need || m_read >= need;
    }
    return false;
}

bool CPacketQueue::MarkerAtLocked(int off) const {
    return Load32(m_ring.data() + off) == kWrapMarker;
}

int CPacketQueue::RecordLengthLocked(int off) const {
    if (off < 0 || off >= m_size) {
        return -1;
    }
    const uint32_t len = Load32(m_ring.data() + off);
    // A record before the write offset must end by it; one after it must end by the ring's end.
    // With write 40, a head at 10 may claim at most 30 bytes.
    const int limit = off < m_write ? m_write : m_size;
    if (len < static_cast<uint32_t>(kHeadSize) || len > static_cast<uint32_t>(limit - off)) {
        return -1;
    }
    return static_cast<int>(len);
}

uint64_t CPacketQueue::TimestampLocked(int off) const {
    return Load64(m_ring.data() + off + 4);
}

void CPacketQueue::SignalSpaceLocked() {
    // notify_one suffices for the single writer, and it is sent only when that writer has said it
    // sleeps.
    if (m_writerWaiting) {
        m_writerWaiting = false;
        m_spaceCv.notify_one();
    }
}

void CPacketQueue::NormaliseEmptyLocked() {
    // The canonical empty state: the next record starts at offset 0 with the whole ring free.
    m_write = 0;
    m_read = m_size;
    if (m_emptyWaiting) {
        m_emptyWaiting = false;
        m_emptyCv.notify_all();
    }
}

void CPacketQueue::DropAllLocked() {
    ++m_corrupt;
    ++m_dropEpoch;
    m_kept = false;
    // The writer still holds a pointer at m_write, so that offset cannot be moved to 0.
    if (m_reserved >= 0) {
        // The open reservation becomes the next record.
        m_read = m_write;
    } else {
        NormaliseEmptyLocked();
    }
    SignalSpaceLocked();
}

bool CPacketQueue::SkipRecordLocked() {
    if (IsEmptyLocked()) {
        return true;
    }
    const int len = RecordLengthLocked(m_read);
    if (len < 0) {
        DropAllLocked();
        return false;
    }
    // Each skip moves the epoch, so a timed read waiting on a record re-checks it.
    ++m_dropEpoch;
    m_read += len;
    // A record ending exactly at the ring's end wraps to 0 without a marker. At the write offset
    // the bytes are not yet a record, so no marker is looked for there.
    if (m_read >= m_size) {
        m_read = 0;
    } else if (m_read != m_write && MarkerAtLocked(m_read)) {
        // Records before the write offset are never followed by a marker.
        if (m_read < m_write) {
            DropAllLocked();
            return false;
        }
        m_read = 0;
    }
    // Catching up with the writer empties the queue; with a reservation open the offsets stay,
    // since the writer's offset cannot move.
    if (m_read == m_write && m_reserved < 0) {
        NormaliseEmptyLocked();
    }
    m_kept = false;
    SignalSpaceLocked();
    return true;
}

int CPacketQueue::NextRecordLocked(int off, bool dropDamaged) {
    if (off < 0 || off >= m_size || IsEmptyLocked()) {
        return -1;
    }
    int n;
    if (MarkerAtLocked(off)) {
        // A marker only ever lies beyond the write offset; one before it would send the scan
        // back over records already passed.
        if (off < m_write) {
            if (dropDamaged) {
                DropAllLocked();
            }
            return -1;
        }
        n = 0;
    } else {
        const int len = RecordLengthLocked(off);
        if (len < 0) {
            if (dropDamaged) {
                DropAllLocked();
            }
            return -1;
        }
        n = off + len;
    }
    // As in SkipRecordLocked, a record ending at the ring's end continues at 0, and a marker
    // beyond the writer sends the scan to 0. Reaching the write offset means no later record.
    if (n >= m_size) {
        n = 0;
    }
    if (n == m_write) {
        return -1;
    }
    if (MarkerAtLocked(n)) {
        if (n < m_write) {
            if (dropDamaged) {
                DropAllLocked();
            }
            return -1;
        }
        n = 0;
        if (n == m_write) {
            return -1;
        }
    }
    return n;
}

uint8_t* CPacketQueue::Reserve(int len, bool wait, bool overwrite) {
    if (len < 0 || len > m_size - kHeadSize) {
        return nullptr;
    }
    // len is bounded so that head and payload fit in the ring; need is the full record size.
    const int need = len + kHeadSize;
    std::unique_lock lock(m_mutex);
    if (m_closed || m_reserved >= 0) {
        return nullptr;
    }
    while (!RoomLocked(need)) {
        if (m_closed) {
            return nullptr;
        }
        // An overwriting writer drops the oldest records until its record fits, but only while the
        // reader holds none, since a held record's bytes must stay put; otherwise the wait rules
        // below apply.
        if (overwrite && m_held < 0) {
            SkipRecordLocked();
            continue;
        }
        // A writer that would wait on a queue nobody reads any more gives up instead.
        if (!wait || m_aborted) {
            return nullptr;
        }
        m_writerWaiting = true;
        m_spaceCv.wait(lock);
    }
    // With no room at the tail the marker sends readers on to 0, where RoomLocked found space
    // before the reader.
    if (m_size - m_write < need) {
        Store32(m_ring.data() + m_write, kWrapMarker);
        m_write = 0;
        if (m_read == m_write) {
            m_read = m_size;
        }
    }
    m_reserved = len;
    return m_ring.data() + m_write + kHeadSize;
}

int CPacketQueue::Commit(int len, uint64_t ts) {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_reserved < 0 || len < 0 || len > m_reserved) {
        return 0;
    }
    m_aborted = false;
    uint8_t* head = m_ring.data() + m_write;
    // len may be less than the reservation. The stored length covers head and payload, so 100
    // payload bytes store 112.
    Store32(head, static_cast<uint32_t>(len + kHeadSize));
    Store64(head + 4, ts);
    m_write += len + kHeadSize;
    // A record ending at the ring's end needs no marker; the next one starts at 0.
    if (m_write == m_size) {
        m_write = 0;
    }
    // A read offset at m_size only ever comes with m_write at 0, so the new record sits at offset
    // 0 and becomes the oldest.
    if (m_read == m_size) {
        m_read = 0;
    }
    m_reserved = -1;
    if (m_readerWaiting) {
        m_readerWaiting = false;
        m_dataCv.notify_one();
    }
    return 1;
}

int CPacketQueue::WaitForRecordLocked(std::unique_lock<std::mutex>& lock, bool wait,
                                      std::chrono::steady_clock::time_point until) {
    while (!HasRecordLocked()) {
        if (m_aborted || m_closed) {
            return kAborted;
        }
        if (!wait) {
            return kNothing;
        }
        m_readerWaiting = true;
        // With no deadline the wait has no timeout; the loop re-checks for a record after every
        // wake.
        if (until == std::chrono::steady_clock::time_point::max()) {
            m_dataCv.wait(lock);
        } else if (m_dataCv.wait_until(lock, until) == std::cv_status::timeout &&
                   !HasRecordLocked()) {
            return m_aborted || m_closed ? kAborted : kNothing;
        }
        // A record committed before the Abort is still handed out; Abort ends only the waits that
        // find the queue empty.
        if (m_aborted && !HasRecordLocked()) {
            return kAborted;
        }
    }
    return kRecord;
}

int CPacketQueue::Get(uint8_t*& data, int& len, uint64_t& ts, bool wait) {
    std::unique_lock lock(m_mutex);
    return GetLocked(lock, data, len, ts, wait, std::chrono::steady_clock::time_point::max());
}

int CPacketQueue::GetWithin(uint8_t*& data, int& len, uint64_t& ts,
                            std::chrono::milliseconds waitFor) {
    std::unique_lock lock(m_mutex);
    return GetLocked(lock, data, len, ts, true, std::chrono::steady_clock::now() + waitFor);
}

int CPacketQueue::GetLocked(std::unique_lock<std::mutex>& lock, uint8_t*& data, int& len,
                            uint64_t& ts, bool wait, std::chrono::steady_clock::time_point until) {
    // One record at a time: a second read before Release gets kNothing without waiting.
    if (m_held >= 0) {
        return kNothing;
    }
    for (;;) {
        const int found = WaitForRecordLocked(lock, wait, until);
        if (found != kRecord) {
            return found;
        }
        const int recordLen = RecordLengthLocked(m_read);
        // A damaged head drops the whole queue, and the loop then waits for new records as an
        // empty read would.
        if (recordLen < 0) {
            DropAllLocked();
            continue;
        }
        // m_held keeps the full record length; the read offset moves only on Release(true).
        m_held = recordLen;
        len = recordLen - kHeadSize;
        ts = TimestampLocked(m_read);
        data = m_ring.data() + m_read + kHeadSize;
        return kRecord;
    }
}

int CPacketQueue::GetTimed(uint8_t*& data, int& len, uint64_t& ts, bool& same, bool skipLate,
                           bool wait, int64_t offset) {
    if (m_flavor == Flavor::kViewer || m_clock == nullptr) {
        return kNothing;
    }
    std::unique_lock lock(m_mutex);
    if (m_held >= 0) {
        return kNothing;
    }
    // A waiting read first drops the record the last timed read kept, so that it waits for a newer
    // one; a read without wait may hand the kept record out again.
    if (m_kept && wait) {
        SkipRecordLocked();
    }
    for (;;) {
        const int found = WaitForRecordLocked(lock, wait);
        if (found != kRecord) {
            return found;
        }
        // A negative offset subtracts by unsigned wraparound.
        const uint64_t now = m_clock->Now() + static_cast<uint64_t>(offset);
        int candidate = m_read;
        if (RecordLengthLocked(candidate) < 0) {
            DropAllLocked();
            continue;
        }
        const bool keptAtStart = m_kept;
        // With a kept record the scan starts after it, so the kept record is handed out again,
        // with same set, only when nothing later is due.
        int off = m_kept ? NextRecordLocked(m_read, true) : m_read;
        bool damaged = false;
        while (off >= 0) {
            if (RecordLengthLocked(off) < 0) {
                DropAllLocked();
                damaged = true;
                break;
            }
            const uint64_t recordTs = TimestampLocked(off);
            // The scan stops at a record with no timestamp or one the clock places after now. With
            // skipLate it goes on to the last due record, and the earlier ones are dropped when
            // that record is handed out.
            if (recordTs == 0 || m_clock->Compare(now, recordTs) < 0) {
                break;
            }
            candidate = off;
            if (!skipLate) {
                break;
            }
            off = NextRecordLocked(off, true);
        }
        if (damaged || !HasRecordLocked()) {
            continue;
        }
        const uint64_t candidateTs = TimestampLocked(candidate);
        // A candidate still ahead of now is waited for, up to WaitMs; Wake, Abort or Close cut the
        // wait short. Unless Close or a drop came meanwhile, the candidate is then handed out.
        if (m_clock->Compare(candidateTs, now) > 0) {
            if (!wait) {
                return kNothing;
            }
            const uint64_t waitMs = m_clock->WaitMs(candidateTs);
            if (waitMs > 0) {
                const uint64_t epoch = m_dropEpoch;
                m_woken = false;
                m_wakeCv.wait_for(lock, std::chrono::milliseconds(waitMs),
                                  [this] { return m_woken || m_aborted || m_closed; });
                m_woken = false;
                if (m_closed) {
                    return kAborted;
                }
                // An overwriting writer or a Reset may have dropped the candidate meanwhile.
                if (epoch != m_dropEpoch) {
                    continue;
                }
            }
        }
        const int recordLen = RecordLengthLocked(candidate);
        if (recordLen < 0) {
            DropAllLocked();
            continue;
        }
        m_held = recordLen;
        len = recordLen - kHeadSize;
        ts = TimestampLocked(candidate);
        same = candidate == m_read && keptAtStart;
        m_kept = true;
        // Moving the read offset to a later candidate discards the records before it, which frees
        // space for the writer.
        if (candidate != m_read) {
            m_read = candidate;
            SignalSpaceLocked();
        }
        data = m_ring.data() + candidate + kHeadSize;
        return kRecord;
    }
}

void CPacketQueue::Release(bool advance) {
    std::lock_guard lock(m_mutex);
    if (m_held < 0) {
        return;
    }
    m_held = -1;
    // An overwriting writer may be waiting for the reader to let go.
    SignalSpaceLocked();
    // advance drops the record now; without it the record stays at the read offset, where a timed
    // read can hand it out again.
    if (advance) {
        SkipRecordLocked();
    }
}

void CPacketQueue::SkipRecord() {
    std::lock_guard lock(m_mutex);
    if (m_held < 0 && !m_closed) {
        SkipRecordLocked();
    }
}

int CPacketQueue::NextRecord(int off) {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return -1;
    }
    // off comes from the caller and need not be a record: a bad one is no sign of damage.
    return NextRecordLocked(off, false);
}

void CPacketQueue::Abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    // The waiting flags are cleared because every waiter is notified here; each waiter sets its
    // flag again before it sleeps.
    m_readerWaiting = false;
    m_writerWaiting = false;
    m_emptyWaiting = false;
    m_dataCv.notify_all();
    m_spaceCv.notify_all();
    m_wakeCv.notify_all();
    m_emptyCv.notify_all();
}

void CPacketQueue::Wake() {
    if (m_flavor == Flavor::kViewer) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_wakeCv.notify_all();
}

int CPacketQueue::Reset() {
    std::lock_guard lock(m_mutex);
    // A reservation or a held record points into the ring, so emptying the ring under it is
    // refused.
    if (m_closed || m_reserved >= 0 || m_held >= 0) {
        return 0;
    }
    ++m_dropEpoch;
    m_aborted = false;
    m_kept = false;
    NormaliseEmptyLocked();
    // A writer waiting for space has it now.
    m_writerWaiting = false;
    m_spaceCv.notify_all();
    return 1;
}

bool CPacketQueue::IsEmpty() {
    std::lock_guard lock(m_mutex);
    return IsEmptyLocked();
}

int CPacketQueue::FillPercent() {
    std::lock_guard lock(m_mutex);
    if (m_size == 0) {
        return 0;
    }
    int64_t used;
    if (m_flavor == Flavor::kViewer) {
        used = m_write;
    } else if (IsEmptyLocked()) {
        used = 0;
    } else if (m_read < m_write) {
        used = m_write - m_read;
    } else {
        // For a wrapped ring, size 1000, read 800 and write 200 give 400 bytes, 40 %. Read equal
        // to write with no reservation gives the whole ring, 100 %.
        used = m_size - m_read + m_write;
    }
    return static_cast<int>(used * 100 / m_size);
}

bool CPacketQueue::WaitEmpty() {
    std::unique_lock lock(m_mutex);
    // m_emptyCv is signalled by NormaliseEmptyLocked, Abort and Close; the loop re-checks
    // emptiness after each wake.
    while (!IsEmptyLocked()) {
        if (m_aborted || m_closed) {
            return false;
        }
        m_emptyWaiting = true;
        m_emptyCv.wait(lock);
    }
    return true;
}

void CPacketQueue::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_aborted = true;
    m_woken = true;
    m_readerWaiting = m_writerWaiting = m_emptyWaiting = false;
    m_reserved = m_held = -1;
    m_read = m_size;
    m_write = 0;
    // Swapping with an empty vector frees the ring's memory, not just its contents; the offsets
    // set above make the queue read as empty.
    std::vector<uint8_t>().swap(m_ring);
    m_dataCv.notify_all();
    m_spaceCv.notify_all();
    m_wakeCv.notify_all();
    m_emptyCv.notify_all();
}

uint64_t CPacketQueue::CorruptCount() {
    std::lock_guard lock(m_mutex);
    return m_corrupt;
}

}  // namespace media

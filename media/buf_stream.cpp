/*
 * Frames pass through one CPacketQueue driven by a CMediaClock with a 10 ms threshold. A writer
 * calls BeginWrite to reserve space and EndWrite to commit it; the writer lock stays taken between
 * the two calls, on the writer's thread. Every read goes through AfterRead. Flush holds the writer
 * lock so no new write can start, and raises a flag that the reader sees on its next read, which
 * makes it drop the queue.
 */
#include "media/buf_stream.h"

namespace media {

namespace {
constexpr uint64_t kThresholdMs = 10;
}  // namespace

BufStream::BufStream(int size, const platform::Clock& clock)
    : m_clock(kThresholdMs, clock), m_queue(&m_clock, size) {}

BufStream::~BufStream() {
    m_queue.Close();
}

uint8_t* BufStream::BeginWrite(int len, bool wait, bool tryLock) {
    if (tryLock) {
        // With tryLock set, the call returns null at once while another thread has a write open.
        if (!m_writerLock.try_lock()) {
            return nullptr;
        }
    } else {
        m_writerLock.lock();
    }
    uint8_t* record = m_queue.Reserve(len, wait, false);
    if (record == nullptr) {
        // Nobody would end this write, so keeping the lock would block every other writer.
        m_writerLock.unlock();
        return nullptr;
    }
    m_writer = std::this_thread::get_id();
    return record;
}

int BufStream::EndWrite(int len) {
    // m_writer records the thread that holds the open write. An EndWrite from any other thread
    // does nothing and returns 0.
    if (m_writer.load() != std::this_thread::get_id()) {
        return 0;
    }
    const int committed = m_queue.Commit(len, 0);
    if (committed == 0) {
        // A length beyond the reservation: keep the write open for a corrected EndWrite.
        return 0;
    }
    m_writer = std::thread::id{};
    m_writerLock.unlock();
    return committed;
}

int BufStream::Read(uint8_t*& data, int& len, bool timed, bool wait) {
    uint64_t ts = 0;
    bool same = false;
    return AfterRead(timed ? m_queue.GetTimed(data, len, ts, same, false, true, 0)
                           : m_queue.Get(data, len, ts, wait));
}

int BufStream::ReadWithin(uint8_t*& data, int& len, std::chrono::milliseconds waitFor) {
    uint64_t ts = 0;
    return AfterRead(m_queue.GetWithin(data, len, ts, waitFor));
}

int BufStream::AfterRead(int result) {
    // While a flush is running, every read drops the record it returned and empties the whole
    // queue.
    if (m_flush.load()) {
        m_queue.Release(true);
        m_queue.Reset();
        return CPacketQueue::kNothing;
    }
    return result;
}

void BufStream::ReleaseRead() {
    m_queue.Release(true);
}

void BufStream::Abort() {
    m_queue.Abort();
}

void BufStream::Flush() {
    std::lock_guard lock(m_writerLock);
    m_flush = true;
    m_queue.Wake();
    // Returns only once the reader has emptied the queue, or the stream has been aborted. The flag
    // is then cleared so that later reads are kept.
    m_queue.WaitEmpty();
    m_flush = false;
}

}  // namespace media

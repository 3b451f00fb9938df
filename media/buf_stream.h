#pragma once
// A plain stream of frames for the recorder and the sound player: one queue, one clock, a writer
// lock that serialises several writers, and a flush that empties the queue through its reader.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "media/media_clock.h"
#include "media/packet_queue.h"

namespace media {

class BufStream {
public:
    explicit BufStream(int size, const platform::Clock& clock = platform::SteadyClock::Instance());
    virtual ~BufStream();
    BufStream(const BufStream&) = delete;
    BufStream& operator=(const BufStream&) = delete;

    // Record address, or null (the writer lock is then not kept). On success the writer lock
    // stays taken until EndWrite on the same thread.
    uint8_t* BeginWrite(int len, bool wait, bool tryLock);
    // Commits len bytes and leaves the writer lock; 0 when this thread has no write open.
    int EndWrite(int len);
    // CPacketQueue's answers; after a Flush request the record read is dropped with the rest
    // of the queue and kNothing is answered.
    int Read(uint8_t*& data, int& len, bool timed, bool wait);
    // A plain read that waits at most waitFor: kNothing when no record came by then.
    int ReadWithin(uint8_t*& data, int& len, std::chrono::milliseconds waitFor);
    void ReleaseRead();
    void Abort();
    // Waits until the reader has emptied the queue (or the stream is aborted): call it only
    // while a reader runs or the queue is empty.
    void Flush();

    CPacketQueue& Queue() { return m_queue; }
    CMediaClock& Clock() { return m_clock; }

private:
    // A Flush request drops what was read with the rest of the queue.
    int AfterRead(int result);

    std::atomic<bool> m_flush{false};
    CMediaClock m_clock;
    CPacketQueue m_queue;
    std::recursive_mutex m_writerLock;
    std::atomic<std::thread::id> m_writer{};
};

}  // namespace media

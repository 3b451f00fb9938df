#pragma once
// `CBufferQueue`: the reply datagrams routed to one camera worker, as pool buffers. Once closed
// it refuses pushes for good, gives queued buffers back to their pool and wakes its consumer.
#include <atomic>
#include <mutex>
#include <optional>

#include "discovery/buffer_pool.h"
#include "discovery/deque.h"

namespace discovery {

class CBufferQueue {
public:
    static constexpr int kInfinite = CDeque<CBuffer>::kInfinite;

    CBufferQueue() = default;
    ~CBufferQueue();
    CBufferQueue(const CBufferQueue&) = delete;
    CBufferQueue& operator=(const CBufferQueue&) = delete;

    // 0; -1 when the queue is closed ("already close queue.\n") or the push failed. The queue
    // owns the buffer only on 0.
    int Push(CBuffer* buffer);
    // Marks the queue closed, gives every queued buffer back and leaves one null marker, which
    // wakes a consumer waiting in Take(). Never sleeps and never waits.
    void Close();
    // Gives every queued buffer back to its pool without waiting; returns how many.
    int Drain();

    // The oldest entry (null for the close marker), or nothing after timeoutMs.
    std::optional<CBuffer*> Take(int timeoutMs) { return m_deque.Take(timeoutMs); }
    bool Closed() const { return m_closed.load(); }
    int Count() const { return m_deque.Count(); }

private:
    int DrainQueued();

    std::atomic<bool> m_closed{false};
    // Orders pushes against Close(), so no buffer is queued behind the final drain.
    std::mutex m_closeLock;
    CDeque<CBuffer> m_deque;
};

}  // namespace discovery

/*
 * Implements the per-camera queue of pool buffers on top of CDeque. A closed flag and a mutex
 * order Push, Close and Drain against each other. Close sets the flag, gives queued buffers back,
 * then pushes the null marker that a waiting Take sees as the end.
 */
#include "discovery/buffer_queue.h"

#include "platform/trace/notepad_trace.h"

namespace discovery {

CBufferQueue::~CBufferQueue() {
    // Buffers still queued at destruction go back to their pool instead of being lost.
    DrainQueued();
}

int CBufferQueue::Push(CBuffer* buffer) {
    std::lock_guard lock(m_closeLock);
    // Testing the flag under the lock Close holds means no push can land after the final drain.
    if (m_closed.load()) {
        platform::ConsoleLine("already close queue.\n");
        return -1;
    }
    // On a failed deque push the caller keeps the buffer.
    return m_deque.Push(buffer) == 1 ? 0 : -1;
}

void CBufferQueue::Close() {
    std::lock_guard lock(m_closeLock);
    m_closed.store(true);
    if (m_deque.Count() > 0) {
        platform::ConsoleLine("(>0) Push(NULL).\n");
        DrainQueued();
    } else {
        platform::ConsoleLine("(=0) Push(NULL).\n");
    }
    m_deque.Push(nullptr);
}

int CBufferQueue::Drain() {
    std::lock_guard lock(m_closeLock);
    if (m_deque.Count() <= 0) {
        return 0;
    }
    platform::ConsoleLine("(>0) Push(NULL).\n");
    return DrainQueued();
}

int CBufferQueue::DrainQueued() {
    int released = 0;
    // The loop runs at most as often as the count seen at the start, and a consumer taking at the
    // same time may empty the deque first.
    for (int left = m_deque.Count(); left > 0; --left) {
        std::optional<CBuffer*> entry = m_deque.Take(0);
        if (!entry) {
            break;  // the consumer took the rest
        }
        // A null entry, the close marker, is taken out without a release and is not counted.
        if (*entry != nullptr) {
            (*entry)->Release();
            ++released;
        }
    }
    return released;
}

}  // namespace discovery

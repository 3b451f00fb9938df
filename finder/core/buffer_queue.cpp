/*
 * Wraps a deque of CBuffer pointers. Push adds until Close. Close releases everything queued and
 * then pushes a null entry that marks the end for the consumer. Drain releases what is queued
 * without closing.
 */
#include "core/buffer_queue.h"

#include "core/console.h"

namespace finder {

CBufferQueue::~CBufferQueue() {
    DrainQueued();
}

int CBufferQueue::Push(CBuffer* buffer) {
    Autolock lock(m_closeLock);
    if (m_closed.load()) {
        ConsoleLine("already close queue.\n");
        return -1;
    }
    return m_deque.Push(buffer) == 1 ? 0 : -1;
}

void CBufferQueue::Close() {
    Autolock lock(m_closeLock);
    m_closed.store(true);
    if (m_deque.Count() > 0) {
        ConsoleLine("(>0) Push(NULL).\n");
        DrainQueued();
    } else {
        ConsoleLine("(=0) Push(NULL).\n");
    }
    m_deque.Push(nullptr);
}

int CBufferQueue::Drain() {
    Autolock lock(m_closeLock);
    if (m_deque.Count() <= 0) {
        return 0;
    }
    ConsoleLine("(>0) Push(NULL).\n");
    return DrainQueued();
}

int CBufferQueue::DrainQueued() {
    int released = 0;
    // The count is taken once, so entries pushed during the drain stay in the queue. Null entries
    // are skipped and never counted.
    for (int left = m_deque.Count(); left > 0; --left) {
        std::optional<CBuffer*> entry = m_deque.Take(0);
        if (!entry) {
            break;  // the consumer took the rest
        }
        if (*entry != nullptr) {
            (*entry)->Release();
            ++released;
        }
    }
    return released;
}

}  // namespace finder

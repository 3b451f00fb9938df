/*
 * Implements a pool of 100 buffers of 256 bytes each, all of them slices of one block that the
 * pool allocates once. Create builds the pool and Adds each buffer, which gets its slice offset
 * and goes onto the free deque. Get takes a free buffer, marks it handed out and counts it in use.
 * Release on the buffer clears it and calls GiveBack, which lowers the count and pushes the buffer
 * back. Each buffer guards its fields with its own mutex, the pool guards its in-use count with
 * another, and the free deque has its own lock.
 */
#include "discovery/buffer_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/trace/notepad_trace.h"

namespace discovery {

void CBuffer::Reset() {
    std::lock_guard lock(m_lock);
    m_length = 0;
}

void CBuffer::Release() {
    std::lock_guard lock(m_lock);
    // A buffer given back twice would sit in the free deque twice and reach two owners; the flag
    // makes the second release do nothing.
    if (!m_handedOut) {
        platform::NotepadTrace("CBuffer : release of a buffer not handed out ignored.\n");
        return;
    }
    m_handedOut = false;
    m_length = 0;
    // A buffer never Added has no pool, so it is only cleared.
    if (m_pool != nullptr) {
        m_pool->GiveBack(this);
    }
}

uint8_t* CBuffer::Data() {
    // Each buffer's bytes start at its own offset in the shared block; before Add there is no
    // block, and Data is null.
    return m_block != nullptr ? m_block + m_offset : nullptr;
}

const uint8_t* CBuffer::Data() const {
    return m_block != nullptr ? m_block + m_offset : nullptr;
}

bool CBuffer::SetLength(int length) {
    std::lock_guard lock(m_lock);
    if (length < 0 || length > m_capacity) {
        return false;
    }
    m_length = length;
    return true;
}

bool CBuffer::Append(std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    // The room left is capacity minus length: with 250 bytes in use only 6 more fit. SetLength and
    // Append keep the length within capacity, so the difference is never negative.
    if (bytes.size() > static_cast<size_t>(m_capacity - m_length)) {
        return false;
    }
    if (!bytes.empty()) {
        std::memcpy(m_block + m_offset + m_length, bytes.data(), bytes.size());
    }
    m_length += static_cast<int>(bytes.size());
    return true;
}

bool CBuffer::HandedOut() const {
    std::lock_guard lock(m_lock);
    return m_handedOut;
}

std::unique_ptr<CBufferPool> CBufferPool::Create() {
    // nothrow new turns an allocation failure into a null pointer instead of an exception, so each
    // failure returns null with its console line.
    std::unique_ptr<CBufferPool> pool(new (std::nothrow) CBufferPool);
    if (!pool) {
        platform::ConsoleLine("Can't create 'CBufferPool'\n");
        return nullptr;
    }
    // The constructor drops the block when reserving m_all fails, so this one check covers both
    // allocations.
    if (!pool->HasBlock()) {
        platform::ConsoleLine("'CBufferPool' initialization failed.\n");
        return nullptr;
    }
    for (int i = 0; i < kCapacity; ++i) {
        std::unique_ptr<CBuffer> buffer(new (std::nothrow) CBuffer);
        if (!buffer) {
            platform::ConsoleLine("'CBufferPool' initialization failed.\n");
            return nullptr;
        }
        pool->Add(std::move(buffer));
    }
    return pool;
}

CBufferPool::CBufferPool()
    : m_block(new (std::nothrow) uint8_t[static_cast<size_t>(kCapacity) * kBufferSize]()) {
    // Room for every buffer up front, so Add never allocates; without that room the pool counts
    // as one without its block.
    try {
        m_all.reserve(kCapacity);
    } catch (const std::bad_alloc&) {
        m_block.reset();
    }
}

CBufferPool::~CBufferPool() {
    platform::ConsoleLine("BufferPool : delete internal buffer.\n");
}

int CBufferPool::Add(std::unique_ptr<CBuffer> buffer) {
    // Past the 100th buffer the slice offset would run beyond the block.
    if (!buffer || m_added >= m_capacity || !m_block) {
        platform::ConsoleLine("overflow.\n");
        return -1;
    }
    // Buffer n gets bytes n*256 to n*256+255; the third one added (n = 2) starts at byte 512.
    buffer->m_offset = m_added * m_bufferSize;
    buffer->m_block = m_block.get();
    buffer->m_pool = this;
    buffer->m_capacity = m_bufferSize;
    CBuffer* raw = buffer.get();
    m_all.push_back(std::move(buffer));
    // When the free deque cannot take the buffer, it leaves m_all and is destroyed, and m_added
    // stays unchanged, so the next Add reuses the slice.
    if (m_free.Push(raw) == 0) {
        m_all.pop_back();
        return -1;
    }
    ++m_added;
    return 0;
}

CBuffer* CBufferPool::Get(int timeoutMs) {
    // A time-out and an interrupted wait both yield null.
    CBuffer* buffer = m_free.Take(timeoutMs).value_or(nullptr);
    if (buffer == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard lock(m_lock);
        ++m_inUse;
    }
    std::lock_guard lock(buffer->m_lock);
    buffer->m_handedOut = true;
    buffer->m_length = 0;
    return buffer;
}

int CBufferPool::InUse() const {
    std::lock_guard lock(m_lock);
    return m_inUse;
}

void CBufferPool::GiveBack(CBuffer* buffer) {
    {
        std::lock_guard lock(m_lock);
        // The count never drops below zero, even for a stray give-back.
        if (m_inUse > 0) {
            --m_inUse;
        }
    }
    m_free.Push(buffer);
}

}  // namespace discovery

#pragma once
// `CBufferPool` hands out fixed 256-byte `CBuffer`s carved from one block, without allocating:
// the update dialog copies each reply datagram for a camera into one and queues it for that
// camera's worker.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "discovery/deque.h"

namespace discovery {

class CBufferPool;

class CBuffer {
public:
    CBuffer() = default;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // Empties the buffer. Its place in the pool's block stays, so buffers never alias.
    void Reset();
    // Gives a handed-out buffer back to its pool. A second release of the same hand-out does
    // nothing, so a buffer never has two owners.
    void Release();

    uint8_t* Data();
    const uint8_t* Data() const;
    int Capacity() const { return m_capacity; }
    int Length() const { return m_length; }
    std::span<const uint8_t> Bytes() const { return {Data(), static_cast<size_t>(m_length)}; }
    // false, and nothing changed, outside 0 to Capacity().
    bool SetLength(int length);
    // Copies bytes behind the bytes in use; false, and nothing copied, when they do not fit.
    bool Append(std::span<const uint8_t> bytes);
    bool HandedOut() const;

private:
    friend class CBufferPool;

    uint8_t* m_block = nullptr;
    CBufferPool* m_pool = nullptr;
    int m_capacity = 0;
    int m_length = 0;
    int m_offset = 0;
    bool m_handedOut = false;
    mutable std::mutex m_lock;
};

class CBufferPool {
public:
    static constexpr int kCapacity = 100;
    static constexpr int kBufferSize = 256;

    // A pool holding its 100 buffers; null (with the line the failure calls for) when memory
    // runs out.
    static std::unique_ptr<CBufferPool> Create();

    // An empty pool with its block; buffers come through Add().
    CBufferPool();
    ~CBufferPool();
    CBufferPool(const CBufferPool&) = delete;
    CBufferPool& operator=(const CBufferPool&) = delete;

    // 0; or -1 with "overflow.\n" when the pool is full (the extra buffer is then destroyed).
    int Add(std::unique_ptr<CBuffer> buffer);
    // An empty buffer, waiting up to timeoutMs for one to come back; null after that.
    CBuffer* Get(int timeoutMs);

    bool HasBlock() const { return m_block != nullptr; }
    int InUse() const;
    int Added() const { return m_added; }
    int FreeCount() const { return m_free.Count(); }

private:
    friend class CBuffer;
    void GiveBack(CBuffer* buffer);

    int m_capacity = kCapacity;
    int m_inUse = 0;
    int m_added = 0;
    std::unique_ptr<uint8_t[]> m_block;
    int m_bufferSize = kBufferSize;
    std::vector<std::unique_ptr<CBuffer>> m_all;
    CDeque<CBuffer> m_free;
    mutable std::mutex m_lock;
};

}  // namespace discovery

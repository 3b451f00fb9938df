/*
 * Hands out packet-sized byte blocks from free lists kept per size class, takes them back when a
 * PacketBuffer is released, and counts the packets borrowed from a SharedBlock. Acquire picks the
 * class and pops a block from the owning thread's unlocked list or from the locked list, or
 * allocates a new one; Release sends a pooled buffer back through Give, or drops its share of a
 * SharedBlock. PacketPool and OwnedCount both let the first thread to use them work without locks
 * or atomics, while other threads take the locked or atomic path.
 */
#include "streaming/rtp/packet_pool.h"

#include <algorithm>
#include <utility>

namespace streaming::rtp {
namespace {

constexpr size_t kSmallestClass = 2048;

size_t ClassCapacity(int sizeClass) {
    // Class n holds 2048 << n bytes: class 0 is 2 KiB and class 5 is 64 KiB, the last of the six.
    return kSmallestClass << sizeClass;
}

// A number per thread, never reused (0 is nobody).
uint64_t ThreadTag() {
    // Starts at 1 so that no thread ever gets 0, the tag for no owner; relaxed order is enough
    // because only uniqueness matters, and the thread_local initializer runs once per thread.
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t self = next.fetch_add(1, std::memory_order_relaxed);
    return self;
}

// The smallest class whose capacity reaches size: 0 and 2048 give 0, 2049 gives 1, 65536 gives 5.
// Acquire rejects sizes above kMaxPacket first, so the result stays below kClasses.
int ClassOf(size_t size) {
    int sizeClass = 0;
    while (ClassCapacity(sizeClass) < size) {
        ++sizeClass;
    }
    return sizeClass;
}

}  // namespace

PacketBuffer::PacketBuffer(std::shared_ptr<PacketPool> pool, uint8_t* data, size_t capacity,
                           int sizeClass)
    : m_pool(std::move(pool)), m_data(data), m_capacity(capacity), m_sizeClass(sizeClass) {}

void PacketBuffer::SetSize(size_t size) {
    m_size = std::min(size, m_capacity);
}

uint64_t OwnedCount::ThisThread() {
    return ThreadTag();
}

void OwnedCount::Add() {
    const uint64_t self = ThisThread();
    uint64_t owner = m_owner.load(std::memory_order_relaxed);
    // A failed exchange writes the current owner into owner, so the test below sees who really
    // owns it; after LetGo that is kLetGo, which matches no thread tag, so every later Add goes to
    // m_shared.
    if (owner == kNobody && m_owner.compare_exchange_strong(owner, self)) {
        owner = self;
    }
    if (owner == self) {
        ++m_local;
    } else {
        m_shared.fetch_add(1, std::memory_order_relaxed);
    }
}

bool OwnedCount::Drop() {
    if (m_owner.load(std::memory_order_relaxed) == ThisThread()) {
        --m_local;
        return false;  // the maker has not let go while its owner still counts
    }
    // fetch_sub returns the old value, so this holds only when the shared count falls back to
    // exactly the mark, which means LetGo has run and no reference is left.
    return m_shared.fetch_sub(1, std::memory_order_acq_rel) - 1 == kLetGoMark;
}

bool OwnedCount::LetGo() {
    // From here every reference counts atomically, the owner's own included.
    m_owner.store(kLetGo, std::memory_order_relaxed);
    const int64_t local = std::exchange(m_local, 0);
    // The owner's share is folded in together with the mark. With m_local 3 and m_shared -1, the
    // old value -1 plus 3 is 2, not zero, and m_shared becomes mark + 2; two later Drops bring it
    // down to the mark, and the second one returns true.
    return m_shared.fetch_add(local + kLetGoMark, std::memory_order_acq_rel) + local == 0;
}

SharedBlock::Handle SharedBlock::Make(size_t size) {
    return Handle(std::make_unique<SharedBlock>(size).release());
}

void SharedBlock::LetGo::operator()(SharedBlock* block) const {
    // The block is deleted here only when no packet still counts on it; otherwise the last Drop in
    // Release deletes it.
    if (block != nullptr && block->m_count.LetGo()) {
        std::default_delete<SharedBlock>()(block);
    }
}

PacketBuffer PacketBuffer::Borrowed(SharedBlock& block, std::span<uint8_t> bytes) {
    PacketBuffer buffer;
    if (!bytes.empty()) {
        block.m_count.Add();
        buffer.m_block = &block;
        buffer.m_data = bytes.data();
        buffer.m_capacity = buffer.m_size = bytes.size();
    }
    return buffer;
}

void PacketBuffer::Release() {
    if (m_pool) {
        // Give has to run before the reset, because the reset may drop the last reference and
        // destroy the pool.
        m_pool->Give(m_data, m_sizeClass);
    }
    m_pool.reset();
    if (m_block != nullptr && m_block->m_count.Drop()) {
        std::default_delete<SharedBlock>()(m_block);
    }
    m_block = nullptr;
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
    m_sizeClass = -1;
}

std::shared_ptr<PacketPool> PacketPool::Create(size_t maxFreePerClass) {
    // The constructor is private, so make_shared cannot reach it; the pool has to live in a
    // shared_ptr because Acquire calls shared_from_this.
    return std::shared_ptr<PacketPool>(new PacketPool(maxFreePerClass));
}

PacketPool::PacketPool(size_t maxFreePerClass) : m_maxFreePerClass(maxFreePerClass) {}

PacketPool::~PacketPool() {
    for (auto* lists : {&m_free, &m_ownFree}) {
        for (auto& list : *lists) {
            for (uint8_t* block : list) {
                delete[] block;
            }
        }
    }
}

bool PacketPool::OnOwner() {
    const uint64_t self = ThreadTag();
    uint64_t owner = m_owner.load(std::memory_order_relaxed);
    // The first thread to get here claims the unlocked lists, and the claim is never given up.
    if (owner == 0 && m_owner.compare_exchange_strong(owner, self, std::memory_order_relaxed)) {
        return true;
    }
    return owner == self;
}

PacketBuffer PacketPool::Acquire(size_t size) {
    if (size > kMaxPacket) {
        return {};
    }
    const int sizeClass = ClassOf(size);
    uint8_t* data = nullptr;
    const bool owner = OnOwner();
    // Only the owner touches m_ownFree, so it takes no lock; once its list is empty it falls back
    // to the locked list that other threads fill.
    if (owner && !m_ownFree[sizeClass].empty()) {
        data = m_ownFree[sizeClass].back();
        m_ownFree[sizeClass].pop_back();
    } else {
        std::lock_guard lock(m_mutex);
        auto& list = m_free[sizeClass];
        if (!list.empty()) {
            data = list.back();
            list.pop_back();
        } else {
            ++m_allocated;
        }
    }
    if (data == nullptr) {
        data = new uint8_t[ClassCapacity(sizeClass)];
    }
    PacketBuffer buffer(shared_from_this(), data, ClassCapacity(sizeClass), sizeClass);
    // Capacity is at least size, so Size stays as asked: Acquire(1500) gives class 0, capacity
    // 2048 and Size 1500.
    buffer.SetSize(size);
    return buffer;
}

void PacketPool::Give(uint8_t* data, int sizeClass) {
    if (OnOwner()) {
        if (m_ownFree[sizeClass].size() < m_maxFreePerClass) {
            m_ownFree[sizeClass].push_back(data);
        } else {
            delete[] data;
        }
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        auto& list = m_free[sizeClass];
        if (list.size() < m_maxFreePerClass) {
            list.push_back(data);
            return;
        }
    }
    delete[] data;
}

size_t PacketPool::FreeCount() const {
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (int sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
        count += m_free[sizeClass].size() + m_ownFree[sizeClass].size();
    }
    return count;
}

size_t PacketPool::AllocatedCount() const {
    std::lock_guard lock(m_mutex);
    return m_allocated;
}

}  // namespace streaming::rtp

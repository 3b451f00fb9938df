#pragma once
// Packet buffers for the receive path. A session owns one pool; buffers return to it when the
// packet holding them is dropped, so steady-state reception allocates nothing per packet.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace streaming::rtp {

class PacketPool;
class PacketBuffer;

// The references to something one thread mostly uses (the thread reading a connection): that
// thread, the first to add one, counts with plain arithmetic, any other thread atomically, so
// the usual case costs no locked instruction. Whoever made the object lets go of it once; it
// goes when that has happened and no reference is left.
class OwnedCount {
public:
    void Add();
    // True when this was the last reference and the maker had let go: the object is to go.
    bool Drop();
    // On the owning thread, or once that thread counts no more (it was joined or stopped under
    // a lock since); true when no reference is left.
    bool LetGo();
    // References held now, seen from the owning thread (or before any thread owns it).
    int64_t Held() const { return m_local + m_shared.load(std::memory_order_acquire); }

private:
    static constexpr uint64_t kNobody = 0;
    static constexpr uint64_t kLetGo = ~uint64_t{0};
    // Far above any number of references: the shared count reaches it only after LetGo.
    static constexpr int64_t kLetGoMark = int64_t{1} << 48;
    static uint64_t ThisThread();

    std::atomic<uint64_t> m_owner{kNobody};
    int64_t m_local = 0;  // the owner's share
    std::atomic<int64_t> m_shared{0};
};

// Bytes several packets point into: a block a connection is read into. It lives while its maker
// keeps it or any packet points into it; packets are counted by OwnedCount's rule, so the thread
// that reads the connection and hands the packets on counts without locked instructions.
class SharedBlock {
public:
    explicit SharedBlock(size_t size) : m_bytes(size) {}
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    std::vector<uint8_t>& Bytes() { return m_bytes; }
    // A packet still points into it; on the thread that borrows from it.
    bool Held() const { return m_count.Held() > 0; }

    // The maker's handle: letting go frees the block now, or with its last packet.
    struct LetGo {
        void operator()(SharedBlock* block) const;
    };
    using Handle = std::unique_ptr<SharedBlock, LetGo>;
    static Handle Make(size_t size);

private:
    friend class PacketBuffer;
    OwnedCount m_count;
    std::vector<uint8_t> m_bytes;
};

// Bytes of one packet. Move-only; gives its storage back to the pool on destruction, or, for a
// packet borrowed from a larger block, its share of that block.
class PacketBuffer {
public:
    PacketBuffer() = default;
    // Bytes inside a block several packets point into: nothing is copied, and the block lives as
    // long as any packet in it.
    static PacketBuffer Borrowed(SharedBlock& block, std::span<uint8_t> bytes);
    ~PacketBuffer();
    PacketBuffer(PacketBuffer&& other) noexcept;
    PacketBuffer& operator=(PacketBuffer&& other) noexcept;
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    size_t Size() const { return m_size; }
    void SetSize(size_t size);  // at most Capacity()
    std::span<uint8_t> Bytes() { return {m_data, m_size}; }
    std::span<const uint8_t> Bytes() const { return {m_data, m_size}; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    friend class PacketPool;
    PacketBuffer(std::shared_ptr<PacketPool> pool, uint8_t* data, size_t capacity, int sizeClass);
    void Release();

    std::shared_ptr<PacketPool> m_pool;
    SharedBlock* m_block = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
    int m_sizeClass = -1;
};

// Free lists by size class (2 KiB doubling to 64 KiB); thread-safe. Held by shared_ptr so that
// buffers still in flight keep it alive. The thread that takes the first buffer (the one reading
// the session's packets, which mostly also releases them) keeps free lists of its own without a
// lock; buffers released on other threads go to the locked lists, which that thread draws on
// once its own run dry. Each list keeps at most maxFreePerClass buffers of a class.
class PacketPool : public std::enable_shared_from_this<PacketPool> {
public:
    static constexpr size_t kMaxPacket = 65536;
    static std::shared_ptr<PacketPool> Create(size_t maxFreePerClass = 4096);
    ~PacketPool();

    // A buffer of at least size bytes (Size() set to size); empty when size > kMaxPacket.
    PacketBuffer Acquire(size_t size);

    // For tests: on the owning thread, or while no other thread uses the pool.
    size_t FreeCount() const;
    size_t AllocatedCount() const;  // blocks ever allocated

private:
    explicit PacketPool(size_t maxFreePerClass);
    friend class PacketBuffer;
    void Give(uint8_t* data, int sizeClass);

    static constexpr int kClasses = 6;  // 2,4,8,16,32,64 KiB
    // The calling thread owns the lock-free lists (it claims them when nobody does yet).
    bool OnOwner();

    std::atomic<uint64_t> m_owner{0};
    std::vector<uint8_t*> m_ownFree[kClasses];  // the owning thread's
    mutable std::mutex m_mutex;
    std::vector<uint8_t*> m_free[kClasses];
    size_t m_maxFreePerClass;
    size_t m_allocated = 0;
};

// Inline: a received packet is moved several times on its way to the consumer.
inline PacketBuffer::~PacketBuffer() {
    if (m_data != nullptr) {
        Release();
    }
}

inline PacketBuffer::PacketBuffer(PacketBuffer&& other) noexcept
    : m_pool(std::move(other.m_pool)),
      m_block(std::exchange(other.m_block, nullptr)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_size(std::exchange(other.m_size, 0)),
      m_sizeClass(std::exchange(other.m_sizeClass, -1)) {}

inline PacketBuffer& PacketBuffer::operator=(PacketBuffer&& other) noexcept {
    if (this != &other) {
        if (m_data != nullptr) {
            Release();
        }
        m_pool = std::move(other.m_pool);
        m_block = std::exchange(other.m_block, nullptr);
        m_data = std::exchange(other.m_data, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_size = std::exchange(other.m_size, 0);
        m_sizeClass = std::exchange(other.m_sizeClass, -1);
    }
    return *this;
}

}  // namespace streaming::rtp

#include "streaming/rtp/packet_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace streaming::rtp {
namespace {

TEST(PacketPool, ReusesBuffersWithoutGrowth) {
    auto pool = PacketPool::Create();
    for (int cycle = 0; cycle < 10000; ++cycle) {
        std::vector<PacketBuffer> held;
        for (size_t size : {100, 1400, 3000, 60000}) {
            held.push_back(pool->Acquire(size));
            ASSERT_TRUE(held.back());
            held.back().Data()[size - 1] = 1;  // ASan checks the capacity
        }
        PacketBuffer moved = std::move(held[0]);  // a moved buffer is returned once
        EXPECT_FALSE(held[0]);
    }
    EXPECT_EQ(pool->AllocatedCount(), 4u);
    EXPECT_EQ(pool->FreeCount(), 4u);
}

TEST(PacketPool, SizeClasses) {
    auto pool = PacketPool::Create();
    const struct {
        size_t size;
        size_t capacity;
    } cases[] = {{0, 2048},      {1, 2048},      {2048, 2048},   {2049, 4096},
                 {16384, 16384}, {40000, 65536}, {65536, 65536}, {65537, 0}};
    for (const auto& c : cases) {
        PacketBuffer buffer = pool->Acquire(c.size);
        EXPECT_EQ(buffer.Capacity(), c.capacity) << c.size;
        EXPECT_EQ(buffer.Size(), c.capacity ? c.size : 0) << c.size;
    }
    PacketBuffer buffer = pool->Acquire(10);
    buffer.SetSize(5000);
    EXPECT_EQ(buffer.Size(), 2048u);
}

// The thread that reads a session's packets takes and gives back buffers through lists of its
// own, without the lock: no other thread may ever draw on those, and what other threads give back
// reaches the reader through the shared lists once its own run dry.
TEST(PacketPool, TheReadingThreadsOwnListsAreItsAlone) {
    auto pool = PacketPool::Create();
    const uint8_t* first = nullptr;
    {
        PacketBuffer buffer = pool->Acquire(1000);  // this thread becomes the reader
        first = buffer.Data();
    }
    EXPECT_EQ(pool->AllocatedCount(), 1u);
    const uint8_t* others = nullptr;
    std::thread([&] {
        PacketBuffer buffer = pool->Acquire(1000);
        others = buffer.Data();
    }).join();
    EXPECT_NE(others, first) << "another thread took from the reader's own list";
    EXPECT_EQ(pool->AllocatedCount(), 2u);

    PacketBuffer again = pool->Acquire(1000);
    EXPECT_EQ(again.Data(), first);  // its own list first
    PacketBuffer next = pool->Acquire(1000);
    EXPECT_EQ(next.Data(), others);  // then what the other thread gave back
    EXPECT_EQ(pool->AllocatedCount(), 2u);
}

TEST(PacketPool, FreeListsAreBounded) {
    auto pool = PacketPool::Create(2);
    {
        std::vector<PacketBuffer> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(pool->Acquire(1000));
        }
    }
    EXPECT_EQ(pool->FreeCount(), 2u);
}

// The thread reading packets takes buffers and releases most of them itself, while the host's
// thread releases the rest: no buffer is handed out twice, none is lost, and buffers released
// on the other thread are reused rather than allocated anew.
TEST(PacketPool, BuffersReleasedOnAnotherThreadAreReusedNeverDoubled) {
    auto pool = PacketPool::Create();
    constexpr size_t kDepth = 16;
    constexpr int kRounds = 20000;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PacketBuffer> handed;
    bool done = false;
    std::set<const uint8_t*> live;
    bool doubled = false;
    const auto take = [&](size_t size) {
        PacketBuffer buffer = pool->Acquire(size);
        std::lock_guard lock(mutex);
        doubled |= !live.insert(buffer.Data()).second;
        return buffer;
    };
    const auto release = [&](PacketBuffer& buffer) {
        {
            std::lock_guard lock(mutex);
            live.erase(buffer.Data());
        }
        buffer = PacketBuffer();
    };
    std::thread reader([&] {
        for (int round = 0; round < kRounds; ++round) {
            PacketBuffer buffer = take(round % 3 == 0 ? 3000 : 1400);
            buffer.Data()[0] = static_cast<uint8_t>(round);
            if (round % 2 == 0) {
                release(buffer);
                continue;
            }
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return handed.size() < kDepth; });
            handed.push_back(std::move(buffer));
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    std::thread host([&] {
        for (;;) {
            PacketBuffer buffer;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !handed.empty() || done; });
                if (handed.empty()) {
                    return;
                }
                buffer = std::move(handed.front());
                handed.pop_front();
                changed.notify_all();
            }
            buffer.Data()[buffer.Size() - 1] = 1;
            release(buffer);
        }
    });
    reader.join();
    host.join();
    EXPECT_FALSE(doubled);
    EXPECT_TRUE(live.empty());
    // Allocation happens only when every buffer of the class is out: queued, or held by one of
    // the two threads.
    EXPECT_LE(pool->AllocatedCount(), 2 * (kDepth + 2));
    EXPECT_EQ(pool->FreeCount(), pool->AllocatedCount());
}

TEST(PacketPool, BufferKeepsPoolAlive) {
    auto pool = PacketPool::Create();
    std::weak_ptr<PacketPool> watch = pool;
    PacketBuffer buffer = pool->Acquire(500);
    pool.reset();
    EXPECT_FALSE(watch.expired());
    buffer = PacketBuffer();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace streaming::rtp

namespace streaming::rtp {
namespace {

// Packets borrowed from a block on the thread that reads the connection may be released on any
// other thread, at the same time as that thread borrows and releases its own: the block reads
// as held until the last is back, and it outlives its maker's handle while packets point into
// it, then goes with the last of them.
TEST(SharedBlock, PacketsReleasedOnAnotherThreadKeepTheBlockUntilTheLast) {
    constexpr size_t kPackets = 2000;
    SharedBlock::Handle block = SharedBlock::Make(kPackets);
    for (size_t i = 0; i < kPackets; ++i) {
        block->Bytes()[i] = static_cast<uint8_t>(i * 7);
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PacketBuffer> handedOver;
    bool readerDone = false;
    std::atomic<size_t> releasedElsewhere{0};
    std::atomic<size_t> wrongBytes{0};
    std::thread consumer([&] {
        for (;;) {
            PacketBuffer packet;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !handedOver.empty() || readerDone; });
                if (handedOver.empty()) {
                    return;
                }
                packet = std::move(handedOver.front());
                handedOver.pop_front();
            }
            const size_t index = static_cast<size_t>(packet.Data() - block->Bytes().data());
            if (packet.Bytes()[0] != static_cast<uint8_t>(index * 7)) {
                ++wrongBytes;
            }
            packet = PacketBuffer();  // released here, on this thread
            ++releasedElsewhere;
        }
    });
    std::thread reader([&] {
        std::vector<PacketBuffer> kept;
        for (size_t i = 0; i < kPackets; ++i) {
            PacketBuffer packet =
                PacketBuffer::Borrowed(*block, std::span<uint8_t>(block->Bytes().data() + i, 1));
            if (i % 2 == 0) {
                std::lock_guard lock(mutex);
                handedOver.push_back(std::move(packet));
                changed.notify_one();
            } else if (i % 3 == 0) {
                kept.push_back(std::move(packet));
            }  // else released at once, here
        }
        EXPECT_TRUE(block->Held());  // the packets kept here
        kept.clear();
        {
            std::lock_guard lock(mutex);
            readerDone = true;
            changed.notify_one();
        }
    });
    reader.join();
    consumer.join();
    EXPECT_EQ(wrongBytes, 0u);
    EXPECT_EQ(releasedElsewhere, kPackets / 2);
    EXPECT_FALSE(block->Held());

    // The maker lets go while another thread still holds packets: they keep their bytes, and the
    // last one frees the block (the sanitizer sees a use after free or a leak otherwise).
    std::vector<PacketBuffer> late;
    for (size_t i = 0; i < 10; ++i) {
        late.push_back(
            PacketBuffer::Borrowed(*block, std::span<uint8_t>(block->Bytes().data() + i, 1)));
    }
    EXPECT_TRUE(block->Held());
    block.reset();
    std::thread([&] {
        for (size_t i = 0; i < late.size(); ++i) {
            EXPECT_EQ(late[i].Bytes()[0], static_cast<uint8_t>(i * 7));
        }
        late.clear();
    }).join();
}

// Letting go with nothing borrowed frees the block at once; an owner that let go counts like
// any other thread from then on.
TEST(SharedBlock, OwnerCountsAtomicallyOnceTheMakerLetGo) {
    SharedBlock::Handle block = SharedBlock::Make(16);
    PacketBuffer first =
        PacketBuffer::Borrowed(*block, std::span<uint8_t>(block->Bytes().data(), 4));
    PacketBuffer second =
        PacketBuffer::Borrowed(*block, std::span<uint8_t>(block->Bytes().data() + 4, 4));
    EXPECT_TRUE(block->Held());
    first = PacketBuffer();
    EXPECT_TRUE(block->Held());
    block.reset();
    second.Bytes()[0] = 1;    // still there
    second = PacketBuffer();  // the last: frees it

    SharedBlock::Handle unused = SharedBlock::Make(16);
    EXPECT_FALSE(unused->Held());
    EXPECT_FALSE(PacketBuffer::Borrowed(*unused, {}));  // nothing to borrow
    EXPECT_FALSE(unused->Held());
}

}  // namespace
}  // namespace streaming::rtp

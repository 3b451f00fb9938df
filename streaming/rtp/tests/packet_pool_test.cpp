#include "rtp/packet_pool.h"

#include <gtest/gtest.h>

#include <memory>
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

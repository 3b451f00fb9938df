/*
 * Exercises a pool of 100 buffers of 256 bytes each. Get hands out an emptied buffer, or returns
 * null after waiting when none is free, and Release gives it back. In-use and free counts are
 * checked after every hand-over. Further tests cover double release, byte separation between
 * buffers, length bounds, and the trace lines written on overflow and destruction, captured
 * through a scoped hook.
 */
#include "discovery/buffer_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/trace/notepad_trace.h"

namespace discovery {
namespace {

class BufferPoolTest : public ::testing::Test {
protected:
    // Every test dereferences the pool, so a failed Create stops here.
    void SetUp() override { ASSERT_TRUE(m_pool); }

    std::vector<std::string> m_lines;
    // The hook is declared before the pool and is therefore destroyed after it, so the pool's
    // destruction line is still captured.
    platform::ScopedTraceHook m_hook{[this](std::string_view line) { m_lines.emplace_back(line); }};
    std::unique_ptr<CBufferPool> m_pool = CBufferPool::Create();
};

TEST_F(BufferPoolTest, HundredAndFirstGetTimesOut) {
    std::vector<CBuffer*> held;
    for (int i = 0; i < 100; ++i) {
        held.push_back(m_pool->Get(100));
        ASSERT_NE(held.back(), nullptr) << i;
        EXPECT_EQ(held.back()->Length(), 0);
        EXPECT_EQ(held.back()->Capacity(), 256);
    }
    auto start = std::chrono::steady_clock::now();
    // With all 100 buffers out, Get(100) waits at least 100 ms before returning null.
    EXPECT_EQ(m_pool->Get(100), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(m_pool->InUse(), 100);
    held[42]->Release();
    // The released buffer is the only free one, so even a zero wait must return exactly that
    // buffer.
    EXPECT_EQ(m_pool->Get(0), held[42]);
    for (CBuffer* buffer : held) {
        buffer->Release();
    }
    EXPECT_EQ(m_pool->InUse(), 0);
    EXPECT_EQ(m_pool->FreeCount(), 100);
}

// A buffer released twice while another one is out must not be handed to two owners.
TEST_F(BufferPoolTest, DoubleReleaseGivesTheBufferBackOnce) {
    CBuffer* a = m_pool->Get(0);
    CBuffer* b = m_pool->Get(0);
    ASSERT_TRUE(a && b);
    a->Release();
    // The second Release must have no effect: one buffer stays in use and 99 are free, with no
    // duplicate entry in the free list.
    a->Release();
    EXPECT_EQ(m_pool->InUse(), 1);
    EXPECT_EQ(m_pool->FreeCount(), 99);
    std::set<CBuffer*> handed;
    // Empties the pool with zero waits until Get returns null; the set catches any buffer handed
    // out twice.
    for (CBuffer* buffer = m_pool->Get(0); buffer != nullptr; buffer = m_pool->Get(0)) {
        EXPECT_TRUE(handed.insert(buffer).second) << "handed out twice";
    }
    EXPECT_EQ(handed.size(), 99u);
    b->Release();
    b->Release();
    EXPECT_EQ(m_pool->FreeCount(), 1);
}

TEST_F(BufferPoolTest, BuffersNeverShareBytes) {
    std::vector<CBuffer*> held;
    for (int i = 0; i < 100; ++i) {
        CBuffer* buffer = m_pool->Get(0);
        ASSERT_NE(buffer, nullptr);
        buffer->Reset();  // emptying must not move the buffer onto another one's bytes
        // Each buffer is filled across all 256 bytes with its own index (0 to 99), so any overlap
        // shows up as a foreign byte in the check below.
        std::vector<uint8_t> fill(256, static_cast<uint8_t>(i));
        ASSERT_TRUE(buffer->Append(fill));
        held.push_back(buffer);
    }
    for (int i = 0; i < 100; ++i) {
        for (uint8_t byte : held[i]->Bytes()) {
            ASSERT_EQ(byte, i);
        }
    }
    for (CBuffer* buffer : held) {
        buffer->Release();
    }
}

TEST_F(BufferPoolTest, LengthsStayWithinTheBuffer) {
    CBuffer* buffer = m_pool->Get(0);
    std::vector<uint8_t> bytes(200, 1);
    EXPECT_TRUE(buffer->Append(bytes));
    // 200 + 57 = 257 exceeds the 256 capacity, so the whole append fails and the length stays 200;
    // 56 more fits exactly.
    EXPECT_FALSE(buffer->Append(std::span(bytes).first(57)));
    EXPECT_EQ(buffer->Length(), 200);
    EXPECT_TRUE(buffer->Append(std::span(bytes).first(56)));
    EXPECT_EQ(buffer->Length(), 256);
    EXPECT_FALSE(buffer->SetLength(257));
    EXPECT_FALSE(buffer->SetLength(-1));
    EXPECT_TRUE(buffer->SetLength(10));
    buffer->Release();
    // Returning a buffer empties it: the next Get sees length 0 even after SetLength(10).
    EXPECT_EQ(m_pool->Get(0)->Length(), 0);
}

TEST_F(BufferPoolTest, ExtraBufferOverflowsAndLinesAreWritten) {
    // The pool already holds its 100 buffers, so Add refuses the extra one with -1 and traces
    // "overflow.".
    EXPECT_EQ(m_pool->Add(std::make_unique<CBuffer>()), -1);
    EXPECT_EQ(m_pool->Added(), 100);
    m_pool.reset();
    EXPECT_EQ(m_lines,
              (std::vector<std::string>{"overflow.\n", "BufferPool : delete internal buffer.\n"}));
}

}  // namespace
}  // namespace discovery

/*
 * Tests two queues. CDeque is a blocking pointer queue whose Take tells a queued null apart from a
 * timeout. CBufferQueue carries pool buffers, and closes by releasing what it holds and leaving
 * one null marker. A closed queue must refuse pushes and wake a waiting consumer without pausing,
 * while Drain releases buffers and leaves the queue open. The last test races producers against a
 * close and expects every buffer back in the pool.
 */
#include "discovery/buffer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace/notepad_trace.h"

namespace discovery {
namespace {

using namespace std::chrono_literals;

TEST(CDeque, KeepsOrderAndTellsNullItemsFromTimeOuts) {
    CDeque<int> deque;
    int a = 1, b = 2;
    EXPECT_EQ(deque.Push(&a), 1);
    // A null item is queued and counted like any other.
    EXPECT_EQ(deque.Push(nullptr), 1);
    EXPECT_EQ(deque.Push(&b), 1);
    EXPECT_EQ(deque.Count(), 3);
    EXPECT_EQ(deque.Pop(0), &a);
    // Take reports the queued null as an engaged optional holding null; an empty optional means
    // the wait ran out.
    EXPECT_EQ(deque.Take(0), std::optional<int*>(nullptr));
    EXPECT_EQ(deque.Pop(CDeque<int>::kInfinite), &b);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(deque.Take(50), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(CDeque, PushAndInterruptWakeWaitingTakers) {
    CDeque<int> deque;
    int item = 7;
    auto taker = std::async(std::launch::async, [&] { return deque.Take(CDeque<int>::kInfinite); });
    // The sleep lets the taker block first, so Push must wake a waiting thread rather than be
    // found already queued.
    std::this_thread::sleep_for(20ms);
    deque.Push(&item);
    ASSERT_EQ(taker.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(taker.get(), std::optional<int*>(&item));

    auto waiting =
        std::async(std::launch::async, [&] { return deque.Take(CDeque<int>::kInfinite); });
    std::this_thread::sleep_for(20ms);
    // Interrupt ends a blocked infinite Take with an empty optional, the same result as a timeout.
    deque.Interrupt();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);
}

class BufferQueueTest : public ::testing::Test {
protected:
    std::vector<std::string> m_lines;
    platform::ScopedTraceHook m_hook{[this](std::string_view line) { m_lines.emplace_back(line); }};
    // Members are destroyed in reverse order, so the queue goes before the pool it returns buffers
    // to.
    std::unique_ptr<CBufferPool> m_pool = CBufferPool::Create();
    CBufferQueue m_queue;
};

TEST_F(BufferQueueTest, CloseOfAnEmptyQueueLeavesOneMarker) {
    m_queue.Close();
    EXPECT_TRUE(m_queue.Closed());
    EXPECT_EQ(m_queue.Count(), 1);
    // The marker Close leaves is a queued null, not a timeout.
    EXPECT_EQ(m_queue.Take(0), std::optional<CBuffer*>(nullptr));
    // The prefix reads "(=0)" when Close found the queue empty, and "(>0)" when buffers were
    // queued, as a later test shows.
    EXPECT_EQ(m_lines, std::vector<std::string>{"(=0) Push(NULL).\n"});
}

TEST_F(BufferQueueTest, ClosedQueueRefusesPushes) {
    m_queue.Close();
    CBuffer* buffer = m_pool->Get(0);
    // A closed queue returns -1 and the caller keeps the buffer, hence the Release below; the
    // count stays at the single marker.
    EXPECT_EQ(m_queue.Push(buffer), -1);
    EXPECT_EQ(m_lines.back(), "already close queue.\n");
    EXPECT_EQ(m_queue.Count(), 1);
    buffer->Release();
}

TEST_F(BufferQueueTest, CloseWakesABlockedConsumer) {
    auto consumer =
        std::async(std::launch::async, [&] { return m_queue.Take(CBufferQueue::kInfinite); });
    // The sleep gives the consumer time to block, so Close must wake it.
    std::this_thread::sleep_for(50ms);
    m_queue.Close();
    ASSERT_EQ(consumer.wait_for(20s), std::future_status::ready) << "consumer still blocked";
    EXPECT_EQ(consumer.get(), std::optional<CBuffer*>(nullptr));
    EXPECT_TRUE(m_queue.Closed());
}

TEST_F(BufferQueueTest, CloseNeitherSleepsNorWaitsForItsConsumer) {
    // Many queues, each with a consumer blocked in Take: a close that paused even a tenth of a
    // second for its consumer would add up to far more than the bound, which a loaded machine
    // stays well inside when Close only marks, drains and wakes.
    constexpr int kQueues = 40;
    std::vector<std::unique_ptr<CBufferQueue>> queues;
    std::vector<std::future<std::optional<CBuffer*>>> consumers;
    for (int i = 0; i < kQueues; ++i) {
        queues.push_back(std::make_unique<CBufferQueue>());
        consumers.push_back(std::async(std::launch::async, [queue = queues.back().get()] {
            return queue->Take(30000);  // long enough that only the close can end it in time
        }));
    }
    std::this_thread::sleep_for(50ms);
    std::chrono::steady_clock::duration closing{};
    for (auto& queue : queues) {
        const auto start = std::chrono::steady_clock::now();
        queue->Close();
        closing += std::chrono::steady_clock::now() - start;
    }
    for (auto& consumer : consumers) {
        ASSERT_EQ(consumer.wait_for(20s), std::future_status::ready) << "consumer still blocked";
        EXPECT_EQ(consumer.get(), std::optional<CBuffer*>(nullptr));
    }
    // The bound is 40 × 100 ms / 2 = 2 s in total; a 100 ms pause in every close would take 4 s.
    EXPECT_LT(closing, kQueues * 100ms / 2);
}

TEST_F(BufferQueueTest, CloseGivesQueuedBuffersBack) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_queue.Push(m_pool->Get(0)), 0);
    }
    EXPECT_EQ(m_pool->InUse(), 5);
    m_queue.Close();
    // Close releases each queued buffer: all five return to the pool, and only the marker stays
    // queued.
    EXPECT_EQ(m_pool->InUse(), 0);
    EXPECT_EQ(m_pool->FreeCount(), 100);
    EXPECT_EQ(m_queue.Count(), 1);
    EXPECT_EQ(m_lines, std::vector<std::string>{"(>0) Push(NULL).\n"});
}

TEST_F(BufferQueueTest, DrainGivesBuffersBackWithoutClosing) {
    // Drain returns how many buffers it gave back: 0 when empty, 3 below.
    EXPECT_EQ(m_queue.Drain(), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_queue.Push(m_pool->Get(0)), 0);
    }
    EXPECT_EQ(m_queue.Drain(), 3);
    EXPECT_EQ(m_pool->InUse(), 0);
    EXPECT_FALSE(m_queue.Closed());
    EXPECT_EQ(m_queue.Count(), 0);
}

// Producers race a close while a consumer takes: every buffer ends up back in the pool exactly
// once, whoever held it last.
TEST_F(BufferQueueTest, NoBufferIsLostAcrossAClose) {
    std::atomic<bool> consumerDone{false};
    std::thread consumer([&] {
        for (;;) {
            // The one-second timeout lets the loop recheck Closed while idle; an empty result or
            // the null marker carries no buffer to release.
            auto entry = m_queue.Take(1000);
            if (entry && *entry != nullptr) {
                (*entry)->Release();
            }
            if (m_queue.Closed()) {
                break;
            }
        }
        consumerDone = true;
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CBuffer* buffer = m_pool->Get(100);
                if (buffer == nullptr) {
                    continue;
                }
                // A push refused after the close leaves the buffer with its producer, which must
                // release it or the pool keeps counting it as in use.
                if (m_queue.Push(buffer) != 0) {
                    buffer->Release();
                }
            }
        });
    }
    std::this_thread::sleep_for(5ms);
    m_queue.Close();
    for (auto& t : producers) {
        t.join();
    }
    consumer.join();
    EXPECT_TRUE(consumerDone);
    // Anything still queued is released before the pool counts are checked.
    m_queue.Drain();
    EXPECT_EQ(m_pool->InUse(), 0);
    EXPECT_EQ(m_pool->FreeCount(), 100);
}

}  // namespace
}  // namespace discovery

#pragma once
// `CDeque`: a first-in first-out queue of item pointers (null items allowed) with a timed take.
// Each push wakes one waiting taker; Interrupt() wakes them all, so no wait is endless. The
// buffer pool and the camera queues share its timed take.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <optional>

namespace discovery {

template <class T>
class CDeque {
public:
    static constexpr int kInfinite = -1;

    CDeque() = default;
    CDeque(const CDeque&) = delete;
    CDeque& operator=(const CDeque&) = delete;

    // 1, or 0 when no room could be found for the item.
    int Push(T* item) {
        {
            std::lock_guard lock(m_lock);
            try {
                m_items.push_back(item);
            } catch (const std::bad_alloc&) {
                return 0;
            }
        }
        m_wake.notify_one();
        return 1;
    }

    // The oldest item, or null on time-out. A null item and a time-out look alike here; Take()
    // tells them apart.
    T* Pop(int timeoutMs) { return Take(timeoutMs).value_or(nullptr); }

    // The oldest item (maybe a null one), or nothing when the time-out passed or Interrupt() was
    // called first. timeoutMs < 0 waits without a time limit.
    std::optional<T*> Take(int timeoutMs) {
        std::unique_lock lock(m_lock);
        const uint64_t interrupts = m_interrupts;
        auto ready = [&] { return !m_items.empty() || m_interrupts != interrupts; };
        if (timeoutMs < 0) {
            m_wake.wait(lock, ready);
        } else if (!m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
            return std::nullopt;
        }
        if (m_items.empty()) {
            return std::nullopt;
        }
        T* item = m_items.front();
        m_items.pop_front();
        return item;
    }

    // Wakes every waiting taker; each returns with nothing.
    void Interrupt() {
        {
            std::lock_guard lock(m_lock);
            ++m_interrupts;
        }
        m_wake.notify_all();
    }

    int Count() const {
        std::lock_guard lock(m_lock);
        return static_cast<int>(m_items.size());
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<T*> m_items;
    uint64_t m_interrupts = 0;
};

}  // namespace discovery

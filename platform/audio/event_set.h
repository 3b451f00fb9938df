#pragma once
// A fixed set of auto-reset events with wait-any, as a sound buffer's position notifications
// need them. The wait is interruptible: Interrupt() wakes every waiter and keeps them from
// blocking again until ClearInterrupt(), so a stopping owner never depends on an event that a
// reset may have cleared.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::audio {

class EventSet {
public:
    explicit EventSet(size_t count) : m_signalled(count, false) {}
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    size_t Count() const { return m_signalled.size(); }
    void Set(size_t index);
    void Reset(size_t index);
    void ResetAll();
    bool IsSet(size_t index) const;

    // The lowest signalled event, reset on the way out; nullopt once interrupted.
    std::optional<size_t> WaitAny();
    // As WaitAny(), nullopt also when nothing was signalled within limit.
    std::optional<size_t> WaitAnyFor(std::chrono::milliseconds limit);

    void Interrupt();
    void ClearInterrupt();

private:
    std::optional<size_t> TakeLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_signalled;
    bool m_interrupted = false;
};

}  // namespace platform::audio

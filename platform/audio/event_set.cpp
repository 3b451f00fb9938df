/*
 * Threads raise flags with Set, and WaitAny or WaitAnyFor claims one raised flag and clears it.
 * Interrupt makes every wait return empty until ClearInterrupt. All state sits under one mutex,
 * and out-of-range indices are ignored.
 */
#include "platform/audio/event_set.h"

namespace platform::audio {

void EventSet::Set(size_t index) {
    {
        std::lock_guard lock(m_mutex);
        // Out of range: nothing is raised and nobody is woken.
        if (index >= m_signalled.size()) {
            return;
        }
        m_signalled[index] = true;
    }
    // Notified after the lock is released, so woken waiters do not block at once on the mutex.
    m_changed.notify_all();
}

void EventSet::Reset(size_t index) {
    std::lock_guard lock(m_mutex);
    if (index < m_signalled.size()) {
        m_signalled[index] = false;
    }
}

void EventSet::ResetAll() {
    std::lock_guard lock(m_mutex);
    m_signalled.assign(m_signalled.size(), false);
}

bool EventSet::IsSet(size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_signalled.size() && m_signalled[index];
}

std::optional<size_t> EventSet::TakeLocked() {
    // Scans from index 0, so of several raised flags the lowest is taken and the rest stay raised.
    for (size_t i = 0; i < m_signalled.size(); ++i) {
        if (m_signalled[i]) {
            m_signalled[i] = false;
            return i;
        }
    }
    return std::nullopt;
}

std::optional<size_t> EventSet::WaitAny() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Checked before the flags, so an interrupt wins even while flags are raised, and those
        // flags stay raised.
        if (m_interrupted) {
            return std::nullopt;
        }
        if (auto index = TakeLocked()) {
            return index;
        }
        m_changed.wait(lock);
    }
}

std::optional<size_t> EventSet::WaitAnyFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_interrupted) {
            return std::nullopt;
        }
        if (auto index = TakeLocked()) {
            return index;
        }
        // On timeout, one last look takes a flag raised right at the deadline unless interrupted;
        // spurious wakeups loop back.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            return m_interrupted ? std::nullopt : TakeLocked();
        }
    }
}

void EventSet::Interrupt() {
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
    }
    m_changed.notify_all();
}

void EventSet::ClearInterrupt() {
    std::lock_guard lock(m_mutex);
    m_interrupted = false;
}

}  // namespace platform::audio

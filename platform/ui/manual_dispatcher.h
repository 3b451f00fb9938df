#pragma once
// A Dispatcher for tests: tasks wait in a queue until the test runs them on its own thread, so
// the test plays the GUI thread and decides when queued hand-overs arrive.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/ui/dispatcher.h"

namespace platform {

class ManualDispatcher final : public Dispatcher {
public:
    void Post(Task task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_posted.notify_all();
    }

    // Runs the tasks queued now (not those they post); returns how many ran.
    size_t RunPending() {
        std::deque<Task> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (Task& task : tasks) {
            task();
        }
        return tasks.size();
    }

    // Waits until at least count tasks are queued; false when the bound passes first.
    bool WaitForPending(size_t count, std::chrono::milliseconds bound) {
        std::unique_lock lock(m_mutex);
        return m_posted.wait_for(lock, bound, [&] { return m_tasks.size() >= count; });
    }

    size_t Pending() const {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Task> m_tasks;
};

}  // namespace platform

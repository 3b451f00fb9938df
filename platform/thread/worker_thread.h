#pragma once
// A thread with an owner that stops it: a stop flag, a wake hook that interrupts whatever the
// body blocks on, and a bounded wait for the body to return. A thread is never ended by force:
// when the bound passes the owner is told (and the event traced) and the join still happens, so
// the body never outlives the objects it uses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class WorkerThread {
public:
    using Body = std::function<void(const std::atomic<bool>& stopRequested)>;
    using Wake = std::function<void()>;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the body on a new thread; false when one is still running. The wake hook is called
    // by Stop() after the flag is set.
    bool Start(Body body, Wake wake = {});

    // Sets the stop flag, wakes the body and joins. Returns false when the body took longer than
    // the bound. Called from the thread itself it only sets the flag (a thread cannot join itself).
    bool Stop(std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

    // Joins a body that has ended or will end on its own; no flag, no wake.
    void Join();

    bool Started() const { return m_thread.joinable(); }
    bool Finished() const;
    bool IsCurrentThread() const;

private:
    // Shared with the thread so that a body that destroys its own owner stays safe.
    struct State {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable done;
        std::condition_variable published;
        bool go = false;  // the owner holds the handle: the body may run (and delete the owner)
        bool finished = false;
        std::thread::id id;
    };

    std::thread m_thread;
    std::shared_ptr<State> m_state;
    Wake m_wake;
};

}  // namespace platform

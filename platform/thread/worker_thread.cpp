#include "platform/thread/worker_thread.h"

#include "platform/trace/notepad_trace.h"

namespace platform {

WorkerThread::~WorkerThread() {
    if (IsCurrentThread()) {
        // Destroyed by its own body: nothing can join it; it finishes on its own shared state.
        m_state->stop = true;
        m_thread.detach();
        return;
    }
    Stop(std::chrono::milliseconds(5000));
}

bool WorkerThread::Start(Body body, Wake wake) {
    if (m_thread.joinable()) {
        if (!Finished()) {
            return false;
        }
        m_thread.join();
    }
    m_state = std::make_shared<State>();
    m_wake = std::move(wake);
    m_thread = std::thread([state = m_state, body = std::move(body)] {
        {
            // A body that ends fast may destroy the owner: not before Start has stored the
            // handle, or the owner would be written after it is gone.
            std::unique_lock lock(state->mutex);
            state->id = std::this_thread::get_id();
            state->published.wait(lock, [&] { return state->go; });
        }
        body(state->stop);
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    // Once the body may run it may destroy this object: only locals from here on.
    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        state->go = true;
    }
    state->published.notify_all();
    return true;
}

bool WorkerThread::Stop(std::chrono::milliseconds bound) {
    if (!m_thread.joinable()) {
        return true;
    }
    m_state->stop = true;
    if (m_wake) {
        m_wake();
    }
    if (IsCurrentThread()) {
        return true;
    }
    bool inTime;
    {
        std::unique_lock lock(m_state->mutex);
        inTime = m_state->done.wait_for(lock, bound, [this] { return m_state->finished; });
    }
    if (!inTime) {
        NotepadTrace("thread did not stop within %lld ms; waiting for it\r\n",
                     static_cast<long long>(bound.count()));
    }
    m_thread.join();
    return inTime;
}

void WorkerThread::Join() {
    if (m_thread.joinable() && !IsCurrentThread()) {
        m_thread.join();
    }
}

bool WorkerThread::Finished() const {
    if (!m_state) {
        return true;
    }
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool WorkerThread::IsCurrentThread() const {
    if (!m_state || !m_thread.joinable()) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    return m_state->id == std::this_thread::get_id();
}

}  // namespace platform

#include "media/record_file_closer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "platform/trace/notepad_trace.h"

namespace media {

struct RecordFileCloser::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> waiting;
    int threads = 0;
    int idle = 0;
    int busy = 0;
    int finishing = 0;
    // Threads inside a flush or task: the only ones the end does not join.
    std::set<std::thread::id> working;
    // The closer is ending: threads leave once nothing waits.
    bool ending = false;
    // The closer is gone: a flush that ends now calls no Finish (its owner may be gone too).
    bool abandoned = false;
    // When its owner's end stops waiting for flushes.
    std::optional<std::chrono::steady_clock::time_point> endBy;
};

namespace {

// A thread let go in a flush returns into this code when the flush ends, perhaps after its
// program unloaded the module it came in (the control's): that module stays mapped.
void KeepThisCodeLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KeepThisCodeLoaded), &info) != 0 &&
        info.dli_fname != nullptr) {
        // The handle is the pin; it is never closed.
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

RecordFileCloser::RecordFileCloser(CloserTiming timing)
    : m_timing{std::max(timing.maxClosing, 1), timing.exitWait},
      m_state(std::make_shared<State>()) {}

RecordFileCloser::~RecordFileCloser() {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    s.ending = true;
    s.changed.notify_all();
    WaitIdleAtEndLocked(lock);
    s.abandoned = true;
    if (!s.waiting.empty() || s.busy > 0) {
        platform::NotepadTrace("Record files left to finish at the next start : %d\r\n",
                               static_cast<int>(s.waiting.size()) + s.busy);
    }
    // Whole on disk under their temporary names: the next start finishes them.
    std::deque<Job> left = std::move(s.waiting);
    s.waiting.clear();
    s.changed.notify_all();
    // A finish already under way is a rename and a notice: short, and its owner still here.
    s.changed.wait(lock, [&] { return s.finishing == 0; });
    // A flush cannot be cut short and must not hold the program's end up: its thread is let go
    // with the state it shares. Every other thread leaves at once and is joined.
    std::vector<std::thread> leaving;
    for (std::thread& thread : m_threads) {
        if (s.working.count(thread.get_id()) != 0) {
            KeepThisCodeLoaded();
            thread.detach();
        } else {
            leaving.push_back(std::move(thread));
        }
    }
    lock.unlock();
    for (std::thread& thread : leaving) {
        thread.join();
    }
    left.clear();
}

RecordFileCloser::Order::Order() : m_turns(std::make_shared<Turns>()) {}

void RecordFileCloser::Close(std::unique_ptr<AviRecordFile> file, Finish finish, Order* order) {
    if (file && file->IsOpen()) {
        // Frames, headers and index are in the kernel's hands from here on: a killed program
        // loses none of them.
        file->Close();
    }
    Job job;
    job.file = std::move(file);
    job.finish = std::move(finish);
    if (order != nullptr) {
        job.turns = order->m_turns;
    }
    Hand(std::move(job));
}

void RecordFileCloser::Then(std::function<void()> task) {
    Job job;
    job.task = std::move(task);
    Hand(std::move(job));
}

void RecordFileCloser::Hand(Job job) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    const int free = s.idle - static_cast<int>(s.waiting.size());
    if (free <= 0 && s.threads < m_timing.maxClosing) {
        ++s.threads;
        m_threads.emplace_back([state = m_state] { Run(state); });
    } else if (free <= 0 && job.file) {
        // Waits for a flush to end: as a name, so a long wait holds no open file.
        job.file->ReleaseLock();
    }
    if (job.turns) {
        // Taken with its place in the queue: threads take files in the order of their turns.
        job.turn = job.turns->handed++;
    }
    s.waiting.push_back(std::move(job));
    // Work handed over after an end is waited for at the next one.
    s.endBy.reset();
    s.changed.notify_all();
}

void RecordFileCloser::WaitIdle() {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.waiting.empty() && s.busy == 0; });
}

bool RecordFileCloser::WaitIdleAtEnd() {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    return WaitIdleAtEndLocked(lock);
}

bool RecordFileCloser::WaitIdleAtEndLocked(std::unique_lock<std::mutex>& lock) {
    State& s = *m_state;
    if (!s.endBy) {
        s.endBy = std::chrono::steady_clock::now() + m_timing.exitWait;
    }
    return s.changed.wait_until(lock, *s.endBy, [&] { return s.waiting.empty() && s.busy == 0; });
}

int RecordFileCloser::Closing() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->busy;
}

int RecordFileCloser::Waiting() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->waiting.size());
}

void RecordFileCloser::Run(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        ++s.idle;
        s.changed.wait(lock, [&] { return !s.waiting.empty() || s.ending || s.abandoned; });
        --s.idle;
        if (s.waiting.empty() || s.abandoned) {
            break;
        }
        Job job = std::move(s.waiting.front());
        s.waiting.pop_front();
        ++s.busy;
        s.working.insert(std::this_thread::get_id());
        lock.unlock();
        int error = 0;
        if (job.task) {
            job.task();
        } else if (job.file) {
            error = job.file->Sync();
        }
        lock.lock();
        s.working.erase(std::this_thread::get_id());
        if (job.turns) {
            s.changed.wait(lock, [&] { return job.turns->finished == job.turn || s.abandoned; });
        }
        // Another holds the file (a recovery) or it is gone: it is not ours to name any more.
        const bool ours = error != EBUSY && error != ENOENT;
        if (job.file && job.finish && ours && !s.abandoned) {
            ++s.finishing;
            lock.unlock();
            if (error != 0) {
                platform::NotepadTrace("Record file flush : %s\r\n", std::strerror(error));
            }
            job.finish(*job.file);
            job.file = nullptr;
            job.finish = nullptr;
            lock.lock();
            --s.finishing;
        } else if (!ours && !s.abandoned) {
            lock.unlock();
            platform::NotepadTrace("Record file left to its finisher : %s : %s\r\n",
                                   job.file->TempPath().c_str(), std::strerror(error));
            job.file = nullptr;
            lock.lock();
        }
        if (job.turns) {
            ++job.turns->finished;
        }
        --s.busy;
        s.changed.notify_all();
    }
    --s.threads;
    s.changed.notify_all();
}

}  // namespace media

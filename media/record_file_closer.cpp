#include "media/record_file_closer.h"

#include <utility>

namespace media {

RecordFileCloser::~RecordFileCloser() {
    WaitIdle();
    m_thread.Stop();
}

void RecordFileCloser::Close(std::unique_ptr<AviRecordFile> file, Finish finish) {
    // A shared pointer: the task is a std::function, which must be copyable.
    std::shared_ptr<AviRecordFile> closing(std::move(file));
    Then([closing, finish = std::move(finish)] {
        if (!closing) {
            return;
        }
        closing->Close();
        if (finish) {
            finish(*closing);
        }
    });
}

void RecordFileCloser::Then(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (!m_thread.Started()) {
        m_thread.Start([this](const std::atomic<bool>& stop) { Run(stop); },
                       [this] {
                           std::lock_guard wake(m_mutex);
                           m_work.notify_all();
                       });
    }
    m_work.notify_one();
}

void RecordFileCloser::WaitIdle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

void RecordFileCloser::Run(const std::atomic<bool>& stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return !m_tasks.empty() || stop.load(); });
        if (m_tasks.empty()) {
            return;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_busy = true;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        m_busy = false;
        if (m_tasks.empty()) {
            m_idle.notify_all();
        }
    }
}

}  // namespace media

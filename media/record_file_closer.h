#pragma once
// Finishes a recorder's files beside it: closing a file flushes it to the disk, which a slow or
// busy disk may take seconds over, and the recorder's next file must not wait for that. Files
// are closed one after another on a thread of the closer's own, in the order handed over, each
// followed by what its recorder does with a closed file (its final name, its notices).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "media/avi_record_file.h"
#include "platform/thread/worker_thread.h"

namespace media {

class RecordFileCloser {
public:
    // Called on the closer's thread with the file closed.
    using Finish = std::function<void(AviRecordFile& file)>;

    RecordFileCloser() = default;
    // Waits until every file handed over is finished.
    ~RecordFileCloser();
    RecordFileCloser(const RecordFileCloser&) = delete;
    RecordFileCloser& operator=(const RecordFileCloser&) = delete;

    // Takes the file (open or not), closes it, then calls finish.
    void Close(std::unique_ptr<AviRecordFile> file, Finish finish);
    // Runs task on the closer's thread after everything handed over before it.
    void Then(std::function<void()> task);
    // Waits until everything handed over so far is done.
    void WaitIdle();

private:
    void Run(const std::atomic<bool>& stop);

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;
    platform::WorkerThread m_thread;  // last: stopped before the queue it reads goes
};

}  // namespace media

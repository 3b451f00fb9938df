#pragma once
// Finishes a recorder's files beside it. A file handed over has every frame, its headers and its
// index written (in the kernel's hands) before Close returns; what a slow or busy disk may take
// seconds over, the flush, and the final name that follows it are done here, each file on a
// thread of its own, so a slow flush never delays another file's.
// At most maxClosing flushes run at once, each holding one open file. A file handed over beyond
// that waits, oldest first, as a name only (no open file, no buffer): frames go on being written
// meanwhile, and the waiting files are whole on disk, so a program that ends or is killed leaves
// them for the next start to finish. Threads are taken oldest file first, so a file named after
// an earlier one never holds a thread that file waits for.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/avi_record_file.h"

namespace media {

struct CloserTiming {
    int maxClosing = 4;
    // How long the closer's end (the program's) waits for flushes still running or waiting.
    std::chrono::milliseconds exitWait{3000};
};

class RecordFileCloser {
public:
    // Called on a closer thread with the file closed and flushed (or its flush failed).
    using Finish = std::function<void(AviRecordFile& file)>;

    explicit RecordFileCloser(CloserTiming timing = {});
    // Waits for every file handed over, at most exitWait; what is left (on disk, whole, under
    // its temporary name) is finished at the next start. No Finish runs after it returns.
    ~RecordFileCloser();
    RecordFileCloser(const RecordFileCloser&) = delete;
    RecordFileCloser& operator=(const RecordFileCloser&) = delete;

    // Files handed over with one Order are finished (named, told) in the order they were
    // handed over, so a recording's " (n)" names and notices follow it; their flushes still
    // run side by side. One Order serves one closer.
    class Order {
    public:
        Order();

    private:
        friend class RecordFileCloser;
        struct Turns {
            uint64_t handed = 0;
            uint64_t finished = 0;
        };
        std::shared_ptr<Turns> m_turns;
    };

    // Closes the file (open or not) on the caller's thread without waiting for the disk, then
    // flushes it and calls finish on a closer thread (after the earlier files of order).
    void Close(std::unique_ptr<AviRecordFile> file, Finish finish, Order* order = nullptr);
    // Runs task on a closer thread, beside the closes.
    void Then(std::function<void()> task);
    // Waits until everything handed over so far is done.
    void WaitIdle();
    // The same, for the end of the closer's owner (a program's): the first call starts the
    // exitWait that this call, later ones and the destructor share (until more is handed over);
    // true when all was done.
    bool WaitIdleAtEnd();
    // Flushes running now and files waiting for one, for those who watch the bound.
    int Closing() const;
    int Waiting() const;

private:
    // Shared with the threads: one whose flush outlasts the closer's end keeps it.
    struct State;
    struct Job {
        std::shared_ptr<AviRecordFile> file;
        Finish finish;
        std::function<void()> task;
        std::shared_ptr<Order::Turns> turns;
        uint64_t turn = 0;
    };
    static void Run(const std::shared_ptr<State>& state);
    bool WaitIdleAtEndLocked(std::unique_lock<std::mutex>& lock);
    void Hand(Job job);

    const CloserTiming m_timing;
    std::shared_ptr<State> m_state;
    // Joined at the end, but for one still in a flush, which is let go (see the destructor).
    std::vector<std::thread> m_threads;
};

}  // namespace media

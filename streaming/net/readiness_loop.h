#pragma once
// A few shared threads that watch many connections (epoll) and call each connection's client
// when it is readable or its deadline has passed, so that many streams cost a few threads and
// few context switches instead of one blocked reader each. A client is called on one thread at a
// time and never after Remove() returns; a slow client delays the others on its thread, so
// clients are expected to hand data on and return (as frame callbacks copy and return).
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/net/unique_fd.h"
#include "platform/net/wake_event.h"

namespace streaming {

class ReadinessClient {
public:
    static constexpr uint64_t kLeave = 0;
    virtual ~ReadinessClient() = default;
    // The connection is readable (or failed), or the deadline the last call returned has
    // passed. Returns the next deadline (steady-clock ms), or kLeave to be removed: no call
    // follows.
    virtual uint64_t OnReady(bool readable, uint64_t nowMs) = 0;
    // A client watching several descriptors learns which are readable: bit i for the i-th
    // given to Add, 0 when only the deadline passed.
    virtual uint64_t OnReadySet(uint32_t readable, uint64_t nowMs) {
        return OnReady(readable != 0, nowMs);
    }
};

class ReadinessLoops {
public:
    // A thread serves this many clients before another one starts, up to kMaxThreads: every
    // extra thread costs wake-ups (fewer ready connections per wait), while one thread serves
    // dozens of streams with room to spare; more than one keeps a slow host callback from
    // delaying every stream of the process.
    static constexpr size_t kClientsPerThread = 32;
    static constexpr size_t kMaxThreads = 4;
    // Descriptors one client may watch.
    static constexpr size_t kMaxFds = 8;

    // A quiet client (a connection that carries only the odd reply) wakes its thread seldom: it
    // joins the least busy running thread and does not count toward a thread's load.
    enum class Load { kBusy, kQuiet };

    static ReadinessLoops& Instance();
    ReadinessLoops() = default;
    // Stops the threads (at unload); clients still added get no further call.
    ~ReadinessLoops();
    ReadinessLoops(const ReadinessLoops&) = delete;
    ReadinessLoops& operator=(const ReadinessLoops&) = delete;

    // Watches fd for the client on the least busy thread, starting it if needed. The first call
    // comes at once: bytes may already wait in the client's own buffer. 0 when no thread could
    // be started or the descriptor cannot be watched.
    uint64_t Add(int fd, std::shared_ptr<ReadinessClient> client, Load load = Load::kBusy);
    // The same for several descriptors (1 to kMaxFds), watched on one thread for one client.
    uint64_t Add(std::span<const int> fds, std::shared_ptr<ReadinessClient> client,
                 Load load = Load::kBusy);
    // After it returns the client runs no more and will not be called again. From inside the
    // client's own call it returns at once (that call is the last). A thread left without
    // clients ends; it is joined here unless the caller is that thread.
    void Remove(uint64_t id);
    // The calling thread is one of the shared threads.
    static bool OnLoopThread();
    // Threads running now (for tests).
    size_t RunningThreads() const;

private:
    class Loop;
    std::array<std::unique_ptr<Loop>, kMaxThreads> m_loops;
    mutable std::mutex m_mutex;  // the array and the id counter
    uint64_t m_nextId = 1;
};

}  // namespace streaming

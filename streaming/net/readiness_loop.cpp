/*
 * Spreads readiness clients over at most kMaxThreads loops, each owning an epoll descriptor, a
 * wake event and a thread that is started by the first Add and ends once the loop has no clients
 * or is shut down. An id keeps its loop's index in its low kLoopBits bits, so Remove reaches the
 * loop without a search. Every pass, Run waits until the nearest client deadline, merges each
 * client's ready descriptors into one bit set, adds clients whose deadline is due, and calls them
 * through Dispatch outside the lock. m_current and m_callEnded let Remove wait out a call in
 * progress, while m_lifecycle keeps starting and joining a thread from overlapping.
 */
#include "streaming/net/readiness_loop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"

namespace streaming {
namespace {

// Tag of the wake event's registration; no client event carries it, because an id's counter part
// starts at 1 and so is never zero.
constexpr uint64_t kWakeId = 0;
// At most this many events come back per wait; with level-triggered EPOLLIN, descriptors beyond it
// are reported again by the next wait.
constexpr int kEventsPerWait = 64;
// The low bits of an id name its loop: three bits give room for eight loops, and the assert keeps
// kMaxThreads within that.
constexpr uint64_t kLoopBits = 3;
static_assert(ReadinessLoops::kMaxThreads <= (1u << kLoopBits));
// An event carries its client's id and, in the top bits, which of the client's descriptors it is.
constexpr int kIndexShift = 56;
// Keeps the low 56 bits, the client id. Example: descriptor 2 of id 0x29 is registered as 0x29 | 2
// << 56; masking gives back 0x29, and the top bits give the bit 1 << 2 = 4.
constexpr uint64_t kIdMask = (uint64_t{1} << kIndexShift) - 1;
// Indexes must fit in the top eight bits, and the readable set (one bit per descriptor) must fit
// in a uint32_t.
static_assert(ReadinessLoops::kMaxFds <= 32 &&
              ReadinessLoops::kMaxFds <= (1u << (64 - kIndexShift)));

// The same steady clock in milliseconds that clients' returned deadlines are measured in.
uint64_t NowMs() {
    return platform::SteadyClock::Instance().NowMs();
}

}  // namespace

// One shared thread and its clients; all client state is guarded by m_mutex.
class ReadinessLoops::Loop {
public:
    Loop() = default;
    ~Loop() { Shutdown(); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Under m_lifecycle, so no start or join runs alongside. A running loop only inserts the
    // client and wakes its thread, whose wait then ends, and the new entry's deadline of 0 makes
    // it due at once. A stopped loop first joins the thread that left, then opens fresh
    // descriptors, inserts, and starts a new thread.
    bool Add(uint64_t id, std::span<const int> fds, std::shared_ptr<ReadinessClient> client,
             bool busy) {
        std::lock_guard lifecycle(m_lifecycle);
        {
            std::lock_guard lock(m_mutex);
            if (m_shutdown) {
                return false;
            }
            if (m_running) {
                if (!Insert(id, fds, std::move(client), busy)) {
                    return false;
                }
                m_wake->Signal();  // its first call is due now
                return true;
            }
        }
        // A thread that found itself without clients has left its loop: only the join is left.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        std::lock_guard lock(m_mutex);
        // A failed open or watch leaves no descriptors behind, keeping an idle loop empty of them.
        if (!Open() || !Insert(id, fds, std::move(client), busy)) {
            CloseDescriptors();
            return false;
        }
        // Set under m_mutex before the thread starts; Run first takes m_mutex, so it waits until
        // this Add returns and then sees the new client.
        m_running = true;
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // Undoes the insert, which unwatches its descriptors and takes back its busy count.
            Erase(id);
            CloseDescriptors();
            m_running = false;
            return false;
        }
        return true;
    }

    // Erase comes first, so any later Dispatch no longer finds the client. Called from another
    // thread, Remove then waits until the client's call in progress has ended. Called from this
    // loop's own thread, the caller is inside a client call, and waiting for it could never end.
    void Remove(uint64_t id) {
        const bool self = tLoop == this;
        bool idle = false;
        {
            std::unique_lock lock(m_mutex);
            Erase(id);
            if (!self) {
                m_callEnded.wait(lock, [&] { return m_current != id; });
            }
            // The loop's own thread cannot join itself: there, Run leaves by itself when it finds
            // m_clients empty at the top of its next pass.
            idle = m_clients.empty() && m_running && !self;
        }
        if (idle) {
            StopIfIdle();
        }
    }

    size_t Count() const {
        std::lock_guard lock(m_mutex);
        return m_clients.size();
    }
    size_t Busy() const {
        std::lock_guard lock(m_mutex);
        return m_busy;
    }
    bool Running() const {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

    // Once m_shutdown is set, every later Add fails. The signal ends the thread's wait, and Run
    // exits on seeing the flag; the join is skipped when Shutdown is called from a client call on
    // this thread.
    void Shutdown() {
        std::lock_guard lifecycle(m_lifecycle);
        {
            std::lock_guard lock(m_mutex);
            m_shutdown = true;
            if (m_wake) {
                m_wake->Signal();
            }
        }
        if (m_thread.joinable() && tLoop != this) {
            m_thread.join();
        }
    }

    static bool OnAnyLoop() { return tLoop != nullptr; }

private:
    // One watched client. deadlineMs starts at 0, so the first pass always finds it due.
    struct Entry {
        uint64_t id = 0;
        std::shared_ptr<ReadinessClient> client;
        std::array<int, kMaxFds> fds{};
        size_t fdCount = 0;
        uint64_t deadlineMs = 0;
        uint64_t pass = 0;  // the last pass that found it readable
        size_t work = 0;    // its place in that pass's work
        // Counted in m_busy while the entry exists; Insert adds it and Erase takes it off.
        bool busy = true;
    };

    // With m_mutex held: the descriptors live as long as the thread, so an idle loop holds none.
    bool Open() {
        m_epoll = platform::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        m_wake = std::make_unique<platform::WakeEvent>();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeId;
        // False if any step fails; the caller then closes whatever was opened.
        return m_epoll.Valid() && m_wake->Fd() >= 0 &&
               ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_wake->Fd(), &event) == 0;
    }
    void CloseDescriptors() {
        m_epoll.Reset();
        m_wake.reset();
    }

    // With m_mutex held.
    bool Insert(uint64_t id, std::span<const int> fds, std::shared_ptr<ReadinessClient> client,
                bool busy) {
        // Each descriptor is registered with its index in the top bits. If one fails, only the
        // ones already added (fdCount of them) are unwatched, and nothing is stored.
        Entry entry;
        entry.id = id;
        entry.client = std::move(client);
        entry.busy = busy;
        for (const int fd : fds) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = id | static_cast<uint64_t>(entry.fdCount) << kIndexShift;
            if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
                platform::NotepadTrace("readiness: cannot watch descriptor %d (errno %d)\r\n", fd,
                                       errno);
                Unwatch(entry);
                return false;
            }
            entry.fds[entry.fdCount++] = fd;
        }
        m_busy += busy ? 1 : 0;
        m_clients.push_back(std::move(entry));  // ids are never reused
        return true;
    }

    // With m_mutex held.
    Entry* Find(uint64_t id) {
        // Linear search by id; at most a few dozen entries.
        for (Entry& entry : m_clients) {
            if (entry.id == id) {
                return &entry;
            }
        }
        return nullptr;
    }

    // Removal errors are ignored: the entry is being dropped either way.
    void Unwatch(const Entry& entry) {
        for (size_t index = 0; index < entry.fdCount; ++index) {
            ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, entry.fds[index], nullptr);
        }
    }

    // With m_mutex held. The descriptor is still open: its owner closes it only after Remove.
    void Erase(uint64_t id) {
        // An unknown id does nothing, so a second Remove, or a Remove after kLeave, is harmless.
        Entry* entry = Find(id);
        if (entry == nullptr) {
            return;
        }
        Unwatch(*entry);
        m_busy -= entry->busy ? 1 : 0;
        // The client may be running: the call holds its own reference.
        *entry = std::move(m_clients.back());
        m_clients.pop_back();
    }

    // Checks again under both locks, because an Add may have come between Remove releasing m_mutex
    // and this point. The signal makes Run find no clients and exit; the join then waits for that.
    void StopIfIdle() {
        std::lock_guard lifecycle(m_lifecycle);
        {
            std::lock_guard lock(m_mutex);
            if (!m_clients.empty()) {
                return;
            }
            // No client, and none can be added while the lifecycle lock is held: the thread ends.
            if (m_wake) {
                m_wake->Signal();
            }
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // tLoop marks this thread for Remove and Shutdown. Each pass: under the lock, exit when there
    // is no client or on shutdown, and compute the wait to the nearest deadline (deadline 1500 at
    // now 1200 waits 300 ms; a deadline already passed waits 0). Then wait without the lock,
    // gather readable bits and due deadlines under the lock, and dispatch without it.
    void Run() {
        tLoop = this;
        std::vector<epoll_event> events(kEventsPerWait);
        std::vector<std::pair<uint64_t, uint32_t>> work;
        uint64_t pass = 0;
        for (;;) {
            int timeoutMs = -1;
            {
                std::lock_guard lock(m_mutex);
                if (m_clients.empty() || m_shutdown) {
                    m_running = false;
                    CloseDescriptors();
                    // Closing here keeps the rule that an idle loop holds no descriptors.
                    return;
                }
                uint64_t earliest = UINT64_MAX;
                for (const Entry& entry : m_clients) {
                    earliest = std::min(earliest, entry.deadlineMs);
                }
                const uint64_t now = NowMs();
                timeoutMs = earliest <= now ? 0
                                            : static_cast<int>(std::min<uint64_t>(
                                                  earliest - now, static_cast<uint64_t>(INT_MAX)));
            }
            // n is -1 when the wait fails (for example EINTR); the loop then runs no events and
            // handles only due deadlines.
            const int n = ::epoll_wait(m_epoll.Get(), events.data(), kEventsPerWait, timeoutMs);
            // Pass numbers start at 1 and rise by one per wait, while entries start at pass 0, so
            // a fresh entry never looks already queued.
            ++pass;
            const uint64_t now = NowMs();
            work.clear();
            {
                std::lock_guard lock(m_mutex);
                for (int i = 0; i < n; ++i) {
                    const uint64_t data = events[static_cast<size_t>(i)].data.u64;
                    if (data == kWakeId) {
                        // The wake only makes Run compute its wait again; clearing it keeps the
                        // next wait from returning at once.
                        m_wake->Clear();
                        continue;
                    }
                    const uint64_t id = data & kIdMask;
                    const uint32_t bit = 1u << (data >> kIndexShift);
                    // Events for a client removed since the wait are dropped.
                    if (Entry* entry = Find(id)) {
                        // Several descriptors of one client in one pass merge into a single call:
                        // descriptors 0 and 2 ready give readable 0b101.
                        if (entry->pass == pass) {
                            work[entry->work].second |= bit;
                        } else {
                            entry->pass = pass;
                            entry->work = work.size();
                            work.emplace_back(id, bit);
                        }
                    }
                }
                // Clients due only by deadline get readable 0; a client already queued for
                // readiness is not queued twice.
                for (const Entry& entry : m_clients) {
                    if (entry.pass != pass && entry.deadlineMs <= now) {
                        work.emplace_back(entry.id, 0);
                    }
                }
            }
            for (const auto& [id, readable] : work) {
                Dispatch(id, readable);
            }
        }
    }

    // The entry is looked up again, since it may have been removed since the wait. The copied
    // shared_ptr keeps the client alive even if Erase runs during the call, and m_current is what
    // Remove waits on.
    void Dispatch(uint64_t id, uint32_t readable) {
        std::shared_ptr<ReadinessClient> client;
        {
            std::lock_guard lock(m_mutex);
            const Entry* entry = Find(id);
            if (entry == nullptr) {
                return;  // removed since the wait
            }
            client = entry->client;
            m_current = id;
        }
        // Called without m_mutex, so the client may call Add or Remove itself.
        const uint64_t next = client->OnReadySet(readable, NowMs());
        {
            std::lock_guard lock(m_mutex);
            m_current = 0;
            // A client removed during its own call is not found, so its returned deadline is
            // ignored.
            if (Entry* entry = Find(id)) {
                if (next == ReadinessClient::kLeave) {
                    Erase(id);
                } else {
                    entry->deadlineMs = next;
                }
            }
        }
        m_callEnded.notify_all();
        // The last reference may go here, after a close from inside the call: still on this
        // thread, outside the lock.
        client.reset();
    }

    // The loop whose thread is the current one, or null on any other thread.
    static thread_local Loop* tLoop;

    mutable std::mutex m_mutex;
    // Open while the thread runs; set and reset under m_mutex.
    platform::UniqueFd m_epoll;
    std::unique_ptr<platform::WakeEvent> m_wake;
    // Signalled after each call, for Remove's wait on m_current.
    std::condition_variable m_callEnded;
    // Few enough to search in a line, and side by side: a wake-up reads them all for the
    // nearest deadline, where a node each would cost a cache miss each.
    std::vector<Entry> m_clients;
    size_t m_busy = 0;       // clients not quiet
    uint64_t m_current = 0;  // the client being called
    bool m_running = false;  // the thread is in its loop
    bool m_shutdown = false;
    std::mutex m_lifecycle;  // starting and joining the thread
    std::thread m_thread;
};

// Set only by Run, so it stays null on threads other than the loops'.
thread_local ReadinessLoops::Loop* ReadinessLoops::Loop::tLoop = nullptr;

// Constructed on first use, and destroyed at exit or unload, which stops the threads.
ReadinessLoops& ReadinessLoops::Instance() {
    static ReadinessLoops loops;
    return loops;
}

// Only loops that were ever created are shut down; each Loop's destructor then calls Shutdown
// again, which finds the thread already joined.
ReadinessLoops::~ReadinessLoops() {
    for (auto& loop : m_loops) {
        if (loop) {
            loop->Shutdown();
        }
    }
}

// A single descriptor is passed on as a one-element span.
uint64_t ReadinessLoops::Add(int fd, std::shared_ptr<ReadinessClient> client, Load load) {
    return Add(std::span<const int>(&fd, 1), std::move(client), load);
}

// Returns 0 for no descriptors, more than kMaxFds, a null client or a negative descriptor.
// Example: loop 0 busy 32, loop 1 busy 10, loop 2 never created: the busy client goes to loop 1;
// had loop 1 also reached 32, it would start loop 2. A quiet client always joins a running loop
// when there is one.
uint64_t ReadinessLoops::Add(std::span<const int> fds, std::shared_ptr<ReadinessClient> client,
                             Load load) {
    if (fds.empty() || fds.size() > kMaxFds || !client ||
        std::any_of(fds.begin(), fds.end(), [](int fd) { return fd < 0; })) {
        return 0;
    }
    std::lock_guard lock(m_mutex);
    // The least busy running thread while it has room (a quiet client needs none), else a
    // thread not running yet.
    size_t chosen = m_loops.size();
    size_t fewest = SIZE_MAX;
    size_t idle = m_loops.size();
    for (size_t index = 0; index < m_loops.size(); ++index) {
        const Loop* loop = m_loops[index].get();
        // A created loop with no clients counts as idle, and the lowest idle index wins.
        if (loop == nullptr || loop->Count() == 0) {
            idle = std::min(idle, index);
        } else if (const size_t busy = loop->Busy(); busy < fewest) {
            fewest = busy;
            chosen = index;
        }
    }
    const bool busy = load == Load::kBusy;
    // With no running loop, the idle one is taken; when all kMaxThreads are running, the least
    // busy one takes the client even beyond kClientsPerThread.
    if (idle < m_loops.size() &&
        (chosen == m_loops.size() || (busy && fewest >= kClientsPerThread))) {
        chosen = idle;
    }
    if (!m_loops[chosen]) {
        m_loops[chosen] = std::make_unique<Loop>();
    }
    // Example: counter 5 on loop 2 gives (5 << 3) | 2 = 42. The counter only grows, even when Add
    // fails, so ids are never reused.
    const uint64_t id = m_nextId++ << kLoopBits | chosen;
    return m_loops[chosen]->Add(id, fds, std::move(client), busy) ? id : 0;
}

// The loop pointer is taken under m_mutex and used outside it; entries of m_loops are only created
// here, never replaced, so it stays valid.
void ReadinessLoops::Remove(uint64_t id) {
    if (id == 0) {
        return;
    }
    Loop* loop = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const uint64_t index = id & ((1u << kLoopBits) - 1);
        // An index at or above kMaxThreads, possible only for an id that no Add returned, finds no
        // loop.
        loop = index < m_loops.size() ? m_loops[index].get() : nullptr;
    }
    if (loop != nullptr) {
        loop->Remove(id);
    }
}

bool ReadinessLoops::OnLoopThread() {
    return Loop::OnAnyLoop();
}

// Counts loops whose thread is in its loop now; each Running takes that loop's own lock, so the
// count is a snapshot.
size_t ReadinessLoops::RunningThreads() const {
    std::lock_guard lock(m_mutex);
    size_t running = 0;
    for (const auto& loop : m_loops) {
        running += loop && loop->Running() ? 1 : 0;
    }
    return running;
}

}  // namespace streaming

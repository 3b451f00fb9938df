#include "platform/thread/worker_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/trace/notepad_trace.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A body blocked on a condition variable, woken only through the wake hook.
struct Blocked {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
};

TEST(WorkerThread, StopWakesABlockedBodyAndJoins) {
    Blocked blocked;
    WorkerThread thread;
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(thread.Start(
        [&](const std::atomic<bool>& stop) {
            std::unique_lock lock(blocked.mutex);
            blocked.cv.wait(lock, [&] { return blocked.woken; });
            sawStop = stop.load();
        },
        [&] {
            std::lock_guard lock(blocked.mutex);
            blocked.woken = true;
            blocked.cv.notify_all();
        }));
    EXPECT_TRUE(thread.Stop(10s));
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(thread.Started());
}

TEST(WorkerThread, SlowBodyIsReportedAndStillJoined) {
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<std::string> traces;
    ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(mutex);
        traces.emplace_back(line);
        reported.notify_all();
    });
    std::atomic<bool> finished{false};
    WorkerThread thread;
    thread.Start([&](const std::atomic<bool>&) {
        // Slow for certain: it ends only once Stop has given up waiting (bounded, so a Stop that
        // never reports cannot hang the test).
        std::unique_lock lock(mutex);
        reported.wait_for(lock, 20s, [&] { return !traces.empty(); });
        finished = true;
    });
    EXPECT_FALSE(thread.Stop(10ms));
    EXPECT_TRUE(finished.load());  // never abandoned: the join waited for it
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("did not stop"), std::string::npos);
}

TEST(WorkerThread, RestartsAfterItsBodyEnded) {
    WorkerThread thread;
    std::atomic<int> runs{0};
    ASSERT_TRUE(thread.Start([&](const std::atomic<bool>&) { ++runs; }));
    thread.Join();
    EXPECT_TRUE(thread.Finished());
    ASSERT_TRUE(thread.Start([&](const std::atomic<bool>&) { ++runs; }));
    thread.Stop();
    EXPECT_EQ(runs.load(), 2);
}

TEST(WorkerThread, RefusesASecondStartWhileRunning) {
    WorkerThread thread;
    thread.Start([](const std::atomic<bool>& stop) {
        while (!stop) {
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_FALSE(thread.Start([](const std::atomic<bool>&) {}));
    EXPECT_TRUE(thread.Stop());
}

TEST(WorkerThread, BodyMayDestroyItsOwner) {
    auto owner = std::make_unique<WorkerThread>();
    std::atomic<bool> done{false};
    WorkerThread* raw = owner.get();
    raw->Start([&](const std::atomic<bool>&) {
        owner.reset();
        done = true;
    });
    for (int i = 0; i < 2000 && !done; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(done.load());
    std::this_thread::sleep_for(20ms);  // the detached thread finishes on its own state
}

}  // namespace
}  // namespace platform

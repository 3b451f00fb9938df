#include "streaming/net/readiness_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"
#include "platform/time/clock.h"
#include "testing/test_process.h"

namespace streaming {
namespace {

using namespace std::chrono_literals;

uint64_t NowMs() {
    return platform::SteadyClock::Instance().NowMs();
}

// A connected pair: the client watches one end, the test writes into the other.
struct Pair {
    platform::UniqueFd watched;
    platform::UniqueFd peer;
    Pair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        watched = platform::UniqueFd(fds[0]);
        peer = platform::UniqueFd(fds[1]);
    }
    void Write(char byte = 'x') const { EXPECT_EQ(::write(peer.Get(), &byte, 1), 1); }
};

// Counts its calls, drains what it is woken for, and runs a hook of the test inside the call.
class Client final : public ReadinessClient {
public:
    Client(int fd, int everyMs) : m_fd(fd), m_everyMs(everyMs) {}

    uint64_t OnReady(bool readable, uint64_t nowMs) override {
        EXPECT_FALSE(m_inCall.exchange(true)) << "two calls at once";
        EXPECT_TRUE(ReadinessLoops::OnLoopThread());
        if (readable) {
            char scratch[64];
            if (::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
                ++readableCalls;
            }
        } else {
            ++timedCalls;
        }
        const uint64_t next = hook ? hook() : nowMs + static_cast<uint64_t>(m_everyMs);
        ++calls;
        m_inCall = false;
        return next;
    }

    std::atomic<int> calls{0};
    std::atomic<int> readableCalls{0};
    std::atomic<int> timedCalls{0};
    std::function<uint64_t()> hook;  // set before Add

private:
    int m_fd;
    int m_everyMs;
    std::atomic<bool> m_inCall{false};
};

size_t Tasks() {
    return testing_support::ThreadCount();
}

// A sanitizer's helper thread starts with the process's first thread: counted before, it is
// not taken for one of ours.
size_t TasksBefore() {
    std::thread([] {}).join();
    return Tasks();
}

// The threads end when their last client has gone, whoever removed it.
bool ThreadsEnded(size_t tasksBefore) {
    return testing_support::WaitUntil(
        [&] { return Tasks() == tasksBefore && ReadinessLoops::Instance().RunningThreads() == 0; });
}

TEST(ReadinessLoops, CallsForDataAndForDeadlines) {
    const size_t tasks = TasksBefore();
    Pair pair;
    auto client = std::make_shared<Client>(pair.watched.Get(), 50);
    const uint64_t id = ReadinessLoops::Instance().Add(pair.watched.Get(), client);
    ASSERT_NE(id, 0u);
    // The first call comes at once, without data.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return client->calls >= 1; }));
    for (int i = 1; i <= 3; ++i) {
        pair.Write();
        ASSERT_TRUE(testing_support::WaitUntil([&] { return client->readableCalls >= i; }));
    }
    // Without data the deadline still brings calls.
    const int timed = client->timedCalls;
    ASSERT_TRUE(testing_support::WaitUntil([&] { return client->timedCalls >= timed + 3; }));
    ReadinessLoops::Instance().Remove(id);
    const int atRemove = client->calls;
    pair.Write();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(client->calls, atRemove) << "a call after Remove";
    EXPECT_TRUE(ThreadsEnded(tasks));
}

TEST(ReadinessLoops, RemoveWaitsForARunningCall) {
    const size_t tasks = TasksBefore();
    Pair pair;
    auto client = std::make_shared<Client>(pair.watched.Get(), 1000);
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    client->hook = [&] {
        if (client->readableCalls > 0 && !finished) {
            inside = true;
            std::this_thread::sleep_for(300ms);  // a slow host callback
            finished = true;
        }
        return NowMs() + 1000;
    };
    const uint64_t id = ReadinessLoops::Instance().Add(pair.watched.Get(), client);
    ASSERT_NE(id, 0u);
    pair.Write();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return inside.load(); }));
    ReadinessLoops::Instance().Remove(id);
    EXPECT_TRUE(finished) << "Remove returned while the call was still running";
    EXPECT_TRUE(ThreadsEnded(tasks));
}

// How a client leaves: through Remove from inside its own call (a host closing in its
// callback), or by answering kLeave (a lost connection). Either way that call is the last, and
// Remove afterwards from another thread neither blocks nor calls it.
TEST(ReadinessLoops, AClientLeavingFromItsOwnCallGetsNoOtherCall) {
    enum class Leave { kRemoveInside, kAnswerLeave };
    for (const Leave leave : {Leave::kRemoveInside, Leave::kAnswerLeave}) {
        SCOPED_TRACE(leave == Leave::kRemoveInside ? "Remove inside" : "kLeave");
        const size_t tasks = TasksBefore();
        Pair pair;
        auto client = std::make_shared<Client>(pair.watched.Get(), 20);
        std::atomic<uint64_t> id{0};
        client->hook = [&]() -> uint64_t {
            if (client->readableCalls == 0) {
                return NowMs() + 20;
            }
            if (leave == Leave::kAnswerLeave) {
                return ReadinessClient::kLeave;
            }
            ReadinessLoops::Instance().Remove(id);  // must not wait for itself
            return NowMs() + 20;
        };
        id = ReadinessLoops::Instance().Add(pair.watched.Get(), client);
        ASSERT_NE(id.load(), 0u);
        pair.Write();
        ASSERT_TRUE(testing_support::WaitUntil([&] { return client->readableCalls >= 1; }));
        const int atLeave = client->calls;
        pair.Write();
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(client->calls, atLeave);
        ReadinessLoops::Instance().Remove(id);
        EXPECT_TRUE(ThreadsEnded(tasks));
    }
}

TEST(ReadinessLoops, ManyClientsShareAFewThreadsThatEndWithTheLast) {
    const size_t tasks = TasksBefore();
    constexpr size_t kClients = ReadinessLoops::kClientsPerThread + 8;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::shared_ptr<Client>> clients;
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < kClients; ++i) {
        pairs.push_back(std::make_unique<Pair>());
        clients.push_back(std::make_shared<Client>(pairs.back()->watched.Get(), 1000));
        ids.push_back(ReadinessLoops::Instance().Add(pairs.back()->watched.Get(), clients.back()));
        ASSERT_NE(ids.back(), 0u);
    }
    EXPECT_EQ(ReadinessLoops::Instance().RunningThreads(), 2u);
    EXPECT_EQ(Tasks(), tasks + 2);
    for (const auto& pair : pairs) {
        pair->Write();
    }
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        for (const auto& client : clients) {
            if (client->readableCalls < 1) {
                return false;
            }
        }
        return true;
    }));
    for (uint64_t id : ids) {
        ReadinessLoops::Instance().Remove(id);
    }
    EXPECT_TRUE(ThreadsEnded(tasks));
}

// Quiet clients (connections that carry only replies) ride along on a running thread: they
// neither start a thread of their own nor fill one up.
TEST(ReadinessLoops, QuietClientsDoNotCountTowardAThreadsLoad) {
    const size_t tasks = TasksBefore();
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::shared_ptr<Client>> clients;
    std::vector<uint64_t> ids;
    const auto add = [&](ReadinessLoops::Load load) {
        pairs.push_back(std::make_unique<Pair>());
        clients.push_back(std::make_shared<Client>(pairs.back()->watched.Get(), 1000));
        ids.push_back(
            ReadinessLoops::Instance().Add(pairs.back()->watched.Get(), clients.back(), load));
        ASSERT_NE(ids.back(), 0u);
    };
    for (size_t i = 0; i < ReadinessLoops::kClientsPerThread; ++i) {
        add(ReadinessLoops::Load::kBusy);
        add(ReadinessLoops::Load::kQuiet);
    }
    EXPECT_EQ(ReadinessLoops::Instance().RunningThreads(), 1u);
    add(ReadinessLoops::Load::kBusy);  // the first thread is full
    EXPECT_EQ(ReadinessLoops::Instance().RunningThreads(), 2u);
    for (const auto& pair : pairs) {
        pair->Write();
    }
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& client) { return client->readableCalls >= 1; });
    }));
    for (uint64_t id : ids) {
        ReadinessLoops::Instance().Remove(id);
    }
    EXPECT_TRUE(ThreadsEnded(tasks));
}

// A client of several descriptors is told which of them woke it, and stops watching all of them
// when it is removed.
TEST(ReadinessLoops, SeveralDescriptorsOfOneClientNameWhichIsReadable) {
    const size_t tasks = TasksBefore();
    class SetClient final : public ReadinessClient {
    public:
        explicit SetClient(std::vector<int> fds) : m_fds(std::move(fds)) {}
        uint64_t OnReady(bool, uint64_t) override { return kLeave; }  // never called
        uint64_t OnReadySet(uint32_t readable, uint64_t nowMs) override {
            for (size_t index = 0; index < m_fds.size(); ++index) {
                char scratch[64];
                if ((readable & 1u << index) != 0 &&
                    ::recv(m_fds[index], scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
                    seen |= 1u << index;
                }
            }
            ++calls;
            return nowMs + 60000;
        }
        std::atomic<uint32_t> seen{0};
        std::atomic<int> calls{0};

    private:
        std::vector<int> m_fds;
    };
    Pair first;
    Pair second;
    Pair third;
    const std::vector<int> fds = {first.watched.Get(), second.watched.Get(), third.watched.Get()};
    auto client = std::make_shared<SetClient>(fds);
    const uint64_t id = ReadinessLoops::Instance().Add(fds, client);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return client->calls >= 1; }));  // the first
    second.Write();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return client->seen != 0; }));
    EXPECT_EQ(client->seen, 2u);
    first.Write();
    third.Write();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return client->seen == 7u; }));
    ReadinessLoops::Instance().Remove(id);
    const int calls = client->calls;
    first.Write();
    EXPECT_TRUE(ThreadsEnded(tasks));
    EXPECT_EQ(client->calls, calls);

    const int bad[] = {first.watched.Get(), -1};
    EXPECT_EQ(ReadinessLoops::Instance().Add(bad, client), 0u);
    EXPECT_EQ(ReadinessLoops::Instance().Add(std::span<const int>(), client), 0u);
}

}  // namespace
}  // namespace streaming

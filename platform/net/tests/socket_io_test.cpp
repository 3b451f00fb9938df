/*
 * Tests the socket helpers against a loopback listener: a timed connect that succeeds, and a
 * refused one that must end through SO_ERROR long before its time-out. Waits must end by time-out,
 * by a WakeEvent signalled from another thread, or with an error on a bad descriptor. Sends to a
 * reset peer must fail without SIGPIPE, and IPv4 resolution is checked.
 */
#include "platform/net/socket_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "platform/net/wake_event.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The zeroed address leaves port 0, so bind lets the kernel pick a free port; getsockname reads it
// back into address for the tests to connect to.
struct Listener {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    Listener() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd.Get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    }
};

TEST(SocketIo, ConnectSucceedsAndRefusalIsSeenThroughSoError) {
    Listener listener;
    UniqueFd good = NewTcpSocket();
    EXPECT_EQ(ConnectTimed(good.Get(), listener.address, 1000), ConnectResult::kConnected);

    sockaddr_in closed = listener.address;
    // With the listener closed, nothing accepts on that port any more, so a connect to it is
    // refused.
    listener.fd.Reset();
    UniqueFd refused = NewTcpSocket();
    auto start = std::chrono::steady_clock::now();
    // The 30-second limit must not be what ends this: the refusal has to come back through
    // SO_ERROR after the wait.
    EXPECT_EQ(ConnectTimed(refused.Get(), closed, 30000), ConnectResult::kFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 30-s wait
}

TEST(SocketIo, WaitEndsByTimeoutOrWake) {
    Listener listener;
    UniqueFd client = NewTcpSocket();
    ASSERT_EQ(ConnectTimed(client.Get(), listener.address, 1000), ConnectResult::kConnected);
    // The peer never writes, so nothing becomes readable and the 20 ms wait runs out.
    EXPECT_EQ(WaitFor(client.Get(), POLLIN, 20), WaitResult::kTimeout);

    WakeEvent wake;
    std::thread waker([&] {
        std::this_thread::sleep_for(30ms);
        wake.Signal();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitFor(client.Get(), POLLIN, 30000, &wake), WaitResult::kWoken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // woken, not timed out
    waker.join();
    // The wait leaves the event signalled; only Clear, which reads the eventfd's counter, resets
    // it.
    EXPECT_TRUE(wake.Signalled());
    wake.Clear();
    EXPECT_FALSE(wake.Signalled());
    // A descriptor of -1 gives kError even with a zero time-out.
    EXPECT_EQ(WaitFor(-1, POLLIN, 0), WaitResult::kError);
}

TEST(SocketIo, SendToAClosedPeerFailsWithoutSignal) {
    Listener listener;
    UniqueFd client = NewTcpSocket();
    ASSERT_EQ(ConnectTimed(client.Get(), listener.address, 1000), ConnectResult::kConnected);
    UniqueFd accepted(::accept(listener.fd.Get(), nullptr, nullptr));
    // Zero linger makes the close send a reset, so the client's later sends fail instead of
    // filling a buffer the peer drains.
    SetZeroLinger(accepted.Get());
    accepted.Reset();  // reset: the next sends hit a dead connection
    std::this_thread::sleep_for(20ms);
    std::string block(64 * 1024, 'x');
    bool allSent = true;
    // Up to four 64 KiB blocks: the first sends may still be taken into the socket buffer before
    // the reset is seen.
    for (int i = 0; i < 4 && allSent; ++i) {
        allSent = SendAll(client.Get(), block.data(), block.size());
    }
    EXPECT_FALSE(allSent);  // and no SIGPIPE ended the test
    EXPECT_FALSE(SendAll(-1, "x", 1));
}

TEST(SocketIo, ResolvesDottedAndNamedHosts) {
    auto dotted = ResolveIPv4("127.0.0.1");
    ASSERT_TRUE(dotted.has_value());
    EXPECT_EQ(DottedText(*dotted), "127.0.0.1");
    auto named = ResolveIPv4("localhost");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(DottedText(*named), "127.0.0.1");
    // An empty name resolves to nothing.
    EXPECT_FALSE(ResolveIPv4("").has_value());
    EXPECT_FALSE(ResolveIPv4("bad host name.invalid").has_value());
}

}  // namespace
}  // namespace platform

/*
 * Tests CTcpSocket against a loopback listener: synchronous and threaded connects, how failed
 * connects and reads are reported (Error fields, trace lines, return codes), the buffered reads,
 * shutdown and close, and the bounded send. Con, Fast and Connected build the inputs, with short
 * waits so time-out cases end in a fraction of a second. Connected yields a socket already
 * connected to an accepted peer descriptor, which the test writes to, closes or leaves silent. The
 * async tests route the connect callback through AsyncResult and OnConnect and poll the outcome
 * with WaitFor.
 */
#include "streaming/net/tcp_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace/notepad_trace.h"
#include "testing/loopback_listener.h"

namespace streaming {
namespace {

using testing_support::LoopbackListener;
using testing_support::Write;
using namespace std::chrono_literals;

// The record is value-initialised and strncpy copies at most sizeof host - 1 bytes, so the last
// byte stays zero and the host is NUL-terminated even when cut. The timeout is in seconds; 2 s is
// the default.
CON_OBJ Con(uint16_t port, const char* host = "127.0.0.1", uint32_t timeout = 2) {
    CON_OBJ con{};
    std::strncpy(con.host, host, sizeof con.host - 1);
    con.port = port;
    con.timeout = timeout;
    return con;
}

// Only the waits are shortened; the receive buffer keeps its default 64 KiB.
SocketTimings Fast() {
    SocketTimings t;
    t.lineWaitMs = 300;
    t.httpConnectMs = 1000;
    t.windowFirstMs = 300;
    t.windowGapMs = 100;
    return t;
}

// Members are built in declaration order, so the listener exists and has a port before the socket,
// and the body runs once all three exist: connect first, then accept the pending connection as the
// peer.
struct Connected {
    LoopbackListener listener;
    CTcpSocket socket{Fast()};
    platform::UniqueFd peer;
    Connected() {
        EXPECT_TRUE(socket.ConnectRtsp(Con(listener.Port())).Ok());
        peer = listener.Accept();
        EXPECT_TRUE(peer.Valid());
    }
};

// "localhost" is resolved, and Host() stores the dotted address rather than the name given.
TEST(TcpSocket, ConnectStoresDottedHostAndPort) {
    LoopbackListener listener;
    CTcpSocket socket;
    ASSERT_TRUE(socket.ConnectRtsp(Con(listener.Port(), "localhost")).Ok());
    EXPECT_EQ(socket.Host(), "127.0.0.1");
    EXPECT_EQ(socket.Port(), listener.Port());
    EXPECT_TRUE(socket.IsOpen());
}

TEST(TcpSocket, RefusedConnectFailsAtOnce) {
    // Linux reports a refused non-blocking connect as writable; it must still fail, and without
    // waiting out the 30-s connect waits.
    SocketTimings timings = Fast();
    // Both connects get 30-s waits (30 s in con.timeout, 30000 ms for HTTP), so the 10-s bound can
    // only hold if a refusal fails at once.
    timings.httpConnectMs = 30000;
    CTcpSocket socket(timings);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.ConnectRtsp(Con(testing_support::ClosedPort(), "127.0.0.1", 30)).Ok());
    EXPECT_FALSE(socket.ConnectHttp("127.0.0.1", testing_support::ClosedPort()).Ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(socket.IsOpen());
    // A failed connect leaves no descriptor behind, not only a closed flag.
    EXPECT_EQ(socket.Fd(), -1);
}

// The host reads the fixed "CONNECT ERROR" text; the trace says what failed, with host and port.
TEST(TcpSocket, FailedConnectTracesHostPortAndReason) {
    const uint16_t closed = testing_support::ClosedPort();
    const std::string where = "127.0.0.1:" + std::to_string(closed);
    struct Case {
        const char* name;
        std::function<int(CTcpSocket&)> connect;
        std::string line;
    };
    // Each case expects exactly one trace line, ending in CRLF and naming protocol, host:port and
    // the system's reason text.
    const Case cases[] = {
        {"RTSP", [&](CTcpSocket& s) { return s.ConnectRtsp(Con(closed)).Ok() ? 1 : 0; },
         "RTSP connect to " + where + " failed: Connection refused\r\n"},
        {"HTTP", [&](CTcpSocket& s) { return s.ConnectHttp("127.0.0.1", closed).Ok() ? 1 : 0; },
         "HTTP connect to " + where + " failed: Connection refused\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        // The hook collects trace lines only while it lives, so each case sees only its own
        // connect's lines, on a fresh socket.
        platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
        CTcpSocket socket(Fast());
        EXPECT_EQ(c.connect(socket), 0) << c.name;
        EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
    }
}

TEST(TcpSocket, UnresolvableHostFails) {
    CTcpSocket socket(Fast());
    EXPECT_FALSE(socket.ConnectRtsp(Con(554, "no-such-host.invalid")).Ok());
}

// A failed connect says which step failed, against which peer, and why.
TEST(TcpSocket, FailedConnectNamesStepPeerAndReason) {
    const uint16_t closed = testing_support::ClosedPort();
    struct Case {
        const char* name;
        std::function<Error(CTcpSocket&)> connect;
        Service service;
        Step step;
        std::string host;
        uint32_t port;
        int sysError;
    };
    // Resolve failures carry sysError 0, as no system call failed, and keep the host and port as
    // they were given.
    const Case cases[] = {
        {"RTSP refused", [&](CTcpSocket& s) { return s.ConnectRtsp(Con(closed)); }, Service::kRtsp,
         Step::kConnect, "127.0.0.1", closed, ECONNREFUSED},
        {"HTTP refused", [&](CTcpSocket& s) { return s.ConnectHttp("127.0.0.1", closed); },
         Service::kHttp, Step::kConnect, "127.0.0.1", closed, ECONNREFUSED},
        {"RTSP unresolvable",
         [&](CTcpSocket& s) { return s.ConnectRtsp(Con(554, "no-such-host.invalid")); },
         Service::kRtsp, Step::kResolve, "no-such-host.invalid", 554, 0},
        {"HTTP unresolvable",
         [&](CTcpSocket& s) { return s.ConnectHttp("no-such-host.invalid", 80); }, Service::kHttp,
         Step::kResolve, "no-such-host.invalid", 80, 0},
    };
    for (const Case& c : cases) {
        CTcpSocket socket(Fast());
        const Error error = c.connect(socket);
        ASSERT_FALSE(error.Ok()) << c.name;
        EXPECT_EQ(error.service, c.service) << c.name;
        EXPECT_EQ(error.step, c.step) << c.name;
        EXPECT_EQ(error.cause, Cause::kFailed) << c.name;
        EXPECT_EQ(error.host, c.host) << c.name;
        EXPECT_EQ(error.port, c.port) << c.name;
        EXPECT_EQ(error.sysError, c.sysError) << c.name;
    }
}

TEST(TcpSocket, ConnectThatTimesOutSaysSo) {
    // A listener whose backlog is full leaves the next connect pending.
    LoopbackListener listener(0);
    std::vector<std::unique_ptr<CTcpSocket>> filling;
    Error error;
    for (int i = 0; i < 8 && error.Ok(); ++i) {
        filling.push_back(std::make_unique<CTcpSocket>(Fast()));
        error = filling.back()->ConnectRtsp(Con(listener.Port(), "127.0.0.1", 1));
    }
    // Kernels differ in how many connects a zero backlog admits, so never failing within eight
    // tries skips rather than fails the test.
    if (error.Ok()) {
        GTEST_SKIP() << "the listener's backlog never filled";
    }
    EXPECT_EQ(error.step, Step::kConnect);
    EXPECT_EQ(error.reason, "timed out");
    EXPECT_EQ(error.port, listener.Port());
}

TEST(TcpSocket, FailedReadSaysWhatItMet) {
    struct Case {
        const char* name;
        bool peerCloses;
        int expected;  // ReadHeader's result
        std::string reason;
    };
    // "RTSP/1.0 200" has no blank line, so the header never completes: a closed peer makes the
    // read fail (-1), a silent one makes it run out of time (0).
    const Case cases[] = {
        {"peer closed", true, -1, "closed by the peer"},
        {"silent peer", false, 0, "timed out"},
    };
    for (const Case& c : cases) {
        Connected conn;
        Write(conn.peer.Get(), "RTSP/1.0 200");
        if (c.peerCloses) {
            conn.peer.Reset();
        }
        char buffer[64];
        EXPECT_EQ(conn.socket.ReadHeader(buffer, sizeof buffer, 200), c.expected) << c.name;
        // ReadError takes the step from the caller and only the reason from what the last read
        // met, together with the connected host and port.
        const Error error = conn.socket.ReadError(Service::kRtsp, Step::kOptions);
        EXPECT_EQ(error.step, Step::kOptions) << c.name;
        EXPECT_EQ(error.reason, c.reason) << c.name;
        EXPECT_EQ(error.host, "127.0.0.1") << c.name;
        EXPECT_EQ(error.port, conn.listener.Port()) << c.name;
    }
}

TEST(TcpSocket, HeaderArrivingByteByByteIsReadWhole) {
    Connected c;
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nBODY";
    // One byte every 5 ms makes each recv bring a single byte, so the header is assembled across
    // many fills.
    std::thread writer([&] {
        for (char ch : reply) {
            Write(c.peer.Get(), std::string_view(&ch, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    char buffer[128];
    int n = c.socket.ReadHeader(buffer, sizeof buffer, 5000);
    writer.join();
    EXPECT_EQ(std::string(buffer, n), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    // The bytes after the header are not lost.
    char body[4];
    // ReadHeader stopped right after the blank line, so "BODY" is still pending or in the socket
    // for the next read.
    EXPECT_EQ(c.socket.ReadExact(body, 4, 300), 4);
    EXPECT_EQ(std::string(body, 4), "BODY");
}

// A peer sending a byte now and then must not hold a read open past its wait: the wait covers
// the whole header or block, not each byte.
TEST(TcpSocket, DribbledBytesCannotStretchTheWait) {
    struct Case {
        const char* name;
        int (*read)(streaming::CTcpSocket&, char*, size_t, int);
    };
    // Function pointers let both reads run the same case; the exact read asks for 127 bytes, one
    // less than the buffer.
    const Case cases[] = {
        {"header",
         [](streaming::CTcpSocket& s, char* b, size_t n, int w) { return s.ReadHeader(b, n, w); }},
        {"exact", [](streaming::CTcpSocket& s, char* b, size_t n,
                     int w) { return s.ReadExact(b, n - 1, w); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connected c;
        std::atomic<bool> done{false};
        // At a byte every 40 ms, about 8 bytes arrive within the 300-ms wait, far short of a
        // header end or of 127 bytes, so each read must report a time-out.
        std::thread writer([&] {
            while (!done) {
                Write(c.peer.Get(), "x");
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        char buffer[128];
        const auto start = std::chrono::steady_clock::now();
        // Byte by byte the block would take 5 s; the wait is 300 ms.
        EXPECT_EQ(k.read(c.socket, buffer, sizeof buffer, 300), 0);
        // The 3000-ms bound leaves slack for scheduling while still catching a wait restarted on
        // each byte.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
        done = true;
        writer.join();
    }
}

TEST(TcpSocket, HeaderAcceptsBareLineFeeds) {
    Connected c;
    // The header end is found at "\n\n" as well as CRLF CRLF; "rest" is left unread.
    Write(c.peer.Get(), "HTTP/1.0 200 OK\nA: b\n\nrest");
    char buffer[64];
    int n = c.socket.ReadHeader(buffer, sizeof buffer, 300);
    EXPECT_EQ(std::string(buffer, n), "HTTP/1.0 200 OK\nA: b\n\n");
}

TEST(TcpSocket, SilentPeerTimesOutAndSocketStaysOpen) {
    Connected c;
    char buffer[64];
    // A time-out is 0, not a failure, so the connection stays usable for the next read.
    EXPECT_EQ(c.socket.ReadHeader(buffer, sizeof buffer, 100), 0);
    EXPECT_TRUE(c.socket.IsOpen());
    Write(c.peer.Get(), "X 200\r\n\r\n");
    EXPECT_GT(c.socket.ReadHeader(buffer, sizeof buffer, 300), 0);
}

TEST(TcpSocket, HalfReplyThenCloseFailsAndClosesRecord) {
    Connected c;
    // Five of the ten bytes arrive and then the peer closes, so ReadExact can never complete.
    Write(c.peer.Get(), "12345");
    c.peer.Reset();
    char buffer[10];
    EXPECT_EQ(c.socket.ReadExact(buffer, sizeof buffer, 300), -1);
    EXPECT_FALSE(c.socket.IsOpen());
    // Later operations fail at once.
    EXPECT_EQ(c.socket.ReadHeader(buffer, sizeof buffer, 300), -1);
    EXPECT_FALSE(c.socket.Send("x"));
}

TEST(TcpSocket, TinyHeaderBufferReadsNothing) {
    Connected c;
    Write(c.peer.Get(), "abc\r\n\r\n");
    char buffer[1] = {'z'};
    // A buffer of one byte has room only for the terminator, so nothing is read and even the
    // terminator is not written.
    EXPECT_EQ(c.socket.ReadHeader(buffer, 1, 100), 0);
    EXPECT_EQ(buffer[0], 'z');
    char full[16];
    // 7 is the whole of "abc\r\n\r\n": the first call left every byte pending.
    EXPECT_EQ(c.socket.ReadHeader(full, sizeof full, 300), 7);  // nothing was consumed
}

TEST(TcpSocket, HeaderStopsWhenBufferIsFull) {
    Connected c;
    Write(c.peer.Get(), "0123456789abcdef\r\n\r\n");
    char buffer[8];
    // With 8 bytes of buffer the read stops at 7 and terminates them, though no blank line was
    // seen.
    EXPECT_EQ(c.socket.ReadHeader(buffer, sizeof buffer, 300), 7);
    EXPECT_STREQ(buffer, "0123456");
}

TEST(TcpSocket, ReadLineEndsAtLineBreak) {
    Connected c;
    Write(c.peer.Get(), "10\r\nhello");
    char buffer[16];
    // The line break is kept: 4 counts "10\r\n", and "hello" stays pending.
    EXPECT_EQ(c.socket.ReadLine(buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "10\r\n");
}

TEST(TcpSocket, ReadWindowCollectsUntilDataStops) {
    Connected c;
    // The 30-ms pause is shorter than the 100-ms gap wait, so both parts fall in one window; the
    // read ends only after a full gap of silence.
    std::thread writer([&] {
        Write(c.peer.Get(), "part one,");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Write(c.peer.Get(), "part two");
    });
    char buffer[64];
    int n = c.socket.ReadWindow(buffer, sizeof buffer);
    writer.join();
    EXPECT_EQ(std::string(buffer, n), "part one,part two");
    EXPECT_TRUE(c.socket.IsOpen());
}

TEST(TcpSocket, ShutdownWakesBlockedReader) {
    Connected c;
    std::atomic<int> result{1};
    // The reader blocks on another thread in a header read with a 30-s wait, giving Shutdown
    // something to wake.
    std::thread reader([&] {
        char buffer[16];
        result = c.socket.ReadHeader(buffer, sizeof buffer, 30000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    c.socket.Shutdown();
    reader.join();
    // Well before the read's own 30-s wait would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.load(), -1);
    // Shutdown leaves the descriptor reserved, so Close still finds a socket and returns close()'s
    // 0.
    EXPECT_EQ(c.socket.Close(), 0);
}

TEST(TcpSocket, CloseResetsConnection) {
    Connected c;
    EXPECT_EQ(c.socket.Close(), 0);
    // The second Close finds no socket open and returns -1.
    EXPECT_EQ(c.socket.Close(), -1);
    char byte;
    // Zero linger: the peer sees a reset, not an orderly end.
    EXPECT_EQ(::recv(c.peer.Get(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

struct AsyncResult {
    std::atomic<int> calls{0};
    // 99 is neither 1 nor 0, so a reported result is told apart from no report at all.
    std::atomic<uint32_t> connected{99};
    std::atomic<uintptr_t> token{0};
};

// Per the header, the result is info word 0 (1 connected, 0 failed) and the token comes back in
// args word 0.
void OnConnect(void* user, StreamFrameInfo* info, StreamFrameArgs* args) {
    auto* result = static_cast<AsyncResult*>(user);
    result->connected = info->word[0];
    result->token = args->word[0];
    ++result->calls;
}

// A non-null token with a callback selects the threaded connect; a null token, as in
// TokenZeroConnectsInPlace, connects on the calling thread.
ASYNC_CON_OBJ AsyncRecord(AsyncResult& result, void* token) {
    ASYNC_CON_OBJ async{};
    async.token = token;
    async.callback.user = &result;
    async.callback.fn1 = &OnConnect;
    return async;
}

// Polls every 5 ms for up to ms milliseconds, with one last check after the loop, so a condition
// met at the end still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(TcpSocketAsync, ReportsSuccessWithToken) {
    LoopbackListener listener;
    CTcpSocket socket;
    AsyncResult result;
    int token = 0;
    ASYNC_CON_OBJ async = AsyncRecord(result, &token);
    ASSERT_TRUE(socket.ConnectRtsp(Con(listener.Port()), &async).Ok());
    // The record's thread field is read through std::atomic_ref because it changes while the
    // connect thread runs; the test waits until it is 0 and the callback has run once.
    ASSERT_TRUE(WaitFor(
        [&] { return std::atomic_ref<uintptr_t>(async.thread).load() == 0 && result.calls == 1; }));
    EXPECT_EQ(result.connected.load(), 1u);
    EXPECT_EQ(result.token.load(), reinterpret_cast<uintptr_t>(&token));
    // ConnectRtsp also fills the record with the resolved address (port in network order) and the
    // timeout it used.
    EXPECT_EQ(async.server.sin_port, htons(listener.Port()));
    EXPECT_EQ(async.timeout, 2u);
    EXPECT_TRUE(socket.IsOpen());
}

TEST(TcpSocketAsync, ReportsRefusalWithoutWaitingForTimeout) {
    CTcpSocket socket;
    AsyncResult result;
    int token = 0;
    ASYNC_CON_OBJ async = AsyncRecord(result, &token);
    // A 30-s connect wait against a 2-s poll: the refusal has to be reported as soon as it is
    // known.
    CON_OBJ con = Con(testing_support::ClosedPort(), "127.0.0.1", 30);
    ASSERT_TRUE(socket.ConnectRtsp(con, &async).Ok());
    ASSERT_TRUE(WaitFor([&] { return result.calls == 1; }, 2000));
    EXPECT_EQ(result.connected.load(), 0u);
    EXPECT_FALSE(socket.IsOpen());
}

TEST(TcpSocketAsync, TokenZeroConnectsInPlace) {
    LoopbackListener listener;
    CTcpSocket socket;
    AsyncResult result;
    ASYNC_CON_OBJ async = AsyncRecord(result, nullptr);
    // Without a token the call connects in place: Ok means connected now, no callback comes and no
    // thread is recorded.
    EXPECT_TRUE(socket.ConnectRtsp(Con(listener.Port()), &async).Ok());
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_EQ(result.calls.load(), 0);
    EXPECT_EQ(async.thread, 0u);
}

TEST(TcpSocketAsync, CancelStopsPendingConnectWithoutCallback) {
    // A listener whose accept queue is full drops further SYNs, so the next connect hangs.
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A listen backlog of 0 and three non-blocking connects fill the accept queue; later SYNs are
    // dropped, so the async connect stays pending.
    ASSERT_EQ(::listen(listener.Get(), 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<platform::UniqueFd> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    CTcpSocket socket;
    AsyncResult result;
    int token = 0;
    ASYNC_CON_OBJ async = AsyncRecord(result, &token);
    ASSERT_TRUE(socket.ConnectRtsp(Con(ntohs(address.sin_port), "127.0.0.1", 30), &async).Ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // If the callback came within 100 ms the connect did not hang, and the cancel would test
    // nothing.
    ASSERT_EQ(result.calls.load(), 0) << "connect did not hang; cannot test cancel";
    auto start = std::chrono::steady_clock::now();
    socket.CancelConnect();
    // Well before the 30-s connect wait would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // CancelConnect has joined the thread by the time it returns, so the record shows no thread;
    // the later sleep checks that no late callback arrives.
    EXPECT_EQ(async.thread, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.calls.load(), 0);
}

struct SelfDeleting {
    std::unique_ptr<CTcpSocket> socket = std::make_unique<CTcpSocket>();
    std::atomic<bool> done{false};
};

// Runs on the connect thread and destroys the socket that owns that thread, from inside its
// callback.
void DeleteOwner(void* user, StreamFrameInfo*, StreamFrameArgs*) {
    auto* owner = static_cast<SelfDeleting*>(user);
    owner->socket.reset();  // the host deletes its object from the connect callback
    owner->done = true;
}

TEST(TcpSocketAsync, CallbackMayDestroyTheSocket) {
    LoopbackListener listener;
    SelfDeleting owner;
    ASYNC_CON_OBJ async{};
    int token = 0;
    async.token = &token;
    async.callback.user = &owner;
    async.callback.fn1 = &DeleteOwner;
    ASSERT_TRUE(owner.socket->ConnectRtsp(Con(listener.Port()), &async).Ok());
    // Done alone is not enough: the thread field reaching 0 shows the connect thread also got past
    // the socket's destruction.
    ASSERT_TRUE(WaitFor(
        [&] { return owner.done.load() && std::atomic_ref<uintptr_t>(async.thread).load() == 0; }));
    EXPECT_EQ(owner.socket, nullptr);
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

struct Owner {
    std::unique_ptr<CTcpSocket> socket = std::make_unique<CTcpSocket>();
    ASYNC_CON_OBJ async{};
    std::atomic<bool> done{false};
};

// Resets only the socket; the Owner and its async record stay alive in the test's unique_ptr until
// the iteration ends.
void DeleteOwnerAndRecord(void* user, StreamFrameInfo*, StreamFrameArgs*) {
    auto* owner = static_cast<Owner*>(user);
    owner->socket.reset();
    owner->done = true;
}

TEST(TcpSocketAsync, FastCallbacksDeletingTheirOwnerRaceNothing) {
    // A refused connect calls back at once, racing the connect call that started it.
    const uint16_t closed = testing_support::ClosedPort();
    // 2000 rounds give the race between a callback arriving at once and ConnectRtsp still
    // returning many chances to show.
    for (int i = 0; i < 2000; ++i) {
        auto owner = std::make_unique<Owner>();
        owner->async.token = owner.get();
        owner->async.callback.user = owner.get();
        owner->async.callback.fn1 = &DeleteOwnerAndRecord;
        ASSERT_TRUE(owner->socket->ConnectRtsp(Con(closed), &owner->async).Ok());
        // Normally at once; the bound only keeps a lost callback from hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!owner->done && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ASSERT_TRUE(owner->done.load()) << i;
    }
}

// Fills the connection until the peer, which does not read, takes nothing more.
size_t FillUntilFull(int fd) {
    std::vector<char> block(64 * 1024, 'f');
    size_t total = 0;
    for (;;) {
        // MSG_DONTWAIT stops at the first EAGAIN instead of blocking, and MSG_NOSIGNAL keeps a
        // closed peer from raising SIGPIPE; the total is what both buffers took.
        ssize_t n = ::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) {
            return total;
        }
        total += static_cast<size_t>(n);
    }
}

// Everything the peer can read within a short wait.
std::string Drain(int fd) {
    std::string all;
    char chunk[64 * 1024];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // 300 ms without data ends the drain; EOF or an error below does too.
        if (::poll(&p, 1, 300) != 1) {
            return all;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return all;
        }
        all.append(chunk, static_cast<size_t>(n));
    }
}

// A thread that many connections share sends with a bound: it never waits past it, and a
// connection that stays open never carries a message cut short.
TEST(TcpSocket, SendWithinIsBoundedAndNeverLeavesAMessageCutShort) {
    using Outcome = CTcpSocket::SendOutcome;
    enum class Setup { kNone, kFull, kFullThenSomeRoom, kLockHeld };
    struct Case {
        const char* name;
        Setup setup;
        size_t length;
        Outcome expected;
        bool openAfter;
    };
    // Full buffers with no room give kBusy, nothing written; after the peer reads one 64-KiB chunk
    // there is some room but not 8 MiB, so the write is cut short and must fail and close the
    // connection.
    const Case cases[] = {
        {"the peer reads", Setup::kNone, 1000, Outcome::kSent, true},
        {"no room at all", Setup::kFull, 100, Outcome::kBusy, true},
        {"room for part of it", Setup::kFullThenSomeRoom, 8 << 20, Outcome::kFailed, false},
        {"another sender holds the connection", Setup::kLockHeld, 100, Outcome::kBusy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected link;
        size_t filled = 0;
        std::thread blocked;
        if (c.setup != Setup::kNone) {
            filled = FillUntilFull(link.socket.Fd());
        }
        if (c.setup == Setup::kFullThenSomeRoom) {
            char chunk[64 * 1024];
            ASSERT_GT(::recv(link.peer.Get(), chunk, sizeof chunk, 0), 0);
        }
        if (c.setup == Setup::kLockHeld) {
            // The 1-MiB send cannot fit into the full buffers, so this thread blocks inside Send
            // holding the send lock.
            blocked = std::thread([&] { link.socket.Send(std::string(1 << 20, 'b')); });
            std::this_thread::sleep_for(100ms);  // in its send, holding the connection
        }
        const std::vector<uint8_t> head = {'$', 0, 0, 0};
        const std::vector<uint8_t> body(c.length, 'm');
        constexpr auto kWait = 200ms;
        const auto start = std::chrono::steady_clock::now();
        // The wait is given in milliseconds; 10 × 200 ms bounds the call so a send that ignored it
        // would show.
        EXPECT_EQ(link.socket.SendWithin(head, body, static_cast<int>(kWait.count())), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10 * kWait) << "the bound was not kept";
        EXPECT_EQ(link.socket.IsOpen(), c.openAfter);
        if (c.setup == Setup::kLockHeld) {
            link.socket.Close();  // wakes the blocked sender
            blocked.join();
            continue;
        }
        if (c.openAfter) {
            const std::string got = Drain(link.peer.Get());
            const size_t sent = c.expected == Outcome::kSent ? head.size() + body.size() : 0;
            // The peer must get exactly the filler plus the whole message or nothing of it; any
            // cut-short part would change the total.
            ASSERT_EQ(got.size(), filled + sent);
            // The filler is all 'f' and the head starts with '$', so the first other byte is at
            // filled when the message followed, and absent when nothing did.
            EXPECT_EQ(got.find_first_not_of('f'), sent > 0 ? filled : std::string::npos);
        }
    }
}

}  // namespace
}  // namespace streaming

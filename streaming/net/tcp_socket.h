#pragma once
// One TCP connection of the library with the blocking reads its protocols need. Reads are served
// from a receive buffer filled by whole recv() calls, so reading a header never costs a system
// call per byte and never swallows the bytes that follow it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket_io.h"
#include "platform/net/unique_fd.h"
#include "platform/net/wake_event.h"
#include "platform/thread/worker_thread.h"
#include "streaming/common/error.h"
#include "streaming/common/records.h"

namespace streaming {

// Waits of the socket layer; tests shorten them.
struct SocketTimings {
    int lineWaitMs = 5000;     // per wait of a line read
    int httpConnectMs = 5000;  // HTTP connect
    int windowFirstMs = 5000;  // window read: first data
    int windowGapMs = 500;     // window read: each further piece
    size_t receiveBufferBytes = 64 * 1024;
};

class CTcpSocket {
public:
    explicit CTcpSocket(const SocketTimings& timings = {});
    ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Resolves con.host and connects within con.timeout seconds: Ok() when connected, else the
    // resolve or connect step that failed (service RTSP). With an async record whose token and
    // callback are set, starts the connect thread and is Ok(); the thread reports {1|0,0,0,0}
    // with args {token,0,0,0} through the record's callback; when the connect fails, failed gets
    // the failure first, on that thread, so the host can read it inside the callback. A port
    // outside 1-65535 is refused before anything is resolved or started.
    using FailureSink = std::function<void(const Error&)>;
    Error ConnectRtsp(const CON_OBJ& con, ASYNC_CON_OBJ* async = nullptr, FailureSink failed = {});
    // Ok() when connected within the HTTP wait, else the failed step (service HTTP).
    Error ConnectHttp(const std::string& host, uint32_t port);
    // Stops a pending connect thread; when it returns no result callback will arrive. Safe to
    // call from the callback itself.
    void CancelConnect();
    // The non-blocking half of CancelConnect: the connect thread gives up and will not call
    // back, but is not waited for.
    void SignalConnectCancel();
    // A connect thread is running (connecting, or in its callback) and it is not the caller.
    bool ConnectThreadBusyElsewhere() const {
        return m_connectThread.Started() && !m_connectThread.Finished() &&
               !m_connectThread.IsCurrentThread();
    }

    // One receive of up to size bytes once readable: count, 0 on time-out, -1 on failure/close.
    int WaitAndReceive(void* buffer, size_t size, int timeoutMs);
    // Exactly length bytes, all within timeoutMs; 0 when the wait runs out, -1 on failure (the
    // socket is then closed).
    int ReadExact(void* buffer, size_t length, int timeoutMs);
    // Up to the blank line that ends a header, NUL-terminated, all within timeoutMs; count
    // stored, 0 on time-out, -1 on failure (closed). Stops at size-1 bytes.
    int ReadHeader(char* buffer, size_t size, int timeoutMs);
    // Up to the first line break, all within the line wait.
    int ReadLine(char* buffer, size_t size);
    // Whatever arrives until the data stops (first wait, then gap waits); the socket stays open.
    int ReadWindow(char* buffer, size_t size);

    // The next byte without taking it: 0..255, or -1 when none arrives within timeoutMs or
    // the connection failed.
    int PeekByte(int timeoutMs);

    // For framing parsers: the bytes received and not taken yet, taking some, and one more read
    // once there is room for total pending bytes (1 data, 0 time-out, -1 failure or a total
    // beyond kMaxPending).
    std::span<const uint8_t> Pending() const {
        return {m_rx.data() + m_rxBegin, m_rxEnd - m_rxBegin};
    }
    void Consume(size_t count) { m_rxBegin += std::min(count, m_rxEnd - m_rxBegin); }
    int ReadMore(size_t total, int timeoutMs);
    // Steady-clock ms of the last read that brought bytes: when what is pending arrived.
    uint64_t LastReadMs() const { return m_lastReadMs; }
    static constexpr size_t kMaxPending = 2 << 20;

    // Sends every byte under the connection's send lock; false when closed or failing, the
    // reason then in SendErrno().
    bool Send(std::string_view data);
    bool Send(const void* data, size_t length);
    // Two parts as one write under the send lock (a frame header and its packet).
    bool Send(std::span<const uint8_t> head, std::span<const uint8_t> body);
    // For a thread many connections share: the whole write within waitMs. kBusy when nothing
    // was written (another thread was sending, or the socket buffer stayed full); a write cut
    // short fails the connection, as the peer would read what follows as the rest of it.
    enum class SendOutcome { kSent, kBusy, kFailed };
    SendOutcome SendWithin(std::span<const uint8_t> head, std::span<const uint8_t> body,
                           int waitMs);

    // Zero-linger close: result of close(), -1 when no socket was open. Owner thread only.
    int Close();
    // Orderly close once a reply has been read to its end: the peer sees a FIN, not a reset.
    // Bytes already arrived are dropped first without waiting, as unread bytes would turn the
    // close into a reset. Result as Close(). Owner thread only.
    int CloseOrderly();
    // Wakes a reader or sender blocked on this socket from another thread; the next operation
    // fails. The descriptor stays reserved until Close().
    void Shutdown();
    // Shutdown() from another thread that also makes any synchronous connect, running or to
    // come, fail at once until ClearInterrupt(): a close must not wait out a connect time-out.
    void Interrupt();
    void ClearInterrupt();

    // Why the last read that failed or ran out of time did so, as a failure of the given step.
    Error ReadError(Service service, Step step) const;

    int SendErrno() const { return m_sendErrno.load(); }

    bool IsOpen() const { return m_open.load(); }
    const std::string& Host() const { return m_host; }
    uint32_t Port() const { return m_port; }
    int Fd() const { return m_fd.Get(); }
    size_t Buffered() const { return m_rxEnd - m_rxBegin; }

private:
    Error Prepare(const std::string& host, uint32_t port, sockaddr_in& address, Service service);
    void ConnectThreadBody(ASYNC_CON_OBJ* async, sockaddr_in address, int timeoutMs,
                           const FailureSink& failed);
    // A connect that did not succeed, as the step the host is told of.
    Error ConnectFailure(platform::ConnectResult result, int error, Service service) const;
    // The prepared socket's connect on the calling thread; a failure is traced with the host
    // and port (the error text the host reads is fixed) and closes the socket.
    Error ConnectNow(const sockaddr_in& address, int timeoutMs, Service service);
    void TraceConnectFailure(const char* protocol, platform::ConnectResult result, int error) const;
    // Refills the receive buffer with one recv after waiting; 1 data, 0 time-out, -1 failure.
    int Fill(int timeoutMs);
    // Bytes up to the line feed after which ends() holds, or size-1 of them.
    int ReadUntil(char* buffer, size_t size, int timeoutMs,
                  bool (*ends)(const char* data, size_t count));
    void Fail();
    // The failure paths of Fill: what the read met, for ReadError.
    int ReadFailed(int sysError, const char* reason);
    int ReadTimedOut();
    bool SendFailed(int sysError);
    int CloseSocket(bool orderly);

    SocketTimings m_timings;
    std::string m_host;
    uint32_t m_port = 0;
    platform::UniqueFd m_fd;
    std::atomic<bool> m_open{false};
    std::mutex m_fdMutex;    // Close vs Shutdown from another thread
    std::mutex m_sendMutex;  // one writer at a time
    std::vector<uint8_t> m_rx;
    size_t m_rxBegin = 0;
    size_t m_rxEnd = 0;
    uint64_t m_lastReadMs = 0;
    int m_readErrno = 0;
    std::atomic<int> m_sendErrno{0};
    const char* m_readReason = nullptr;

    std::atomic<bool> m_interrupted{false};
    platform::WakeEvent m_interruptWake;
    platform::WakeEvent m_connectWake;
    std::atomic<bool> m_connectCancelled{false};
    platform::WorkerThread m_connectThread;
};

}  // namespace streaming

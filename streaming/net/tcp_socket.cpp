/*
 * Wraps one IPv4 TCP connection: Prepare resolves the host and creates the socket, ConnectHttp
 * connects at once, and ConnectRtsp either connects at once or hands the connect to a thread that
 * reports through the host's callback. Reads go through the buffer m_rx, whose pending bytes lie
 * in [m_rxBegin, m_rxEnd): Fill appends with a non-blocking recv and at most one wait, and the
 * higher readers take bytes from it. Sends are serialized by m_sendMutex, and m_fdMutex guards
 * replacing or closing the descriptor. Fail and Shutdown shut the socket down without closing it,
 * which wakes calls blocked on it. The last failure is kept for ReadError and in m_sendErrno.
 */
#include "streaming/net/tcp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "platform/net/socket_io.h"
#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"

namespace streaming {
namespace {

// Called by ReadUntil only when the last byte is a line feed; it looks for a blank line in the
// last five bytes, so "Host: x\r\n\r\n" ends, and a header of fewer than five bytes never ends
// here.
bool EndsHeader(const char* data, size_t count) {
    // count bytes stored, the last one a line feed with at least 4 before it
    if (count < 5) {
        return false;
    }
    std::string_view tail(data + count - 5, 5);
    return tail.find("\n\n") != std::string_view::npos ||
           tail.find("\r\n\r\n") != std::string_view::npos;
}

// Looks only at the last three bytes: "ab\r\n" and "a\n\n" end a line, but "ab\n" does not, so a
// bare line feed after text keeps the read going.
bool EndsLine(const char* data, size_t count) {
    if (count < 2) {
        return false;
    }
    std::string_view tail(data + count - std::min<size_t>(count, 3), std::min<size_t>(count, 3));
    return tail.find("\r\n") != std::string_view::npos ||
           tail.find("\n\n") != std::string_view::npos;
}

}  // namespace

// The receive buffer is never smaller than 16 bytes, whatever the timings ask.
CTcpSocket::CTcpSocket(const SocketTimings& timings)
    : m_timings(timings), m_rx(std::max<size_t>(timings.receiveBufferBytes, 16)) {}

// The connect thread is stopped before the descriptor it uses is closed.
CTcpSocket::~CTcpSocket() {
    CancelConnect();
    Close();
}

// Drops any earlier connect and descriptor before starting, then checks the port, resolves,
// creates the socket and enlarges its receive buffer. Each failure returns an error naming the
// host and port, and leaves the object with no descriptor.
Error CTcpSocket::Prepare(const std::string& host, uint32_t port, sockaddr_in& address,
                          Service service) {
    CancelConnect();
    Close();
    if (!PortInRange(port)) {
        platform::NotepadTrace("connect to %s:%u refused: port outside 1-65535\r\n", host.c_str(),
                               port);
        return PortRefused(service, port).At(host, port);
    }
    auto resolved = platform::ResolveIPv4(host);
    if (!resolved) {
        platform::NotepadTrace("Get IP Fail : %s\r\n", host.c_str());
        return Error::Make(service, Step::kResolve, Cause::kFailed, 0, "no IPv4 address")
            .At(host, port);
    }
    platform::UniqueFd fd = platform::NewTcpSocket();
    if (!fd.Valid()) {
        return Error::Make(service, Step::kConnect, Cause::kFailed, errno, "no socket")
            .At(host, port);
    }
    int size = 0;
    socklen_t length = sizeof size;
    // Linux reports (and stores) twice what is set, so setting what it reports doubles it.
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 ||
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        return Error::Make(service, Step::kConnect, Cause::kFailed, errno, "receive buffer size")
            .At(host, port);
    }
    // The dotted resolved address, not the given name, is what later errors and traces show.
    m_host = platform::DottedText(*resolved);
    m_port = port;
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr = *resolved;
    // Fail and Shutdown on other threads read m_fd under this lock; read state from the previous
    // connection is reset with it.
    std::lock_guard lock(m_fdMutex);
    m_fd = std::move(fd);
    m_rxBegin = m_rxEnd = 0;
    m_readErrno = 0;
    m_readReason = nullptr;
    return {};
}

// con.host is a fixed array that may not be terminated, hence strnlen. The threaded path needs
// async, a token and a callback; otherwise the connect happens here, even though async's fields
// were already filled.
Error CTcpSocket::ConnectRtsp(const CON_OBJ& con, ASYNC_CON_OBJ* async, FailureSink failed) {
    std::string host(con.host, strnlen(con.host, sizeof con.host));
    sockaddr_in address;
    if (Error failed = Prepare(host, con.port, address, Service::kRtsp); !failed.Ok()) {
        return failed;
    }
    // Capped at 3600 s so the milliseconds fit an int: a timeout of 5 gives 5000.
    const int timeoutMs = static_cast<int>(std::min<uint32_t>(con.timeout, 3600) * 1000);
    if (async != nullptr) {
        async->socket = m_fd.Get();
        async->timeout = con.timeout;
        async->blocking = 0;
        async->server = address;
        if (async->token != nullptr && CallbackPresent(async->callback)) {
            // Reset before the thread starts, so a cancel left from an earlier connect does not
            // stop this one.
            m_connectCancelled = false;
            m_connectWake.Clear();
            // Marks that the connect thread holds the record; the thread stores 0 once it has read
            // what it needs.
            async->thread = 1;
            if (!m_connectThread.Start([this, async, address, timeoutMs,
                                        failed = std::move(failed)](const std::atomic<bool>&) {
                    ConnectThreadBody(async, address, timeoutMs, failed);
                })) {
                // A connect asked for from inside its own callback: there is no thread for it.
                async->thread = 0;
                platform::NotepadTrace("connect refused: the connect thread is still running\r\n");
                std::lock_guard lock(m_fdMutex);
                // The refused attempt leaves no descriptor behind.
                m_fd.Reset();
                return Error::Make(Service::kRtsp, Step::kConnect, Cause::kRefused, 0,
                                   "the connect thread is still running")
                    .At(m_host, m_port);
            }
            // m_open is set by the connect thread, not here.
            return {};
        }
    }
    if (Error failed = ConnectNow(address, timeoutMs, Service::kRtsp); !failed.Ok()) {
        return failed;
    }
    m_open = true;
    return {};
}

// A pending Interrupt skips the connect as if woken; otherwise m_interruptWake can end the wait
// early. errno is saved at once, before tracing can change it.
Error CTcpSocket::ConnectNow(const sockaddr_in& address, int timeoutMs, Service service) {
    const platform::ConnectResult result =
        m_interrupted.load()
            ? platform::ConnectResult::kWoken
            : platform::ConnectTimed(m_fd.Get(), address, timeoutMs, &m_interruptWake);
    const int error = errno;
    if (result == platform::ConnectResult::kConnected) {
        return {};
    }
    TraceConnectFailure(service == Service::kRtsp ? "RTSP" : "HTTP", result, error);
    {
        std::lock_guard lock(m_fdMutex);
        m_fd.Reset();
    }
    return ConnectFailure(result, error, service);
}

// A plain failure carries its errno and no text; a time-out or wake carries 0 and a text for the
// result.
Error CTcpSocket::ConnectFailure(platform::ConnectResult result, int error, Service service) const {
    const bool failed = result == platform::ConnectResult::kFailed;
    return Error::Make(service, Step::kConnect, Cause::kFailed, failed ? error : 0,
                       failed ? std::string() : platform::ConnectFailureText(result, error))
        .At(m_host, m_port);
}

void CTcpSocket::TraceConnectFailure(const char* protocol, platform::ConnectResult result,
                                     int error) const {
    platform::NotepadTrace("%s connect to %s:%u failed: %s\r\n", protocol, m_host.c_str(), m_port,
                           platform::ConnectFailureText(result, error).c_str());
}

// Runs on the connect thread. m_connectWake lets CancelConnect end the wait, and a cancelled
// attempt is neither traced nor reported.
void CTcpSocket::ConnectThreadBody(ASYNC_CON_OBJ* async, sockaddr_in address, int timeoutMs,
                                   const FailureSink& failed) {
    const platform::ConnectResult result =
        platform::ConnectTimed(m_fd.Get(), address, timeoutMs, &m_connectWake);
    const int error = errno;
    const bool connected = result == platform::ConnectResult::kConnected;
    if (!connected && !m_connectCancelled.load()) {
        TraceConnectFailure("RTSP", result, error);
    }
    // The host may free the record (and this object) in its callback: everything the
    // callback needs is copied out and the record is released before the call.
    const cb_struct callback = async->callback;
    const uintptr_t token = reinterpret_cast<uintptr_t>(async->token);
    // Release order: the record is not read after this store, and the host may free it from then
    // on.
    std::atomic_ref<uintptr_t>(async->thread).store(0, std::memory_order_release);
    if (m_connectCancelled.load()) {
        return;
    }
    // After a cancel this object may be closing, so nothing here, including m_open, is touched.
    m_open = connected;
    if (!connected && failed) {
        // Before the callback: a host reads the error in it, as after a synchronous connect.
        failed(ConnectFailure(result, error, Service::kRtsp));
    }
    // The callback gets 1 when connected and 0 on failure, plus the host's token.
    StreamFrameInfo info{{connected ? 1u : 0u, 0, 0, 0}};
    StreamFrameArgs args{{token, 0, 0, 0}};
    InvokeCallback(callback, info, args);
}

// Joins unless called on the connect thread itself, such as from its callback, where a thread
// would wait on its own end.
void CTcpSocket::CancelConnect() {
    m_connectCancelled = true;
    m_connectWake.Signal();
    if (!m_connectThread.IsCurrentThread()) {
        m_connectThread.Join();
    }
}

// The same cancel without the join, for callers that must not block on the connect thread.
void CTcpSocket::SignalConnectCancel() {
    m_connectCancelled = true;
    m_connectWake.Signal();
}

// Always connects at once, within httpConnectMs.
Error CTcpSocket::ConnectHttp(const std::string& host, uint32_t port) {
    sockaddr_in address;
    if (Error failed = Prepare(host, port, address, Service::kHttp); !failed.Ok()) {
        return failed;
    }
    if (Error failed = ConnectNow(address, m_timings.httpConnectMs, Service::kHttp); !failed.Ok()) {
        return failed;
    }
    m_open = true;
    return {};
}

// Built from the last read failure; with none recorded, the reason is "no data" while a descriptor
// exists and "not connected" otherwise.
Error CTcpSocket::ReadError(Service service, Step step) const {
    const char* reason = m_readReason;
    if (reason == nullptr && m_readErrno == 0) {
        reason = m_fd.Valid() ? "no data" : "not connected";
    }
    return Error::Make(service, step, Cause::kFailed, m_readErrno, reason ? reason : "")
        .At(m_host, m_port);
}

// Fill's results: 1 for new bytes, 0 for a time-out, -1 for a failure; these two helpers record
// why before returning.
int CTcpSocket::ReadFailed(int sysError, const char* reason) {
    m_readErrno = sysError;
    m_readReason = reason;
    return -1;
}

int CTcpSocket::ReadTimedOut() {
    m_readErrno = 0;
    m_readReason = "timed out";
    return 0;
}

// The shutdown makes reads and sends blocked on other threads return.
void CTcpSocket::Fail() {
    // Keep the descriptor number reserved until Close(): another thread may still hold it.
    m_open = false;
    std::lock_guard lock(m_fdMutex);
    if (m_fd.Valid()) {
        ::shutdown(m_fd.Get(), SHUT_RDWR);
    }
}

// Appends to the buffer. An empty buffer restarts at 0; a buffer filled to its end moves the
// pending bytes to the front (size 16, begin 10, end 16: six bytes move and end becomes 6).
int CTcpSocket::Fill(int timeoutMs) {
    if (!m_open) {
        return ReadFailed(0, "not connected");
    }
    if (m_rxBegin == m_rxEnd) {
        m_rxBegin = m_rxEnd = 0;
    } else if (m_rxEnd == m_rx.size()) {
        std::memmove(m_rx.data(), m_rx.data() + m_rxBegin, m_rxEnd - m_rxBegin);
        m_rxEnd -= m_rxBegin;
        m_rxBegin = 0;
    }
    // Read first and wait only when nothing is there: a busy stream costs one system call
    // per fill, not a poll and a read.
    bool waited = false;
    for (;;) {
        ssize_t n = ::recv(m_fd.Get(), m_rx.data() + m_rxEnd, m_rx.size() - m_rxEnd, MSG_DONTWAIT);
        if (n > 0) {
            m_rxEnd += static_cast<size_t>(n);
            m_lastReadMs = platform::SteadyClock::Instance().NowMs();
            return 1;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Waits once only; after the wait reports ready, the recv is tried again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
            switch (platform::WaitFor(m_fd.Get(), POLLIN, timeoutMs)) {
                case platform::WaitResult::kTimeout:
                    return ReadTimedOut();
                case platform::WaitResult::kReady:
                    waited = true;
                    continue;
                case platform::WaitResult::kWoken:
                    return ReadFailed(0, "interrupted");
                default:
                    return ReadFailed(errno, "wait failed");
            }
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadTimedOut();  // readable, yet nothing came: as a time-out
        }
        // A recv of 0 is an orderly close by the peer; any other error keeps its errno with no
        // text.
        return n == 0 ? ReadFailed(0, "closed by the peer") : ReadFailed(errno, nullptr);
    }
}

// total is the number of bytes to hold from m_rxBegin, up to kMaxPending. The buffer grows to
// total if needed, and the pending bytes move to the front when the space after m_rxBegin is too
// small: size 4096, begin 3000, total 2000 leaves 1096, so they move.
int CTcpSocket::ReadMore(size_t total, int timeoutMs) {
    if (total > kMaxPending) {
        return ReadFailed(0, "more pending than the receive limit");
    }
    if (m_rx.size() < total) {
        m_rx.resize(total);
    }
    // Room at the end for what is missing, else move what is pending to the front.
    if (m_rxBegin > 0 && m_rx.size() - m_rxBegin < total) {
        std::memmove(m_rx.data(), m_rx.data() + m_rxBegin, m_rxEnd - m_rxBegin);
        m_rxEnd -= m_rxBegin;
        m_rxBegin = 0;
    }
    return Fill(timeoutMs);
}

// Returns at most size pending bytes and fills only when the buffer is empty: -1 when not
// connected or failed, 0 on time-out or size 0.
int CTcpSocket::WaitAndReceive(void* buffer, size_t size, int timeoutMs) {
    if (!m_open || !m_fd.Valid()) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    if (m_rxBegin == m_rxEnd) {
        int rc = Fill(timeoutMs);
        if (rc <= 0) {
            return rc;
        }
    }
    size_t n = std::min(size, m_rxEnd - m_rxBegin);
    std::memcpy(buffer, m_rx.data() + m_rxBegin, n);
    m_rxBegin += n;
    return static_cast<int>(n);
}

// Returns length, 0 on time-out and -1 on failure, which also calls Fail. On time-out, bytes
// already copied to buffer stay consumed from m_rx.
int CTcpSocket::ReadExact(void* buffer, size_t length, int timeoutMs) {
    if (!m_open) {
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    // The whole read shares one wait: a peer sending a byte at a time cannot stretch it.
    const platform::Deadline deadline(timeoutMs);
    while (got < length) {
        if (m_rxBegin == m_rxEnd) {
            int rc = Fill(deadline.RemainingMs());
            if (rc == 0) {
                return 0;
            }
            if (rc < 0) {
                Fail();
                return -1;
            }
        }
        size_t n = std::min(length - got, m_rxEnd - m_rxBegin);
        std::memcpy(out + got, m_rx.data() + m_rxBegin, n);
        m_rxBegin += n;
        got += n;
    }
    return static_cast<int>(length);
}

// Copies one byte at a time into a zeroed buffer, so the result stays terminated within size - 1
// bytes. ends is checked only after a line feed. A full buffer returns its count without an
// ending, a time-out returns 0, and a failure calls Fail and returns -1.
int CTcpSocket::ReadUntil(char* buffer, size_t size, int timeoutMs,
                          bool (*ends)(const char* data, size_t count)) {
    if (buffer == nullptr || size < 2) {
        return 0;
    }
    std::memset(buffer, 0, size);
    size_t count = 0;
    const platform::Deadline deadline(timeoutMs);
    while (count < size - 1) {
        if (m_rxBegin == m_rxEnd) {
            int rc = Fill(deadline.RemainingMs());
            if (rc == 0) {
                return 0;
            }
            if (rc < 0) {
                Fail();
                return -1;
            }
        }
        char c = static_cast<char>(m_rx[m_rxBegin++]);
        buffer[count++] = c;
        if (c == '\n' && ends(buffer, count)) {
            return static_cast<int>(count);
        }
    }
    return static_cast<int>(count);
}

int CTcpSocket::ReadHeader(char* buffer, size_t size, int timeoutMs) {
    return ReadUntil(buffer, size, timeoutMs, &EndsHeader);
}

// Lines share lineWaitMs for the whole line.
int CTcpSocket::ReadLine(char* buffer, size_t size) {
    return ReadUntil(buffer, size, m_timings.lineWaitMs, &EndsLine);
}

// Takes what arrives within windowFirstMs, then keeps reading while each further chunk comes
// within windowGapMs; the first time-out or failure ends it with what was collected, terminated.
int CTcpSocket::ReadWindow(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::memset(buffer, 0, size);
    size_t total = 0;
    int wait = m_timings.windowFirstMs;
    while (total < size - 1) {
        int n = WaitAndReceive(buffer + total, size - 1 - total, wait);
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
        wait = m_timings.windowGapMs;
    }
    return static_cast<int>(total);
}

// The byte stays pending; -1 covers both time-out and failure.
int CTcpSocket::PeekByte(int timeoutMs) {
    if (m_rxBegin == m_rxEnd && Fill(timeoutMs) <= 0) {
        return -1;
    }
    return m_rx[m_rxBegin];
}

// Serialized with the other sends; on failure the errno is kept in m_sendErrno and false is
// returned.
bool CTcpSocket::Send(std::span<const uint8_t> head, std::span<const uint8_t> body) {
    std::lock_guard lock(m_sendMutex);
    if (!m_open) {
        return SendFailed(ENOTCONN);
    }
    return platform::SendAll(m_fd.Get(), head.data(), head.size(), body.data(), body.size()) ||
           SendFailed(errno);
}

// kBusy when another send holds the lock, or when nothing could be written before waitMs ran out:
// the caller can then retry or drop the message. Once part is written, a stall fails the socket,
// since half a message cannot be taken back.
CTcpSocket::SendOutcome CTcpSocket::SendWithin(std::span<const uint8_t> head,
                                               std::span<const uint8_t> body, int waitMs) {
    // Another thread's send may wait on a peer for long: not worth waiting for here.
    std::unique_lock lock(m_sendMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return SendOutcome::kBusy;
    }
    const platform::Deadline deadline(waitMs);
    if (!m_open) {
        SendFailed(ENOTCONN);
        return SendOutcome::kFailed;
    }
    const size_t total = head.size() + body.size();
    size_t done = 0;
    while (done < total) {
        iovec parts[2];
        int count = 0;
        // While the head is unfinished both parts go out (head 4, body 100, done 3 gives {head+3,
        // 1} and {body, 100}); after it, only the rest of the body.
        if (done < head.size()) {
            parts[count++] = {const_cast<uint8_t*>(head.data()) + done, head.size() - done};
            parts[count++] = {const_cast<uint8_t*>(body.data()), body.size()};
        } else {
            parts[count++] = {const_cast<uint8_t*>(body.data()) + (done - head.size()),
                              body.size() - (done - head.size())};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        const ssize_t n = ::sendmsg(m_fd.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!deadline.Passed() &&
                platform::WaitFor(m_fd.Get(), POLLOUT, deadline.RemainingMs()) ==
                    platform::WaitResult::kReady) {
                continue;
            }
            if (done == 0) {
                return SendOutcome::kBusy;
            }
        }
        // A sendmsg returning 0 is recorded as EPIPE.
        SendFailed(n < 0 ? errno : EPIPE);
        Fail();
        return SendOutcome::kFailed;
    }
    return SendOutcome::kSent;
}

bool CTcpSocket::Send(std::string_view data) {
    return Send(data.data(), data.size());
}

bool CTcpSocket::Send(const void* data, size_t length) {
    std::lock_guard lock(m_sendMutex);
    if (!m_open) {
        return SendFailed(ENOTCONN);
    }
    return platform::SendAll(m_fd.Get(), data, length) || SendFailed(errno);
}

// Returns false so that callers can write "SendAll(...) || SendFailed(errno)".
bool CTcpSocket::SendFailed(int sysError) {
    m_sendErrno = sysError;
    return false;
}

int CTcpSocket::Close() {
    return CloseSocket(false);
}

int CTcpSocket::CloseOrderly() {
    return CloseSocket(true);
}

// If a sender holds m_sendMutex, Shutdown wakes it before waiting for the lock. The abortive close
// sets zero linger and closes at once. The orderly one shuts down writing, then drains up to
// kMaxPending bytes already received, without waiting, before closing. Returns -1 when there was
// no descriptor, else the result of the close.
int CTcpSocket::CloseSocket(bool orderly) {
    CancelConnect();
    std::unique_lock sendLock(m_sendMutex, std::try_to_lock);
    if (!sendLock.owns_lock()) {
        Shutdown();  // a sender is blocked on a peer that does not read: wake it
        sendLock.lock();
    }
    std::lock_guard lock(m_fdMutex);
    m_open = false;
    m_rxBegin = m_rxEnd = 0;
    if (!m_fd.Valid()) {
        return -1;
    }
    if (!orderly) {
        platform::SetZeroLinger(m_fd.Get());
        return m_fd.Reset();
    }
    ::shutdown(m_fd.Get(), SHUT_WR);
    char dropped[4096];
    for (size_t total = 0; total < kMaxPending;) {
        const ssize_t n = ::recv(m_fd.Get(), dropped, sizeof dropped, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return m_fd.Reset();
}

// The flag makes the next ConnectNow skip its connect, the wake ends a connect wait in progress,
// and Shutdown ends blocked reads and sends; ClearInterrupt undoes the first two before the socket
// is used again.
void CTcpSocket::Interrupt() {
    m_interrupted = true;
    m_interruptWake.Signal();
    Shutdown();
}

void CTcpSocket::ClearInterrupt() {
    m_interrupted = false;
    m_interruptWake.Clear();
}

// Only an open connection is shut down, so a socket still connecting is left alone here.
void CTcpSocket::Shutdown() {
    std::lock_guard lock(m_fdMutex);
    if (m_fd.Valid() && m_open) {
        ::shutdown(m_fd.Get(), SHUT_RDWR);
    }
}

}  // namespace streaming

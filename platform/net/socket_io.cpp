/*
 * Blocking-style TCP helpers built on nonblocking calls and poll. WaitFor waits for a socket event
 * until a deadline, or until an optional WakeEvent descriptor becomes readable. SendAll and
 * ConnectTimed use it to bound each stall. SendAll sends every byte with MSG_DONTWAIT and waits up
 * to five seconds whenever the send buffer is full. ConnectTimed makes the socket nonblocking only
 * for the connect and asks for blocking mode again before returning; ResolveIPv4, DottedText and
 * NewTcpSocket supply the address and descriptor these calls take.
 */
#include "platform/net/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/net/wake_event.h"

namespace platform {
namespace {

// Flips only O_NONBLOCK and keeps every other status flag as it was.
bool SetNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// A steady clock keeps deadlines from moving when the wall clock is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

WaitResult WaitFor(int fd, short events, int timeoutMs, const WakeEvent* wake) {
    if (fd < 0) {
        return WaitResult::kError;
    }
    // Without a wake event, count stays 1, so poll never looks at the -1 entry.
    pollfd fds[2] = {{fd, events, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    const nfds_t count = wake ? 2 : 1;
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // left: with 1000 ms and a signal after 400 ms, the next poll gets about 600 ms. A negative
    // timeout waits without limit.
    const int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    for (;;) {
        int remaining = -1;
        if (timeoutMs >= 0) {
            int64_t left = deadline - NowMs();
            // Once the deadline has passed, poll gets 0 and returns at once, reporting a timeout
            // unless something is already ready.
            remaining = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = ::poll(fds, count, remaining);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::kError;
        }
        if (n == 0) {
            return WaitResult::kTimeout;
        }
        // The wake event is checked first, so a wake that arrives together with socket readiness
        // still reports kWoken.
        if (count == 2 && (fds[1].revents & POLLIN)) {
            return WaitResult::kWoken;
        }
        // POLLNVAL means fd is not an open descriptor.
        if (fds[0].revents & POLLNVAL) {
            return WaitResult::kError;
        }
        // POLLERR/POLLHUP count as ready: the following recv/send reports what happened.
        return WaitResult::kReady;
    }
}

bool SendAll(int fd, const void* data, size_t length) {
    if (fd < 0) {
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // Never blocks in the call: a peer that stops reading costs at most the wait below.
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure here instead of a SIGPIPE that
        // would end the process.
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A timeout or error while waiting ends the send with false; bytes already sent
                // stay sent.
                if (WaitFor(fd, POLLOUT, 5000) != WaitResult::kReady) {
                    return false;
                }
                continue;
            }
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Sends two buffers as one stream through sendmsg, so a header and a body need not be copied into
// one buffer.
bool SendAll(int fd, const void* first, size_t firstLength, const void* second,
             size_t secondLength) {
    if (fd < 0) {
        return false;
    }
    iovec parts[2] = {{const_cast<void*>(first), firstLength},
                      {const_cast<void*>(second), secondLength}};
    iovec* next = parts;
    size_t count = 2;
    while (count > 0) {
        // Empty parts are skipped before sendmsg, and two empty parts return true without any
        // call.
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                WaitFor(fd, POLLOUT, 5000) == WaitResult::kReady) {
                continue;
            }
            return false;
        }
        auto sent = static_cast<size_t>(n);
        // Example: with parts of 10 and 20 bytes and n = 15, the first part is dropped with 5 left
        // over, so the second part starts 5 bytes in with 15 to go.
        while (count > 0 && sent >= next->iov_len) {
            sent -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + sent;
            next->iov_len -= sent;
        }
    }
    return true;
}

std::optional<in_addr> ResolveIPv4(const std::string& host) {
    if (host.empty()) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // With AF_INET in the hints every result is IPv4, so ai_addr is a sockaddr_in; only the first
    // result is used.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    // The address is copied out before freeaddrinfo releases the list it points into.
    in_addr address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    ::freeaddrinfo(result);
    return address;
}

std::string DottedText(in_addr address) {
    // Zeroed so the text is empty if inet_ntop fails; INET_ADDRSTRLEN fits the longest dotted
    // form.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

UniqueFd NewTcpSocket() {
    // SOCK_CLOEXEC keeps the socket from passing into programs started with exec.
    return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

std::string ConnectFailureText(ConnectResult result, int error) {
    switch (result) {
        case ConnectResult::kConnected:
            return "connected";
        case ConnectResult::kTimeout:
            return "timed out";
        case ConnectResult::kWoken:
            return "interrupted";
        case ConnectResult::kFailed:
            break;
    }
    char buffer[128];
    // An error of 0 gives the generic word; any other code gives the system message for it.
    return error != 0 ? std::string(::strerror_r(error, buffer, sizeof buffer)) : "failed";
}

// Returns kConnected, kTimeout, kWoken when the wake event fired first, or kFailed with errno
// holding the cause.
ConnectResult ConnectTimed(int fd, const sockaddr_in& address, int timeoutMs,
                           const WakeEvent* wake) {
    if (!SetNonBlocking(fd, true)) {
        return ConnectResult::kFailed;
    }
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ConnectResult result = ConnectResult::kConnected;
    // errno is captured at once, before later calls can change it.
    int failure = rc != 0 ? errno : 0;
    if (rc != 0) {
        // EINTR is handled like EINPROGRESS because an interrupted connect carries on in the
        // background and its outcome is read the same way.
        if (errno != EINPROGRESS && errno != EINTR) {
            result = ConnectResult::kFailed;
        } else {
            switch (WaitFor(fd, POLLOUT, timeoutMs, wake)) {
                case WaitResult::kReady: {
                    int error = 0;
                    socklen_t length = sizeof error;
                    // SO_ERROR holds the outcome of the background connect; 0 there means it
                    // succeeded.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                        error != 0) {
                        result = ConnectResult::kFailed;
                        // The caller reports why, as for a connect that failed at once.
                        failure = error != 0 ? error : errno;
                    }
                    break;
                }
                case WaitResult::kTimeout:
                    result = ConnectResult::kTimeout;
                    break;
                case WaitResult::kWoken:
                    result = ConnectResult::kWoken;
                    break;
                case WaitResult::kError:
                    result = ConnectResult::kFailed;
                    break;
            }
        }
    }
    // Restoring blocking mode can change errno, so the saved failure is put back afterwards.
    SetNonBlocking(fd, false);
    if (result == ConnectResult::kFailed)
        errno = failure;
    return result;
}

void SetZeroLinger(int fd) {
    // Linger on with a zero time makes close reset the connection and drop unsent data instead of
    // shutting down normally.
    linger value{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

}  // namespace platform

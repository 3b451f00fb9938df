#pragma once
// Small POSIX socket helpers: waits that a WakeEvent can interrupt, complete sends that never
// raise SIGPIPE, IPv4 name resolution and a timed connect that checks SO_ERROR (a refused
// non-blocking connect reports writable on Linux).
#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/net/unique_fd.h"

namespace platform {

class WakeEvent;

enum class WaitResult { kReady, kTimeout, kWoken, kError };

// Waits for events on fd; timeoutMs < 0 waits without limit, 0 polls once.
WaitResult WaitFor(int fd, short events, int timeoutMs, const WakeEvent* wake = nullptr);

// Sends every byte (retrying partial sends and EINTR) with MSG_NOSIGNAL; false on failure.
bool SendAll(int fd, const void* data, size_t length);

// Two buffers as one write (sendmsg), completed like SendAll.
bool SendAll(int fd, const void* first, size_t firstLength, const void* second,
             size_t secondLength);

// First IPv4 address of a host name or dotted text.
std::optional<in_addr> ResolveIPv4(const std::string& host);
std::string DottedText(in_addr address);

// A new TCP stream socket (close-on-exec).
UniqueFd NewTcpSocket();

enum class ConnectResult { kConnected, kFailed, kTimeout, kWoken };

// Non-blocking connect, then a wait for the outcome; the socket is blocking again afterwards.
// On kFailed errno holds the reason, also when it came from SO_ERROR after the wait.
ConnectResult ConnectTimed(int fd, const sockaddr_in& address, int timeoutMs,
                           const WakeEvent* wake = nullptr);

// Why a connect did not succeed, for a trace or an error text: the reason errno gives for
// kFailed (error), else "timed out" or "interrupted".
std::string ConnectFailureText(ConnectResult result, int error);

// Sets SO_LINGER {on, 0}: the close resets the connection instead of draining it.
void SetZeroLinger(int fd);

}  // namespace platform

#include "platform/net/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstdint>

namespace platform {

// Without an eventfd (descriptor exhaustion) poll() ignores the -1 entry: waits still end by
// their time-outs, only the early wake-up is lost.
WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::Signal() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_fd.Get(), &one, sizeof one);
}

void WakeEvent::Clear() {
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(m_fd.Get(), &value, sizeof value);
}

bool WakeEvent::Signalled() const {
    pollfd p{m_fd.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

}  // namespace platform

#pragma once
// An eventfd that a blocked poll() also watches, so another thread can interrupt the wait.
#include "platform/net/unique_fd.h"

namespace platform {

class WakeEvent {
public:
    WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Signal();
    void Clear();
    bool Signalled() const;
    int Fd() const { return m_fd.Get(); }

private:
    UniqueFd m_fd;
};

}  // namespace platform

#pragma once
// Window timers: a numbered repeating timer per owner, its callback run on the GUI thread.
#include <functional>

namespace platform {

class TimerService {
public:
    using Callback = std::function<void()>;

    virtual ~TimerService() = default;
    // Starting an id that runs restarts it with the new interval and callback.
    virtual void Start(int id, int intervalMs, Callback callback) = 0;
    // No callback of the id runs after this returns; an id that does not run is ignored.
    virtual void Kill(int id) = 0;
};

}  // namespace platform

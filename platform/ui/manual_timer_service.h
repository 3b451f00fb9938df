#pragma once
// A TimerService for tests: time moves only through Advance(), which fires the due timers in
// time order on the calling thread.
#include <cstdint>
#include <map>

#include "platform/ui/timer_service.h"

namespace platform {

class ManualTimerService final : public TimerService {
public:
    void Start(int id, int intervalMs, Callback callback) override {
        m_timers[id] = Timer{intervalMs > 0 ? intervalMs : 1,
                             m_now + (intervalMs > 0 ? intervalMs : 1), std::move(callback)};
    }
    void Kill(int id) override { m_timers.erase(id); }

    bool Running(int id) const { return m_timers.count(id) != 0; }
    int64_t Now() const { return m_now; }

    // Moves time on by ms; a callback may start or kill timers, its own included.
    void Advance(int64_t ms) {
        const int64_t end = m_now + ms;
        for (;;) {
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.due <= end &&
                    (next == m_timers.end() || it->second.due < next->second.due)) {
                    next = it;
                }
            }
            if (next == m_timers.end()) {
                break;
            }
            m_now = next->second.due;
            next->second.due += next->second.interval;
            Callback callback = next->second.callback;  // the callback may kill its own timer
            callback();
        }
        m_now = end;
    }

private:
    struct Timer {
        int interval;
        int64_t due;
        Callback callback;
    };
    int64_t m_now = 0;
    std::map<int, Timer> m_timers;
};

}  // namespace platform

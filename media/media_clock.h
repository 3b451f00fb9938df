#pragma once
// The presentation clock a timed queue read waits on: a base presentation time pinned to a tick
// of the injectable millisecond clock, so tests can drive it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/time/clock.h"

namespace media {

struct MediaClockTiming {
    // The longest single wait for a due time, so a bad timestamp cannot stall a reader for long.
    uint64_t maxWaitMs = 5000;
};

// An auto-reset event. Callers reset it while they still hold whatever lock decided that a wait
// is needed, so a Set between that decision and the wait is never lost.
class WakeEvent {
public:
    void Set();
    void Reset();
    // True when set (and then cleared), false when the time ran out.
    bool WaitFor(uint64_t ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

class CMediaClock {
public:
    explicit CMediaClock(uint64_t threshold,
                         const platform::Clock& clock = platform::SteadyClock::Instance(),
                         MediaClockTiming timing = {});

    void Reset();
    bool IsRunning() const;
    void Start(uint64_t pts, uint64_t delay);
    uint64_t Now() const;
    // a - b (b = 0 stands for Now) when it exceeds the threshold either way, else 0.
    int64_t Compare(uint64_t a, uint64_t b) const;
    // Milliseconds a wait for t lasts: 0 when t is due, capped at the timing's maximum.
    uint64_t WaitMs(uint64_t t) const;
    // Waits until t is due, the event is set, or the cap runs out. The event is not reset here.
    void WaitUntil(uint64_t t, WakeEvent& event) const;

    uint64_t Threshold() const { return m_threshold; }
    const MediaClockTiming& Timing() const { return m_timing; }

private:
    const platform::Clock& m_clock;
    const MediaClockTiming m_timing;
    const uint64_t m_threshold;
    mutable std::mutex m_mutex;
    uint64_t m_baseTime = 0;
    uint64_t m_startTick = 0;
    bool m_running = false;
};

}  // namespace media

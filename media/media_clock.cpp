#include "media/media_clock.h"

#include <chrono>

namespace media {

void WakeEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_cv.notify_all();
}

void WakeEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool WakeEvent::WaitFor(uint64_t ms) {
    std::unique_lock lock(m_mutex);
    const bool set = m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_set; });
    m_set = false;
    return set;
}

CMediaClock::CMediaClock(uint64_t threshold, const platform::Clock& clock, MediaClockTiming timing)
    : m_clock(clock), m_timing(timing), m_threshold(threshold) {}

void CMediaClock::Reset() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_baseTime = 0;
    m_startTick = 0;
}

bool CMediaClock::IsRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

void CMediaClock::Start(uint64_t pts, uint64_t delay) {
    const uint64_t tick = m_clock.NowMs();
    std::lock_guard lock(m_mutex);
    m_baseTime = pts;
    m_startTick = tick + delay;
    m_running = true;
}

uint64_t CMediaClock::Now() const {
    const uint64_t tick = m_clock.NowMs();
    std::lock_guard lock(m_mutex);
    // Unsigned wrap-around is the intended arithmetic: the clock reads below its base during
    // the start delay.
    return tick + m_baseTime - m_startTick;
}

int64_t CMediaClock::Compare(uint64_t a, uint64_t b) const {
    if (b == 0) {
        b = Now();
    }
    const int64_t d = static_cast<int64_t>(a - b);
    const uint64_t magnitude = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    return magnitude > m_threshold ? d : 0;
}

uint64_t CMediaClock::WaitMs(uint64_t t) const {
    const int64_t w = static_cast<int64_t>(t - Now());
    if (w <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(w) < m_timing.maxWaitMs ? static_cast<uint64_t>(w)
                                                         : m_timing.maxWaitMs;
}

void CMediaClock::WaitUntil(uint64_t t, WakeEvent& event) const {
    const uint64_t ms = WaitMs(t);
    if (ms > 0) {
        event.WaitFor(ms);
    }
}

}  // namespace media

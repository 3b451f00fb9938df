/*
 * Measures and trims the live backlog. Queued and Taken keep an atomic count of waiting audio, and
 * Judge turns that count into an excess that DropWhole and then SkipBytes spend.
 */
#include "platform/audio/live_delay.h"

#include <algorithm>

namespace platform::audio {

uint64_t LiveDelay::DurationUs(const PcmFormat& format, uint64_t bytes) {
    const uint64_t frame = format.BlockAlign();
    if (frame == 0 || format.sampleRate == 0) {
        return 0;
    }
    // Counts whole frames only: with a 4-byte frame at 8000 Hz, 1002 bytes are 250 frames, or
    // 31250 us.
    return bytes / frame * 1000000 / format.sampleRate;
}

void LiveDelay::Queued(uint64_t us) {
    m_waitingUs += us;
}

void LiveDelay::Taken(uint64_t us) {
    uint64_t now = m_waitingUs.load();
    // On failure compare_exchange_weak reloads now, so the clamp is worked out again against the
    // latest count.
    while (!m_waitingUs.compare_exchange_weak(now, now > us ? now - us : 0)) {
    }
}

void LiveDelay::Cleared() {
    m_waitingUs = 0;
}

void LiveDelay::Restart() {
    m_waitingUs = 0;
    m_playedUs = 0;
    m_windowStartUs = 0;
    m_leastUs = UINT64_MAX;
    m_excessUs = 0;
}

void LiveDelay::Judge() {
    const uint64_t target = Us(m_options.target);
    // Judging waits while an excess is still unspent, so one backlog is not counted twice.
    if (target == 0 || m_excessUs > 0) {
        return;
    }
    const uint64_t waiting = m_waitingUs.load();
    // With the defaults, 1500 ms waiting passes the 1000 ms stall limit and 1300 ms goes at once;
    // a window whose least was 350 ms gives 150 ms.
    if (waiting > std::max(target, Us(m_options.stallLimit))) {
        m_excessUs = waiting - target;
    } else {
        m_leastUs = std::min(m_leastUs, waiting);
        if (m_playedUs - m_windowStartUs < Us(m_options.window)) {
            return;
        }
        m_excessUs = m_leastUs > target ? m_leastUs - target : 0;
    }
    // A new window starts from what will wait once the excess is gone.
    m_windowStartUs = m_playedUs;
    m_leastUs = waiting - m_excessUs;
}

bool LiveDelay::DropWhole(uint64_t recordUs) {
    if (recordUs == 0 || m_excessUs < recordUs) {
        return false;
    }
    m_excessUs -= recordUs;
    m_droppedUs += recordUs;
    return true;
}

uint32_t LiveDelay::SkipBytes(const PcmFormat& format, uint32_t length, uint32_t unit) {
    const uint64_t excess = m_excessUs;
    // Less than a unit of excess is let through rather than carried to later records.
    m_excessUs = 0;
    const uint32_t frame = format.BlockAlign();
    if (excess == 0 || unit == 0 || frame == 0 || unit % frame != 0) {
        return 0;
    }
    const uint64_t excessBytes = excess * format.sampleRate / 1000000 * frame;
    uint64_t skip = excessBytes / unit * unit;
    if (skip >= length) {
        // Leaves something to play: with unit 800 and length 1600, 1700 excess bytes skip 800, not
        // 1600.
        skip = length > unit ? (length - 1) / unit * unit : 0;
    }
    m_droppedUs += DurationUs(format, skip);
    return static_cast<uint32_t>(skip);
}

}  // namespace platform::audio

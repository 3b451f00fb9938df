#include "platform/audio/live_delay.h"

namespace platform::audio {

uint64_t LiveDelay::DurationUs(const PcmFormat& format, uint64_t bytes) {
    const uint64_t frame = format.BlockAlign();
    if (frame == 0 || format.sampleRate == 0) {
        return 0;
    }
    return bytes / frame * 1000000 / format.sampleRate;
}

void LiveDelay::Queued(uint64_t us) {
    m_waitingUs += us;
}

void LiveDelay::Taken(uint64_t us) {
    uint64_t now = m_waitingUs.load();
    while (!m_waitingUs.compare_exchange_weak(now, now > us ? now - us : 0)) {
    }
}

void LiveDelay::Cleared() {
    m_waitingUs = 0;
}

uint64_t LiveDelay::TargetUs() const {
    return static_cast<uint64_t>(m_options.target.count()) * 1000;
}

bool LiveDelay::DropWhole(uint64_t recordUs) const {
    const uint64_t waiting = m_waitingUs.load();
    return TargetUs() > 0 && waiting > recordUs && waiting - recordUs >= TargetUs();
}

uint32_t LiveDelay::SkipBytes(const PcmFormat& format, uint32_t length, uint32_t unit) const {
    const uint64_t waiting = m_waitingUs.load();
    const uint32_t frame = format.BlockAlign();
    if (TargetUs() == 0 || waiting <= TargetUs() || unit == 0 || frame == 0 || unit % frame != 0) {
        return 0;
    }
    const uint64_t excessBytes = (waiting - TargetUs()) * format.sampleRate / 1000000 * frame;
    const uint64_t skip = excessBytes / unit * unit;
    if (skip >= length) {
        // Never the whole record: that is DropWhole's call, made with the record's own length.
        return length > unit ? (length - 1) / unit * unit : 0;
    }
    return static_cast<uint32_t>(skip);
}

}  // namespace platform::audio

#pragma once
// Keeps live sound near real time for a player that queues blocks ahead of its looping buffer:
// the audio waiting in the queue is counted as records are queued and taken out, and once more
// than the target waits, the oldest is dropped, first whole records, then whole chunks from the
// head of the record about to play, so that what plays starts on a sample frame and fills whole
// halves of the buffer. Audio that arrives at once after a stall thus resumes at the newest.
// Both sound players use it; the count is shared by the pushing and the feeding thread.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/audio/playback.h"

namespace platform::audio {

struct LiveDelayOptions {
    // The most audio that may wait ahead of the device's own buffer; 0 leaves it unbounded.
    std::chrono::milliseconds target{200};
};

class LiveDelay {
public:
    explicit LiveDelay(LiveDelayOptions options = {}) : m_options(options) {}
    LiveDelay(const LiveDelay&) = delete;
    LiveDelay& operator=(const LiveDelay&) = delete;

    // Microseconds that bytes of format last, counting whole sample frames only.
    static uint64_t DurationUs(const PcmFormat& format, uint64_t bytes);

    // Pushing thread: a record of this much audio was queued.
    void Queued(uint64_t us);
    // Feeding thread: a record was taken out, played or dropped. Never counts below zero.
    void Taken(uint64_t us);
    // Everything queued was dropped at once.
    void Cleared();
    uint64_t WaitingUs() const { return m_waitingUs.load(); }

    // Feeding thread, holding the oldest record (still counted as waiting): true when the rest
    // alone is at or above the target, so the whole record goes.
    bool DropWhole(uint64_t recordUs) const;
    // Bytes to skip at the head of that record: whole units (a multiple of the sample frame, as
    // the chunk the buffer is refilled in), always fewer than length.
    uint32_t SkipBytes(const PcmFormat& format, uint32_t length, uint32_t unit) const;

    // Audio dropped so far, whole records and skipped heads alike.
    void CountDropped(uint64_t us) { m_droppedUs += us; }
    uint64_t DroppedUs() const { return m_droppedUs.load(); }

private:
    uint64_t TargetUs() const;

    const LiveDelayOptions m_options;
    std::atomic<uint64_t> m_waitingUs{0};
    std::atomic<uint64_t> m_droppedUs{0};
};

}  // namespace platform::audio

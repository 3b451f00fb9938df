#pragma once
// Keeps live sound near real time for a player that queues blocks ahead of its looping buffer.
// The audio waiting in the queue is counted as records are queued and taken out; what waits
// lastingly beyond the target (the least that waited over a window of played sound) is dropped,
// oldest first: whole records, then whole chunks from the head of the record about to play, so
// that what plays starts on a sample frame and fills whole halves of the buffer. A burst that
// drains by itself is kept whole; a backlog beyond the stall limit (a stall's audio arriving at
// once) is dropped to the target at once, so sound resumes at the newest. Both sound players use
// it; the count is shared by the pushing and the feeding thread, the rest is the feeding
// thread's.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/audio/playback.h"

namespace platform::audio {

struct LiveDelayOptions {
    // The most audio that may lastingly wait ahead of the device's own buffer; 0: no bound.
    std::chrono::milliseconds target{200};
    // Played sound over which the least waiting is what counts as lasting.
    std::chrono::milliseconds window{1000};
    // More than this waiting is a stall's backlog, dropped to the target at once.
    std::chrono::milliseconds stallLimit{1000};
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
    // With no feeding thread running: a new start, nothing waiting, judged or played.
    void Restart();
    uint64_t WaitingUs() const { return m_waitingUs.load(); }

    // Feeding thread: this much sound went to the device (a half, of audio or silence).
    void Played(uint64_t us) { m_playedUs += us; }
    // Feeding thread, once for each record it takes (still counted as waiting): weighs what
    // waits and decides how much of the oldest audio goes.
    void Judge();
    // Then: true when the whole record goes.
    bool DropWhole(uint64_t recordUs);
    // Else: bytes to skip at the head of the record, whole units (a multiple of the sample
    // frame, as the chunk the buffer is refilled in), always fewer than length.
    uint32_t SkipBytes(const PcmFormat& format, uint32_t length, uint32_t unit);

    // Audio dropped so far, whole records and skipped heads alike.
    uint64_t DroppedUs() const { return m_droppedUs.load(); }

private:
    static uint64_t Us(std::chrono::milliseconds ms) {
        return static_cast<uint64_t>(ms.count()) * 1000;
    }

    const LiveDelayOptions m_options;
    std::atomic<uint64_t> m_waitingUs{0};
    std::atomic<uint64_t> m_droppedUs{0};
    // The feeding thread's.
    uint64_t m_playedUs = 0;
    uint64_t m_windowStartUs = 0;
    uint64_t m_leastUs = UINT64_MAX;
    uint64_t m_excessUs = 0;
};

}  // namespace platform::audio

#pragma once
// The viewer's loudspeaker: decoded PCM blocks from the pipeline's audio thread go through a
// packet queue to a feeding thread that copies them into a looping buffer of two halves, each
// half refilled as soon as the device has taken it. Without data it plays silence for a while,
// then stops the buffer; the buffer follows each block's rate, sample size and length. Live sound
// stays near real time: past the live delay's target, the oldest queued audio is dropped.
// Apart from the control's player over the same loop: a flush pauses playing until its queue is
// drained, several channels are mixed down, and failures are shown rather than returned.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "media/media_clock.h"
#include "media/packet_queue.h"
#include "media/sound_loop.h"
#include "platform/audio/live_delay.h"
#include "platform/audio/playback.h"
#include "platform/ui/prompt.h"
#include "viewer/core/stream_pipeline.h"

namespace viewer {

struct AudioPlayerConfig {
    uintptr_t window = 0;  // names the owner only
    uint32_t sampleRate = 8000;
    uint32_t bits = 16;
    uint32_t chunk = 1000;
};

struct AudioPlayerTiming {
    // Notifications of silence after the last block, then the buffer stops.
    uint32_t idleRounds = 200;
    // The longest a flush waits for the feeding thread to drop what is queued.
    std::chrono::milliseconds flushWait{1000};
    platform::audio::LiveDelayOptions live;
};

class CAudioPlayer {
public:
    using DeviceFactory = std::function<std::unique_ptr<platform::audio::PlaybackDevice>()>;
    static constexpr int kQueueBytes = 128000;

    // The sound server's default output.
    static DeviceFactory DefaultDevice();

    CAudioPlayer(platform::Prompt& prompt, DeviceFactory openDevice = DefaultDevice(),
                 AudioPlayerTiming timing = {});
    ~CAudioPlayer();
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;

    // 1 with the feeding thread running; 0 after showing the failing step's text, or when
    // already open. A failed player drops every block.
    int Open(const AudioPlayerConfig& config);
    // Pipeline audio thread. flush: whatever is queued is dropped unplayed and the buffer is
    // silenced before this block. Blocks the buffer cannot play (a rate outside the server's
    // range, a sample size other than 8 or 16 bits, no samples) or that find the queue full are
    // dropped; several channels are mixed down to one.
    void Push(const AudioBlock& block, bool flush);
    // Stops and joins the feeding thread.
    void Close();
    // Closes, then releases the device and the queue; Open may follow.
    void Destroy();
    bool Running() const { return m_running.load(); }
    // Audio waiting in the queue, and dropped to keep it near real time, in microseconds.
    uint64_t WaitingUs() const { return m_delay.WaitingUs(); }
    uint64_t DroppedUs() const { return m_delay.DroppedUs(); }

private:
    // The record held by the feeding thread goes; it leaves the live count.
    void ReleaseHeld(const media::SoundRecord& record);
    void FeedThread();
    void FeedingEnded();

    platform::Prompt& m_prompt;
    DeviceFactory m_openDevice;
    AudioPlayerTiming m_timing;
    uintptr_t m_window = 0;
    std::unique_ptr<media::CMediaClock> m_clock;
    std::unique_ptr<media::CPacketQueue> m_queue;
    // The feeding thread's while it runs.
    media::SoundLoop m_loop;
    platform::audio::LiveDelay m_delay;

    std::mutex m_pushMutex;  // pushes against Close
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_silence{false};
    std::mutex m_drainMutex;
    std::condition_variable m_drained;
    bool m_feeding = false;
    std::thread m_thread;
};

}  // namespace viewer

#pragma once
// The control's sound player: decoded PCM blocks from the pipeline's audio thread are queued and
// a feeding thread of its own copies them into a looping buffer of two halves, each half
// refilled as soon as the device has taken it. Without data it plays silence for a while, then
// stops the buffer; the next block starts it again from silence. The buffer follows each
// block's rate, sample size and length. Live sound stays near real time: past the live delay's
// target, the oldest queued audio is dropped.
// Apart from the viewer's player over the same loop: its own queue is flushed at once, and its
// feeding thread starts with Init.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "media/buf_stream.h"
#include "media/pcm_block.h"
#include "media/sound_loop.h"
#include "platform/audio/live_delay.h"
#include "platform/audio/playback.h"
#include "platform/thread/worker_thread.h"

namespace control {

struct SoundPlayerTiming {
    // Notifications of silence after the last block, plus one round that stops the buffer.
    uint32_t idleRounds = 200;
    std::chrono::milliseconds idlePoll{10};
    std::chrono::milliseconds stopWait{1000};
    platform::audio::LiveDelayOptions live;
};

class CDSoundPlayer {
public:
    using DeviceFactory = std::function<std::unique_ptr<platform::audio::PlaybackDevice>()>;
    static constexpr size_t kQueueBytes = 128000;
    static constexpr uint32_t kDefaultChunk = 1000;

    // The sound server's default output.
    static DeviceFactory DefaultDevice();

    explicit CDSoundPlayer(DeviceFactory openDevice = DefaultDevice(),
                           SoundPlayerTiming timing = {});
    ~CDSoundPlayer();
    CDSoundPlayer(const CDSoundPlayer&) = delete;
    CDSoundPlayer& operator=(const CDSoundPlayer&) = delete;

    // nullptr on success, else the failing step's text. The window only names the owner.
    const char* Init(uintptr_t window);
    // Pipeline audio thread. A block the buffer cannot play (no rate, a sample size other than
    // 8 or 16 bits, no samples) or that finds the queue full is dropped.
    void Push(const media::PcmBlock* block, int flush);
    // Stops the feeding thread and releases the device; Init may start over.
    void Stop();
    // Audio waiting in the queue, and dropped to keep it near real time, in microseconds.
    uint64_t WaitingUs() const { return m_delay.WaitingUs(); }
    uint64_t DroppedUs() const { return m_delay.DroppedUs(); }

private:
    // kRecord with record filled, kNothing or kAborted; a record whose head does not fit its
    // length is released and skipped.
    int ReadBlock(media::SoundRecord& record);
    // Drops held records while the rest alone reaches the live target: the next one's answer.
    int DropLate(media::SoundRecord& record, int status);
    void ReleaseBlock(const media::SoundRecord& record);
    void FeedThread();

    DeviceFactory m_openDevice;
    SoundPlayerTiming m_timing;
    // Owned by the feeding thread while it runs, by Init and Stop otherwise.
    media::SoundLoop m_loop;
    uintptr_t m_window = 0;
    std::mutex m_queueMutex;
    std::unique_ptr<media::BufStream> m_queue;
    platform::audio::LiveDelay m_delay;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_flushRequested{false};
    platform::WorkerThread m_thread;
};

}  // namespace control

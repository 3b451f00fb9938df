/*
 * Plays PCM blocks pushed by one thread, passing them through a packet queue that FeedThread
 * drains into a SoundLoop. Open builds the clock and queue, opens the device through the factory,
 * and starts the feeding thread. Push stores each block as a sound record, mixing channels down to
 * one; on a flush it pauses the feeder and waits on m_drained until the queue empties or feeding
 * ends. FeedThread lets LiveDelay drop whole records when behind, and releases each record it
 * holds. Close aborts the queue and joins the thread; Destroy also closes the loop and frees the
 * queue and clock, so Open may follow.
 */
#include "viewer/core/audio_player.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/pulse_playback.h"

namespace viewer {
CAudioPlayer::DeviceFactory CAudioPlayer::DefaultDevice() {
    return [] { return platform::audio::OpenPulsePlayback("Halvorin"); };
}

CAudioPlayer::CAudioPlayer(platform::Prompt& prompt, DeviceFactory openDevice,
                           AudioPlayerTiming timing)
    : m_prompt(prompt),
      m_openDevice(std::move(openDevice)),
      m_timing(timing),
      m_loop({timing.idleRounds, {}}),
      m_delay(timing.live) {}

CAudioPlayer::~CAudioPlayer() {
    Destroy();
}

int CAudioPlayer::Open(const AudioPlayerConfig& config) {
    // A second Open while running does nothing and returns 0.
    if (m_running.load()) {
        return 0;
    }
    // Clears any earlier session, so the clock and queue below are new.
    Destroy();
    m_window = config.window;
    m_clock = std::make_unique<media::CMediaClock>(5);
    m_queue = std::make_unique<media::CPacketQueue>(m_clock.get(), kQueueBytes,
                                                    media::CPacketQueue::Flavor::kViewer);
    m_delay.Restart();
    // A null factory passes no device to the loop. Any text the loop returns is shown and the
    // player stays stopped, so Push drops every block.
    if (const char* error = m_loop.Open(m_openDevice ? m_openDevice() : nullptr,
                                        {config.sampleRate, config.bits}, config.chunk)) {
        m_prompt.Show(error);
        return 0;
    }
    m_loop.ClearInterrupt();
    m_paused = false;
    m_silence = false;
    {
        std::lock_guard<std::mutex> lock(m_drainMutex);
        // Set before m_running, so a flush can never see feeding as already over before the thread
        // has started.
        m_feeding = true;
    }
    m_running = true;
    m_thread = std::thread(&CAudioPlayer::FeedThread, this);
    return 1;
}

void CAudioPlayer::Push(const AudioBlock& block, bool flush) {
    std::lock_guard<std::mutex> lock(m_pushMutex);
    if (!m_running.load()) {
        return;
    }
    if (flush) {
        // The feeding thread drops every record while paused; a wait on the device is cut short.
        m_paused = true;
        m_loop.Interrupt();
        {
            std::unique_lock<std::mutex> drain(m_drainMutex);
            // Waits at most flushWait. The predicate ends the wait early once the feeder has quit
            // or emptied the queue, and the feeder notifies after each record it drops while
            // paused.
            m_drained.wait_for(drain, m_timing.flushWait,
                               [this] { return !m_feeding || m_queue->IsEmpty(); });
        }
        // The feeding thread fills the loop with silence once before the next record.
        m_silence = true;
        m_loop.ClearInterrupt();
        m_paused = false;
    }
    const platform::audio::PcmFormat format{block.sampleRate, block.bits};
    if (!platform::audio::IsPlayableFormat(format) || block.samples == nullptr ||
        block.channels == 0) {
        return;
    }
    // Any trailing partial frame is cut off. For example, with a BlockAlign of 2 and 2 channels,
    // 1001 bytes make 250 frames and a 500-byte mono record.
    const uint32_t frameBytes = format.BlockAlign() * block.channels;
    const uint32_t frames = block.byteCount / frameBytes;
    const uint32_t length = frames * format.BlockAlign();
    constexpr uint32_t kHead = media::SoundRecord::kHead;
    // A block must fit the queue together with its head; a longer block is dropped whole, not
    // split.
    if (length == 0 || length > static_cast<uint32_t>(kQueueBytes) - kHead) {
        return;
    }
    const int recordBytes = static_cast<int>(length + kHead);
    uint8_t* record = m_queue->Reserve(recordBytes, false, false);
    if (record == nullptr) {
        return;  // full: the block is dropped
    }
    media::SoundRecord::PutHead(record, format, length);
    uint8_t* out = record + kHead;
    if (block.channels == 1) {
        std::memcpy(out, block.samples, length);
    } else {
        // The buffer is mono: the channels are averaged.
        for (uint32_t f = 0; f < frames; ++f) {
            const uint8_t* in = block.samples + static_cast<size_t>(f) * frameBytes;
            int sum = 0;
            for (uint32_t c = 0; c < block.channels; ++c) {
                // 8-bit samples are unsigned around 128, so they are centred before summing and
                // shifted back after. 16-bit samples are read with memcpy because the input may be
                // unaligned.
                if (format.bitsPerSample == 8) {
                    sum += in[c] - 128;
                } else {
                    int16_t s = 0;
                    std::memcpy(&s, in + 2 * c, 2);
                    sum += s;
                }
            }
            // Integer division rounds toward zero, and the mean of int16 values always fits int16
            // again.
            const int mean = sum / static_cast<int>(block.channels);
            if (format.bitsPerSample == 8) {
                out[f] = static_cast<uint8_t>(mean + 128);
            } else {
                const auto s = static_cast<int16_t>(mean);
                std::memcpy(out + 2 * f, &s, 2);
            }
        }
    }
    // Only committed audio enters LiveDelay's queued count; ReleaseHeld takes it out again.
    if (m_queue->Commit(recordBytes, 0) != 0) {
        m_delay.Queued(platform::audio::LiveDelay::DurationUs(format, length));
    }
}

void CAudioPlayer::ReleaseHeld(const media::SoundRecord& record) {
    m_delay.Taken(record.DurationUs());
    m_queue->Release(true);
}

void CAudioPlayer::FeedThread() {
    for (;;) {
        uint8_t* data = nullptr;
        int len = 0;
        uint64_t ts = 0;
        // Nothing to feed while the buffer is stopped or paused: wait for a record.
        const int status = m_queue->Get(data, len, ts, m_loop.Stopped() || m_paused.load());
        if (status == media::CPacketQueue::kAborted) {
            break;
        }
        const bool held = status == media::CPacketQueue::kRecord;
        const std::optional<media::SoundRecord> record =
            held ? media::SoundRecord::Parse(data, len) : std::nullopt;
        // While paused, each record is released unplayed, and the notify after each one lets a
        // waiting flush recheck the queue.
        if (m_paused.load()) {
            if (record) {
                ReleaseHeld(*record);
            } else if (held) {
                m_queue->Release(true);
            }
            std::lock_guard<std::mutex> lock(m_drainMutex);
            m_drained.notify_all();
            continue;
        }
        // exchange clears the flag, so silence is filled once per flush.
        if (m_silence.exchange(false)) {
            m_loop.FillSilence();
        }
        // With no record while playing, the loop spends an idle round.
        if (!held) {
            m_loop.IdleRound(m_delay);
            continue;
        }
        if (!record || record->samples.empty()) {
            m_queue->Release(true);
            continue;
        }
        m_delay.Judge();
        // Past the live target the whole record is dropped and counted as taken, which keeps
        // playback near real time.
        if (m_delay.DropWhole(record->DurationUs())) {
            ReleaseHeld(*record);
            continue;
        }
        // The predicate lets PlayRecord stop once Close or a flush arrives; a false return ends
        // the thread.
        if (!m_loop.PlayRecord(*record, m_delay,
                               [this] { return m_running.load() && !m_paused.load(); })) {
            break;
        }
        ReleaseHeld(*record);
    }
    // Runs on every exit of the loop, so a flush waiting in Push wakes at once.
    FeedingEnded();
}

void CAudioPlayer::FeedingEnded() {
    std::lock_guard<std::mutex> lock(m_drainMutex);
    m_feeding = false;
    m_drained.notify_all();
}

void CAudioPlayer::Close() {
    {
        std::lock_guard<std::mutex> lock(m_pushMutex);
        // exchange makes a repeated Close, such as Destroy after Close, return at once.
        if (!m_running.exchange(false)) {
            return;
        }
        // Done under m_pushMutex, so a running Push has finished and any later one sees m_running
        // false. Interrupt cuts short a wait on the device, letting the thread reach the abort.
        m_queue->Abort();
        m_loop.Interrupt();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // The buffer is stopped only after the join, once no thread uses the loop.
    m_loop.StopBuffer();
}

void CAudioPlayer::Destroy() {
    Close();
    m_loop.Close();
    // m_queue is null before the first Open and after a Destroy.
    if (m_queue) {
        m_queue->Close();
    }
    m_queue.reset();
    m_clock.reset();
}

}  // namespace viewer

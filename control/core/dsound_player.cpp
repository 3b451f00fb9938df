/*
 * Init opens the device through the sound loop, creates the byte queue and starts the feeding
 * thread. Push runs on the pipeline's audio thread and turns each block into a record, a head plus
 * whole samples, written to the queue. FeedThread reads records, drops those the live delay judges
 * late, and hands the rest to the loop. Stop aborts the queue, interrupts the loop, joins the
 * thread and frees the queue. m_queueMutex keeps Push and Stop from using the queue at the same
 * time. m_delay counts queued time: Queued on write, Taken on release, Cleared on flush.
 */
#include "control/core/dsound_player.h"

#include <cstring>

#include "platform/audio/pulse_playback.h"
#include "platform/trace/notepad_trace.h"

namespace control {

CDSoundPlayer::DeviceFactory CDSoundPlayer::DefaultDevice() {
    return [] { return platform::audio::OpenPulsePlayback("Kestrin_Web"); };
}

CDSoundPlayer::CDSoundPlayer(DeviceFactory openDevice, SoundPlayerTiming timing)
    : m_openDevice(std::move(openDevice)),
      m_timing(timing),
      m_loop({timing.idleRounds, timing.idlePoll}),
      m_delay(timing.live) {}

CDSoundPlayer::~CDSoundPlayer() {
    Stop();
}

const char* CDSoundPlayer::Init(uintptr_t window) {
    // Rebuilding the device under a running feeding thread would pull its buffer away.
    if (m_running) {
        return nullptr;
    }
    m_window = window;
    if (const char* error =
            m_loop.Open(m_openDevice ? m_openDevice() : nullptr, {8000, 16}, kDefaultChunk)) {
        Stop();
        return error;
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_queue = std::make_unique<media::BufStream>(static_cast<int>(kQueueBytes));
        // The delay restarts together with the new, empty queue, so its count of waiting time
        // matches it.
        m_delay.Restart();
    }
    // The interrupt a previous Stop set on the loop is cleared before the new thread starts.
    m_loop.ClearInterrupt();
    m_flushRequested = false;
    m_running = true;
    m_thread.Start([this](const std::atomic<bool>&) { FeedThread(); });
    return nullptr;
}

void CDSoundPlayer::Push(const media::PcmBlock* block, int flush) {
    if (!m_running || block == nullptr) {
        return;
    }
    // Stop may run on another thread at the same time: the queue stays while it is in use.
    std::lock_guard lock(m_queueMutex);
    if (m_queue == nullptr) {
        return;
    }
    if (flush != 0) {
        // A flush drops all queued audio, zeroes the delay's count and asks the feeding thread to
        // write silence before its next record.
        m_queue->Flush();
        m_delay.Cleared();
        m_flushRequested = true;
    }
    const platform::audio::PcmFormat format{block->sampleRate, block->bitsPerSample};
    if (!platform::audio::IsPlayableFormat(format) || block->samples == nullptr) {
        return;
    }
    // A trailing part of a sample would shift every later sample of the stream by a byte.
    const uint32_t length = block->byteCount - block->byteCount % format.BlockAlign();
    // A record larger than the whole queue, head included, could never be written.
    if (length == 0 || length > kQueueBytes - media::SoundRecord::kHead) {
        return;
    }
    const int recordBytes = static_cast<int>(length + media::SoundRecord::kHead);
    uint8_t* record = m_queue->BeginWrite(recordBytes, false, false);
    if (record == nullptr) {
        return;  // full: the block is dropped
    }
    media::SoundRecord::PutHead(record, format, length);
    std::memcpy(record + media::SoundRecord::kHead, block->samples, length);
    // Only a committed record adds its duration to the waiting time.
    if (m_queue->EndWrite(recordBytes) != 0) {
        m_delay.Queued(platform::audio::LiveDelay::DurationUs(format, length));
    }
}

int CDSoundPlayer::ReadBlock(media::SoundRecord& record) {
    for (;;) {
        uint8_t* data = nullptr;
        int len = 0;
        // Any status other than kRecord, such as kNothing or kAborted, goes back to the caller. A
        // record that does not parse is released and the next one read, so it cannot stall the
        // queue.
        const int status = m_queue->Read(data, len, false, false);
        if (status != media::CPacketQueue::kRecord) {
            return status;
        }
        if (const auto parsed = media::SoundRecord::Parse(data, len)) {
            record = *parsed;
            return status;
        }
        m_queue->ReleaseRead();
    }
}

int CDSoundPlayer::DropLate(media::SoundRecord& record, int status) {
    // Each dropped record is released, which counts it as taken, and the next one is read; the
    // loop ends at the first record kept or at a status without a record.
    while (status == media::CPacketQueue::kRecord) {
        m_delay.Judge();
        if (!m_delay.DropWhole(record.DurationUs())) {
            break;
        }
        ReleaseBlock(record);
        status = ReadBlock(record);
    }
    return status;
}

void CDSoundPlayer::ReleaseBlock(const media::SoundRecord& record) {
    m_delay.Taken(record.DurationUs());
    m_queue->ReleaseRead();
}

void CDSoundPlayer::FeedThread() {
    media::SoundRecord record;
    // The loop ends only when Stop's Abort makes the queue answer kAborted, or when PlayRecord
    // fails.
    int status = DropLate(record, ReadBlock(record));
    while (status != media::CPacketQueue::kAborted) {
        const bool held = status == media::CPacketQueue::kRecord;
        // Records read while m_running is false are released unplayed.
        if (m_running) {
            if (m_flushRequested.exchange(false)) {
                m_loop.FillSilence();
            }
            if (!held) {
                m_loop.IdleRound(m_delay);
            } else if (!m_loop.PlayRecord(record, m_delay, [this] { return m_running.load(); })) {
                return;
            }
        }
        if (held) {
            ReleaseBlock(record);
        }
        status = DropLate(record, ReadBlock(record));
    }
}

void CDSoundPlayer::Stop() {
    // exchange lets only one caller tear the thread down; the loop is closed in every case.
    if (m_running.exchange(false)) {
        m_queue->Abort();
        m_loop.Interrupt();
        // A thread that outlasts stopWait is only traced.
        if (!m_thread.Stop(m_timing.stopWait)) {
            platform::NotepadTrace("sound: the feeding thread took longer than the stop wait\r\n");
        }
        std::lock_guard lock(m_queueMutex);
        m_queue.reset();
    }
    m_loop.Close();
}

}  // namespace control

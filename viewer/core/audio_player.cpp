#include "viewer/core/audio_player.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/pulse_playback.h"
#include "platform/trace/notepad_trace.h"

namespace viewer {
namespace {

constexpr size_t kHalf0Played = 0;
constexpr size_t kHalf1Played = 1;
constexpr size_t kStopped = 2;
constexpr int kRecordHead = 12;

void PutU32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

uint32_t GetU32(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

CAudioPlayer::DeviceFactory CAudioPlayer::DefaultDevice() {
    return [] { return platform::audio::OpenPulsePlayback("Halvorin"); };
}

CAudioPlayer::CAudioPlayer(platform::Prompt& prompt, DeviceFactory openDevice,
                           AudioPlayerTiming timing)
    : m_prompt(prompt),
      m_openDevice(std::move(openDevice)),
      m_timing(timing),
      m_events(std::make_shared<platform::audio::EventSet>(3)),
      m_delay(timing.live) {}

CAudioPlayer::~CAudioPlayer() {
    Destroy();
}

int CAudioPlayer::Open(const AudioPlayerConfig& config) {
    if (m_running.load()) {
        return 0;
    }
    Destroy();
    m_window = config.window;
    m_format = {config.sampleRate, config.bits};
    m_chunk = config.chunk;
    m_clock = std::make_unique<control::CMediaClock>(5);
    m_queue = std::make_unique<control::CPacketQueue>(m_clock.get(), kQueueBytes,
                                                      control::CPacketQueue::Flavor::kViewer);
    m_delay.Restart();
    if (const char* error = InitDevice()) {
        m_buffer.reset();
        m_device.reset();
        m_prompt.Show(error);
        return 0;
    }
    m_events->ClearInterrupt();
    m_paused = false;
    m_silence = false;
    {
        std::lock_guard<std::mutex> lock(m_drainMutex);
        m_feeding = true;
    }
    m_running = true;
    m_thread = std::thread(&CAudioPlayer::FeedThread, this);
    return 1;
}

const char* CAudioPlayer::InitDevice() {
    m_device = m_openDevice ? m_openDevice() : nullptr;
    if (m_device == nullptr) {
        return "No sound output: the sound server cannot be reached";
    }
    if (!platform::audio::IsPlayableFormat(m_format) || m_chunk == 0 ||
        !m_device->SetFormat(m_format)) {
        return "No sound output: the sound server refused the sound format";
    }
    m_buffer = m_device->CreateBuffer(m_format, 2 * m_chunk);
    if (m_buffer == nullptr) {
        return "No sound output: the sound server gave no playback stream";
    }
    if (!MakeBuffer()) {
        return "No sound output: the playback stream gives no position notices";
    }
    return nullptr;
}

// Notifications at the end of each half, and at a stop.
bool CAudioPlayer::MakeBuffer() {
    using platform::audio::NotifyPosition;
    m_events->ResetAll();
    return m_buffer->SetNotifications(m_events, {{m_chunk - 1, kHalf0Played},
                                                 {2 * m_chunk - 1, kHalf1Played},
                                                 {NotifyPosition::kOffsetStop, kStopped}});
}

void CAudioPlayer::Push(const AudioBlock& block, bool flush) {
    std::lock_guard<std::mutex> lock(m_pushMutex);
    if (!m_running.load()) {
        return;
    }
    if (flush) {
        // The feeding thread drops every record while paused; a wait on the device is cut short.
        m_paused = true;
        m_events->Interrupt();
        {
            std::unique_lock<std::mutex> drain(m_drainMutex);
            m_drained.wait_for(drain, m_timing.flushWait,
                               [this] { return !m_feeding || m_queue->IsEmpty(); });
        }
        m_silence = true;
        m_events->ClearInterrupt();
        m_paused = false;
    }
    const platform::audio::PcmFormat format{block.sampleRate, block.bits};
    if (!platform::audio::IsPlayableFormat(format) || block.samples == nullptr ||
        block.channels == 0) {
        return;
    }
    const uint32_t frameBytes = format.BlockAlign() * block.channels;
    const uint32_t frames = block.byteCount / frameBytes;
    const uint32_t length = frames * format.BlockAlign();
    if (length == 0 || length > static_cast<uint32_t>(kQueueBytes - kRecordHead)) {
        return;
    }
    uint8_t* record = m_queue->Reserve(static_cast<int>(length) + kRecordHead, false, false);
    if (record == nullptr) {
        return;  // full: the block is dropped
    }
    PutU32(record, format.sampleRate);
    PutU32(record + 4, format.bitsPerSample);
    PutU32(record + 8, length);
    uint8_t* out = record + kRecordHead;
    if (block.channels == 1) {
        std::memcpy(out, block.samples, length);
    } else {
        // The buffer is mono: the channels are averaged.
        for (uint32_t f = 0; f < frames; ++f) {
            const uint8_t* in = block.samples + static_cast<size_t>(f) * frameBytes;
            int sum = 0;
            for (uint32_t c = 0; c < block.channels; ++c) {
                if (format.bitsPerSample == 8) {
                    sum += in[c] - 128;
                } else {
                    int16_t s = 0;
                    std::memcpy(&s, in + 2 * c, 2);
                    sum += s;
                }
            }
            const int mean = sum / static_cast<int>(block.channels);
            if (format.bitsPerSample == 8) {
                out[f] = static_cast<uint8_t>(mean + 128);
            } else {
                const auto s = static_cast<int16_t>(mean);
                std::memcpy(out + 2 * f, &s, 2);
            }
        }
    }
    if (m_queue->Commit(static_cast<int>(length) + kRecordHead, 0) != 0) {
        m_delay.Queued(platform::audio::LiveDelay::DurationUs(format, length));
    }
}

void CAudioPlayer::ReleaseHeld(const uint8_t* data, int len) {
    if (len >= kRecordHead) {
        const platform::audio::PcmFormat format{GetU32(data), GetU32(data + 4)};
        m_delay.Taken(platform::audio::LiveDelay::DurationUs(format, GetU32(data + 8)));
    }
    m_queue->Release(true);
}

bool CAudioPlayer::Reconfigure(const QueuedBlock& block) {
    const bool same = block.format == m_format;
    if (block.length % m_chunk == 0) {
        if (same) {
            return true;
        }
    } else if (block.length % 1000 == 0) {
        m_chunk = 1000;
    } else if (block.length % 1024 == 0) {
        m_chunk = 1024;
    } else {
        m_chunk = block.length;
    }
    m_format = block.format;
    m_buffer->Stop();
    m_buffer.reset();
    if (!m_device->SetFormat(m_format)) {
        return false;
    }
    m_buffer = m_device->CreateBuffer(m_format, 2 * m_chunk);
    if (m_buffer == nullptr || !MakeBuffer()) {
        m_buffer.reset();
        return false;
    }
    return StartFromSilence();
}

bool CAudioPlayer::StartFromSilence() {
    m_buffer->Fill(0, m_buffer->Size(), Silence());
    m_events->ResetAll();
    if (!m_buffer->Play()) {
        return false;
    }
    m_writer.Start(*m_buffer, m_chunk);
    return true;
}

// Writes the block from offset on, half by half as the device frees them; false when cut short.
bool CAudioPlayer::PlayBlock(const QueuedBlock& block, uint32_t offset) {
    while (offset < block.length) {
        const auto event = m_events->WaitAny();
        if (!event || *event == kStopped || !m_running.load() || m_paused.load()) {
            return false;
        }
        // The notification only wakes the thread; the device's progress picks the half.
        const std::optional<uint32_t> at = m_writer.Next(*m_buffer, Silence());
        if (!at) {
            continue;
        }
        m_writer.Filled();
        m_delay.Played(platform::audio::LiveDelay::DurationUs(m_format, m_chunk));
        const uint32_t piece = std::min(m_chunk, block.length - offset);
        if (m_buffer->Write(*at, {block.samples + offset, piece})) {
            offset += piece;
        }
    }
    return true;
}

void CAudioPlayer::FeedThread() {
    uint32_t idle = 0;
    for (;;) {
        uint8_t* data = nullptr;
        int len = 0;
        uint64_t ts = 0;
        // Nothing to feed while the buffer is stopped or paused: wait for a record.
        const int status = m_queue->Get(data, len, ts, idle == 0 || m_paused.load());
        if (status == control::CPacketQueue::kAborted) {
            break;
        }
        const bool held = status == control::CPacketQueue::kRecord;
        if (m_paused.load()) {
            if (held) {
                ReleaseHeld(data, len);
            }
            std::lock_guard<std::mutex> lock(m_drainMutex);
            m_drained.notify_all();
            continue;
        }
        if (m_silence.exchange(false) && m_buffer) {
            m_buffer->Fill(0, m_buffer->Size(), Silence());
        }
        if (!held) {
            if (idle == 0) {
                continue;
            }
            // One half of silence per notification until the rounds run out and it stops.
            if (--idle == 0) {
                m_buffer->Stop();
                continue;
            }
            const auto event = m_events->WaitAny();
            if (event && *event != kStopped) {
                if (const std::optional<uint32_t> at = m_writer.Next(*m_buffer, Silence())) {
                    m_writer.Filled();
                    m_delay.Played(platform::audio::LiveDelay::DurationUs(m_format, m_chunk));
                    m_buffer->Fill(*at, m_chunk, Silence());
                }
            }
            continue;
        }
        const uint32_t length = len >= kRecordHead ? GetU32(data + 8) : 0;
        if (len < kRecordHead || length > static_cast<uint32_t>(len - kRecordHead) || length == 0) {
            m_queue->Release(true);
            continue;
        }
        const QueuedBlock block{{GetU32(data), GetU32(data + 4)}, data + kRecordHead, length};
        m_delay.Judge();
        if (m_delay.DropWhole(block.DurationUs())) {
            ReleaseHeld(data, len);
            continue;
        }
        if (idle == 0 && !StartFromSilence()) {
            platform::NotepadTrace("sound: the buffer did not start\r\n");
            break;
        }
        if (!Reconfigure(block)) {
            platform::NotepadTrace("sound: the buffer could not follow the block's format\r\n");
            break;
        }
        idle = m_timing.idleRounds;
        // Whole chunks, so that every half written is filled from this record.
        const uint32_t skip = m_delay.SkipBytes(block.format, block.length, m_chunk);
        PlayBlock(block, skip);
        ReleaseHeld(data, len);
    }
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
        if (!m_running.exchange(false)) {
            return;
        }
        m_queue->Abort();
        m_events->Interrupt();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_buffer) {
        m_buffer->Stop();
    }
}

void CAudioPlayer::Destroy() {
    Close();
    m_buffer.reset();
    m_device.reset();
    if (m_queue) {
        m_queue->Close();
    }
    m_queue.reset();
    m_clock.reset();
}

}  // namespace viewer

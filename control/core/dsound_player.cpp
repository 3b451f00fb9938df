#include "control/core/dsound_player.h"

#include <cstring>
#include <thread>

#include "platform/audio/pulse_playback.h"
#include "platform/trace/notepad_trace.h"

namespace control {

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

CDSoundPlayer::DeviceFactory CDSoundPlayer::DefaultDevice() {
    return [] { return platform::audio::OpenPulsePlayback("Kestrin_Web"); };
}

CDSoundPlayer::CDSoundPlayer(DeviceFactory openDevice, SoundPlayerTiming timing)
    : m_openDevice(std::move(openDevice)),
      m_timing(timing),
      m_events(std::make_shared<platform::audio::EventSet>(3)),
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
    m_format = {8000, 16};
    m_chunk = kDefaultChunk;
    m_device = m_openDevice ? m_openDevice() : nullptr;
    const char* error = nullptr;
    if (m_device == nullptr) {
        error = "No sound output: the sound server cannot be reached";
    } else if (!InitDirectSound(true)) {
        error = "No sound output: the sound server refused the sound format";
    } else if (!InitDirectSoundBuffer(true)) {
        error = "No sound output: the sound server gave no playback stream";
    } else if (!InitDirectSoundNotify(true)) {
        error = "No sound output: the playback stream gives no position notices";
    }
    if (error != nullptr) {
        Stop();
        return error;
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_queue = std::make_unique<BufStream>(static_cast<int>(kQueueBytes));
        m_delay.Restart();
    }
    m_events->ClearInterrupt();
    m_flushRequested = false;
    m_running = true;
    m_thread.Start([this](const std::atomic<bool>&) { FeedThread(); });
    return nullptr;
}

// The server mixes what it is given: the primary format is only checked.
bool CDSoundPlayer::InitDirectSound(bool on) {
    return !on || m_device->SetFormat(m_format);
}

bool CDSoundPlayer::InitDirectSoundBuffer(bool on) {
    m_buffer.reset();
    if (!on) {
        return true;
    }
    m_buffer = m_device->CreateBuffer(m_format, 2 * m_chunk);
    return m_buffer != nullptr;
}

bool CDSoundPlayer::InitDirectSoundNotify(bool on) {
    if (!on) {
        m_notifyChunk = 0;
        return true;
    }
    using platform::audio::NotifyPosition;
    m_notifyChunk = m_chunk;
    m_events->ResetAll();
    return m_buffer->SetNotifications(m_events, {{m_chunk - 1, kHalf0Played},
                                                 {2 * m_chunk - 1, kHalf1Played},
                                                 {NotifyPosition::kOffsetStop, kStopped}});
}

void CDSoundPlayer::Push(const PcmBlock* block, int flush) {
    if (!m_running || block == nullptr) {
        return;
    }
    // Stop may run on another thread at the same time: the queue stays while it is in use.
    std::lock_guard lock(m_queueMutex);
    if (m_queue == nullptr) {
        return;
    }
    if (flush != 0) {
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
    if (length == 0 || length > kQueueBytes - kRecordHead) {
        return;
    }
    const int recordBytes = static_cast<int>(length) + kRecordHead;
    uint8_t* record = m_queue->BeginWrite(recordBytes, false, false);
    if (record == nullptr) {
        return;  // full: the block is dropped
    }
    PutU32(record, format.sampleRate);
    PutU32(record + 4, format.bitsPerSample);
    PutU32(record + 8, length);
    std::memcpy(record + kRecordHead, block->samples, length);
    if (m_queue->EndWrite(recordBytes) != 0) {
        m_delay.Queued(platform::audio::LiveDelay::DurationUs(format, length));
    }
}

int CDSoundPlayer::ReadBlock(QueuedBlock& block) {
    for (;;) {
        uint8_t* data = nullptr;
        int len = 0;
        const int status = m_queue->Read(data, len, false, false);
        if (status != CPacketQueue::kRecord) {
            return status;
        }
        const uint32_t length = len >= kRecordHead ? GetU32(data + 8) : 0;
        if (len >= kRecordHead && length <= static_cast<uint32_t>(len - kRecordHead)) {
            block = {GetU32(data), GetU32(data + 4), {data + kRecordHead, length}};
            return status;
        }
        m_queue->ReleaseRead();
    }
}

int CDSoundPlayer::DropLate(QueuedBlock& block, int status) {
    while (status == CPacketQueue::kRecord) {
        m_delay.Judge();
        if (!m_delay.DropWhole(block.DurationUs())) {
            break;
        }
        ReleaseBlock(block);
        status = ReadBlock(block);
    }
    return status;
}

void CDSoundPlayer::ReleaseBlock(const QueuedBlock& block) {
    m_delay.Taken(block.DurationUs());
    m_queue->ReleaseRead();
}

bool CDSoundPlayer::Reconfigure(const QueuedBlock* record) {
    if (record == nullptr) {
        return true;
    }
    const auto length = static_cast<uint32_t>(record->samples.size());
    const bool same = record->sampleRate == m_format.sampleRate &&
                      record->bitsPerSample == m_format.bitsPerSample;
    if (length % m_chunk == 0) {
        if (same) {
            return true;
        }
    } else if (length % 1000 == 0) {
        m_chunk = 1000;
    } else if (length % 1024 == 0) {
        m_chunk = 1024;
    } else {
        m_chunk = length;
    }
    m_format = {record->sampleRate, record->bitsPerSample};
    m_buffer->Stop();
    InitDirectSoundNotify(false);
    InitDirectSoundBuffer(false);
    if (!InitDirectSound(true) || !InitDirectSoundBuffer(true) || !InitDirectSoundNotify(true)) {
        return false;
    }
    return StartFromSilence();
}

bool CDSoundPlayer::StartFromSilence() {
    m_buffer->Fill(0, m_buffer->Size(), Silence());
    m_events->ResetAll();
    if (!m_buffer->Play()) {
        return false;
    }
    m_writer.Start(*m_buffer, m_notifyChunk);
    return true;
}

void CDSoundPlayer::FeedThread() {
    QueuedBlock record;
    int status = DropLate(record, ReadBlock(record));
    uint32_t idle = 0;
    while (status != CPacketQueue::kAborted) {
        const bool held = status == CPacketQueue::kRecord;
        if (m_running) {
            if (m_flushRequested.exchange(false)) {
                m_buffer->Fill(0, m_buffer->Size(), Silence());
            }
            if (held) {
                if (idle == 0 && !StartFromSilence()) {
                    platform::NotepadTrace("sound: the buffer did not start\r\n");
                    return;
                }
                idle = m_timing.idleRounds;
            } else {
                if (idle > 0 && --idle == 0) {
                    m_buffer->Stop();
                }
                std::this_thread::sleep_for(m_timing.idlePoll);
                if (idle == 0) {
                    status = DropLate(record, ReadBlock(record));
                    continue;
                }
            }
            if (!Reconfigure(held ? &record : nullptr)) {
                platform::NotepadTrace("sound: the buffer could not follow the block's format\r\n");
                return;
            }
            size_t offset = 0;
            if (held) {
                // Whole chunks, so that every half written is filled from this record.
                const platform::audio::PcmFormat format{record.sampleRate, record.bitsPerSample};
                offset = m_delay.SkipBytes(format, static_cast<uint32_t>(record.samples.size()),
                                           m_chunk);
            }
            bool more = held;
            do {
                const auto event = m_events->WaitAny();
                if (!event || *event == kStopped) {
                    more = false;
                    continue;
                }
                // The notification only wakes the thread; the device's progress picks the half.
                const std::optional<uint32_t> at = m_writer.Next(*m_buffer, Silence());
                if (!at) {
                    continue;
                }
                m_writer.Filled();
                m_delay.Played(platform::audio::LiveDelay::DurationUs(m_format, m_notifyChunk));
                if (!held) {
                    m_buffer->Fill(*at, m_notifyChunk, Silence());
                    continue;
                }
                const size_t remaining = record.samples.size() - offset;
                const size_t piece =
                    offset + m_notifyChunk < record.samples.size() ? m_notifyChunk : remaining;
                if (m_buffer->Write(*at, record.samples.subspan(offset, piece))) {
                    offset += piece;
                    more = offset < record.samples.size();
                }
            } while (m_running && more);
        }
        if (held) {
            ReleaseBlock(record);
        }
        status = DropLate(record, ReadBlock(record));
    }
}

void CDSoundPlayer::Stop() {
    if (m_running.exchange(false)) {
        m_queue->Abort();
        m_events->Interrupt();
        if (!m_thread.Stop(m_timing.stopWait)) {
            platform::NotepadTrace("sound: the feeding thread took longer than the stop wait\r\n");
        }
        std::lock_guard lock(m_queueMutex);
        m_queue.reset();
    }
    if (m_buffer) {
        m_buffer->Stop();
    }
    InitDirectSoundNotify(false);
    m_buffer.reset();
    m_device.reset();
}

}  // namespace control

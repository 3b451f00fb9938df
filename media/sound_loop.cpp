/*
 * Plays PCM through one device buffer of two halves, each m_chunk bytes long. Open sets up device,
 * buffer and three position events; TakeHalf waits for an event and asks m_writer which half to
 * fill, and Play feeds a record through it a chunk at a time. PlayRecord restarts a stopped buffer
 * from silence, rebuilds it through Follow when the record's format or length calls for it, and
 * resets an idle countdown that IdleRound spends filling silence before it stops the buffer.
 */
#include "media/sound_loop.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/trace/notepad_trace.h"

namespace media {
namespace {

// Event indices given to SetNotifications; the EventSet made in the constructor holds exactly
// these three.
constexpr size_t kHalf0Played = 0;
constexpr size_t kHalf1Played = 1;
constexpr size_t kStopped = 2;

// memcpy keeps host byte order and needs no alignment at the target.
void PutU32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

uint32_t GetU32(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// Sample rate at byte 0, bits per sample at 4, sample length at 8; Parse reads them back from the
// same places.
void SoundRecord::PutHead(uint8_t* record, const platform::audio::PcmFormat& format,
                          uint32_t length) {
    PutU32(record, format.sampleRate);
    PutU32(record + 4, format.bitsPerSample);
    PutU32(record + 8, length);
}

std::optional<SoundRecord> SoundRecord::Parse(const uint8_t* data, int len) {
    if (data == nullptr || len < static_cast<int>(kHead)) {
        return std::nullopt;
    }
    const uint32_t length = GetU32(data + 8);
    // len is at least kHead here, so the subtraction cannot wrap; a length longer than the bytes
    // after the head is refused.
    if (length > static_cast<uint32_t>(len) - kHead) {
        return std::nullopt;
    }
    return SoundRecord{{GetU32(data), GetU32(data + 4)}, {data + kHead, length}};
}

SoundLoop::SoundLoop(SoundLoopOptions options)
    : m_options(options), m_events(std::make_shared<platform::audio::EventSet>(3)) {}

SoundLoop::~SoundLoop() {
    Close();
}

const char* SoundLoop::Open(std::unique_ptr<platform::audio::PlaybackDevice> device,
                            const platform::audio::PcmFormat& format, uint32_t chunk) {
    // A reopen drops the previous buffer and device first, and m_idle 0 makes the next PlayRecord
    // start the buffer from silence.
    Close();
    m_idle = 0;
    m_device = std::move(device);
    m_format = format;
    m_chunk = chunk;
    const char* error = nullptr;
    if (m_device == nullptr) {
        error = "No sound output: the sound server cannot be reached";
    } else if (!platform::audio::IsPlayableFormat(m_format) || m_chunk == 0 ||
               !m_device->SetFormat(m_format)) {
        error = "No sound output: the sound server refused the sound format";
    } else if ((m_buffer = m_device->CreateBuffer(m_format, 2 * m_chunk)) == nullptr) {
        error = "No sound output: the sound server gave no playback stream";
    } else if (!MakeBuffer()) {
        error = "No sound output: the playback stream gives no position notices";
    }
    // On any failure nothing is kept half set up; nullptr means success.
    if (error != nullptr) {
        Close();
    }
    return error;
}

void SoundLoop::Close() {
    if (m_buffer) {
        m_buffer->Stop();
    }
    m_buffer.reset();
    m_device.reset();
}

// Notices at the end of each half, and at a stop.
bool SoundLoop::MakeBuffer() {
    using platform::audio::NotifyPosition;
    m_events->ResetAll();
    // Offsets are each half's last byte: with a chunk of 1000 the notices come at 999, 1999 and at
    // a stop.
    return m_buffer->SetNotifications(m_events, {{m_chunk - 1, kHalf0Played},
                                                 {2 * m_chunk - 1, kHalf1Played},
                                                 {NotifyPosition::kOffsetStop, kStopped}});
}

bool SoundLoop::Follow(const platform::audio::PcmFormat& format, uint32_t length) {
    const bool same = format == m_format;
    // A length that is a multiple of the current chunk in the same format keeps the buffer;
    // otherwise the chunk becomes 1000, 1024 or the length itself, e.g. 4000 bytes with chunk 1024
    // give chunk 1000, and the buffer is rebuilt.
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
    m_format = format;
    m_buffer->Stop();
    m_buffer.reset();
    // The device takes the new format before a buffer for it is created.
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

bool SoundLoop::StartFromSilence() {
    // The whole buffer is silenced and stale notices cleared, so nothing from before plays and the
    // first wake comes from this start.
    m_buffer->Fill(0, m_buffer->Size(), Silence());
    m_events->ResetAll();
    if (!m_buffer->Play()) {
        return false;
    }
    m_writer.Start(*m_buffer, m_chunk);
    return true;
}

void SoundLoop::FillSilence() {
    if (m_buffer) {
        m_buffer->Fill(0, m_buffer->Size(), Silence());
    }
}

void SoundLoop::StopBuffer() {
    if (m_buffer) {
        m_buffer->Stop();
    }
}

SoundLoop::Turn SoundLoop::TakeHalf(uint32_t& at, platform::audio::LiveDelay& delay,
                                    const std::function<bool()>& go) {
    const auto event = m_events->WaitAny();
    // Ends on a failed wait, on the stop notice, or when go says no; a null go never ends it.
    if (!event || *event == kStopped || (go && !go())) {
        return Turn::kEnded;
    }
    // The notice only wakes the thread; the device's progress picks the half.
    const std::optional<uint32_t> half = m_writer.Next(*m_buffer, Silence());
    // No half is ready yet; the caller waits for the next notice and tries again.
    if (!half) {
        return Turn::kMissed;
    }
    m_writer.Filled();
    // Each half written credits delay with one chunk's playing time in the current format.
    delay.Played(platform::audio::LiveDelay::DurationUs(m_format, m_chunk));
    at = *half;
    return Turn::kWritten;
}

void SoundLoop::IdleRound(platform::audio::LiveDelay& delay) {
    // With idleRounds 2, the first idle round fills one half with silence and the second stops the
    // buffer and returns after its sleep.
    if (m_idle > 0 && --m_idle == 0) {
        StopBuffer();
    }
    // A zero idlePoll skips the sleep.
    if (m_options.idlePoll.count() > 0) {
        std::this_thread::sleep_for(m_options.idlePoll);
    }
    if (m_idle == 0) {
        return;
    }
    uint32_t at = 0;
    if (TakeHalf(at, delay, nullptr) == Turn::kWritten) {
        m_buffer->Fill(at, m_chunk, Silence());
    }
}

bool SoundLoop::Play(std::span<const uint8_t> samples, size_t offset,
                     platform::audio::LiveDelay& delay, const std::function<bool()>& go) {
    while (offset < samples.size()) {
        uint32_t at = 0;
        const Turn turn = TakeHalf(at, delay, go);
        if (turn == Turn::kEnded) {
            return false;
        }
        // The last piece may be shorter than a chunk; offset advances only when the write
        // succeeds, so a missed turn or failed write retries the same piece.
        const size_t piece = std::min<size_t>(m_chunk, samples.size() - offset);
        if (turn == Turn::kWritten && m_buffer->Write(at, samples.subspan(offset, piece))) {
            offset += piece;
        }
    }
    return true;
}

bool SoundLoop::PlayRecord(const SoundRecord& record, platform::audio::LiveDelay& delay,
                           const std::function<bool()>& go) {
    // Only a buffer whose idle countdown ran out, stopped or never started, is restarted from
    // silence.
    if (m_idle == 0 && !StartFromSilence()) {
        platform::NotepadTrace("sound: the buffer did not start\r\n");
        return false;
    }
    const auto length = static_cast<uint32_t>(record.samples.size());
    if (!Follow(record.format, length)) {
        platform::NotepadTrace("sound: the buffer could not follow the block's format\r\n");
        return false;
    }
    // Each record refills the countdown, so idle rounds keep the buffer playing silence until
    // idleRounds pass with no record.
    m_idle = m_options.idleRounds;
    // Whole chunks, so that every half written is filled from this record.
    Play(record.samples, delay.SkipBytes(record.format, length, m_chunk), delay, go);
    return true;
}

}  // namespace media

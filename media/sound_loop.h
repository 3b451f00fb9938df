#pragma once
// The looping playback buffer of two halves that both products' sound players feed: its device,
// its position notices, its following of each block's rate, sample size and length, and the
// half-by-half writing that refills whichever half the device has played. The queue in front of
// it and its flush stay with each player, as the two products hand blocks over differently.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/audio/event_set.h"
#include "platform/audio/half_writer.h"
#include "platform/audio/live_delay.h"
#include "platform/audio/playback.h"

namespace media {

// A queued block's record: u32 rate, u32 bits, u32 length, then the samples.
struct SoundRecord {
    static constexpr uint32_t kHead = 12;
    platform::audio::PcmFormat format;
    std::span<const uint8_t> samples;

    uint64_t DurationUs() const {
        return platform::audio::LiveDelay::DurationUs(format, samples.size());
    }
    // Writes the head in front of length sample bytes at record.
    static void PutHead(uint8_t* record, const platform::audio::PcmFormat& format, uint32_t length);
    // nullopt when the head does not fit the record's length.
    static std::optional<SoundRecord> Parse(const uint8_t* data, int len);
};

// How the loop idles once blocks cease.
struct SoundLoopOptions {
    // Halves of silence after the last block, then the buffer stops.
    uint32_t idleRounds = 200;
    // A pause before each idle round, for a player that polls its queue; none for one that
    // waits on it.
    std::chrono::milliseconds idlePoll{0};
};

class SoundLoop {
public:
    explicit SoundLoop(SoundLoopOptions options = {});
    ~SoundLoop();
    SoundLoop(const SoundLoop&) = delete;
    SoundLoop& operator=(const SoundLoop&) = delete;

    // nullptr with the buffer made (not playing), else the failing step's text.
    const char* Open(std::unique_ptr<platform::audio::PlaybackDevice> device,
                     const platform::audio::PcmFormat& format, uint32_t chunk);
    // Stops the buffer and releases it and the device.
    void Close();

    void FillSilence();
    void StopBuffer();

    // Plays a held record: from silence when the buffer had stopped, in the record's format and
    // length, its late head skipped in whole halves, while go() holds; false (traced) when the
    // buffer fails.
    bool PlayRecord(const SoundRecord& record, platform::audio::LiveDelay& delay,
                    const std::function<bool()>& go);
    // A round without a block: after the idle poll, one half of silence on the next notice
    // (delay counts it played), until the rounds run out and the buffer stops.
    void IdleRound(platform::audio::LiveDelay& delay);
    // No block since the rounds ran out (or since Open): the buffer is stopped.
    bool Stopped() const { return m_idle == 0; }

    // Waiters on the notices are woken and kept from blocking until ClearInterrupt.
    void Interrupt() { m_events->Interrupt(); }
    void ClearInterrupt() { m_events->ClearInterrupt(); }

private:
    uint8_t Silence() const { return m_format.bitsPerSample == 8 ? 128 : 0; }
    bool MakeBuffer();
    // Remakes the buffer for a block's format and length when either needs it, then restarts it
    // from silence; false when the device refuses.
    bool Follow(const platform::audio::PcmFormat& format, uint32_t length);
    bool StartFromSilence();
    // Writes samples from offset on, a half per notice, while go() holds after each wait; false
    // when cut short.
    bool Play(std::span<const uint8_t> samples, size_t offset, platform::audio::LiveDelay& delay,
              const std::function<bool()>& go);

    // After the next notice, the half the device has played (kWritten, at set), none free
    // (kMissed), or the wait cut short (kEnded).
    enum class Turn { kWritten, kMissed, kEnded };
    Turn TakeHalf(uint32_t& at, platform::audio::LiveDelay& delay, const std::function<bool()>& go);

    SoundLoopOptions m_options;
    uint32_t m_idle = 0;
    std::unique_ptr<platform::audio::PlaybackDevice> m_device;
    std::unique_ptr<platform::audio::PlaybackBuffer> m_buffer;
    std::shared_ptr<platform::audio::EventSet> m_events;
    platform::audio::HalfWriter m_writer;
    platform::audio::PcmFormat m_format;
    uint32_t m_chunk = 1000;
};

}  // namespace media

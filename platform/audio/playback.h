#pragma once
// The looping sound buffer with position notifications that the players write into, and the
// device that makes such buffers. The buffer's cursor is where the device takes the next bytes
// from: when it passes a notification position the position's event is signalled, so the bytes
// behind the cursor may be overwritten. A real backend plays over PulseAudio; a fake one moves
// its cursor only when a test says so.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio/event_set.h"

namespace platform::audio {

// Mono PCM: 8-bit unsigned or 16-bit signed little-endian samples.
struct PcmFormat {
    uint32_t sampleRate = 8000;
    uint32_t bitsPerSample = 16;

    uint32_t BlockAlign() const { return bitsPerSample / 8; }
    bool operator==(const PcmFormat&) const = default;
};

// Rates a buffer accepts: what the sound server resamples from.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 192000;
bool IsPlayableFormat(const PcmFormat& format);

// A notification: when the cursor passes offset (the byte there has been taken), events.Set(event).
// kOffsetStop: signalled when the buffer stops.
struct NotifyPosition {
    static constexpr uint32_t kOffsetStop = 0xFFFFFFFF;
    uint32_t offset = 0;
    size_t event = 0;
};

class PlaybackBuffer {
public:
    virtual ~PlaybackBuffer() = default;
    virtual const PcmFormat& Format() const = 0;
    virtual uint32_t Size() const = 0;
    // Only while stopped; false for an offset outside the buffer.
    virtual bool SetNotifications(std::shared_ptr<EventSet> events,
                                  std::vector<NotifyPosition> positions) = 0;
    // Copies bytes in at offset, wrapping at the end; false when they do not fit the buffer.
    virtual bool Write(uint32_t offset, std::span<const uint8_t> bytes) = 0;
    virtual bool Fill(uint32_t offset, uint32_t length, uint8_t value) = 0;
    // Starts playing in a loop from the cursor.
    virtual bool Play() = 0;
    // Stops where the cursor is and signals the stop notification.
    virtual void Stop() = 0;
    virtual bool Playing() const = 0;
    // Bytes the device has taken since the buffer was made: the cursor is this modulo Size().
    // Notifications only say that a position was passed; this says how far the device is.
    virtual uint64_t PlayedBytes() const = 0;
};

class PlaybackDevice {
public:
    virtual ~PlaybackDevice() = default;
    // The mixing format the device is asked for; false when it cannot take it.
    virtual bool SetFormat(const PcmFormat& format) = 0;
    // nullptr when the device refuses the format or the size.
    virtual std::unique_ptr<PlaybackBuffer> CreateBuffer(const PcmFormat& format,
                                                         uint32_t bytes) = 0;
};

// The memory, cursor and notifications both backends share; each takes bytes out with Take().
class LoopMemory {
public:
    LoopMemory(const PcmFormat& format, uint32_t bytes) : m_format(format), m_data(bytes) {}

    const PcmFormat& Format() const { return m_format; }
    uint32_t Size() const { return static_cast<uint32_t>(m_data.size()); }
    bool SetNotifications(std::shared_ptr<EventSet> events, std::vector<NotifyPosition> positions);
    bool Write(uint32_t offset, std::span<const uint8_t> bytes);
    bool Fill(uint32_t offset, uint32_t length, uint8_t value);
    void SetPlaying(bool playing);
    bool Playing() const;
    uint32_t Cursor() const;
    uint64_t PlayedBytes() const;
    // Copies out.size() bytes from the cursor (looping) and moves the cursor past them,
    // signalling the positions it passed; nothing when stopped. Returns the bytes taken.
    size_t Take(std::span<uint8_t> out);

private:
    mutable std::mutex m_mutex;
    PcmFormat m_format;
    std::vector<uint8_t> m_data;
    size_t m_cursor = 0;
    uint64_t m_taken = 0;
    bool m_playing = false;
    std::shared_ptr<EventSet> m_events;
    std::vector<NotifyPosition> m_positions;
};

}  // namespace platform::audio

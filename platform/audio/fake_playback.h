#pragma once
// A sound card for unit tests: its buffers play only when the test advances them, and every byte
// they give up is kept, so a test sees exactly what would have been heard. Opening, setting the
// format, creating a buffer, starting one and writing into one can each be made to fail.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/playback.h"

namespace platform::audio {

class FakeSoundCard : public std::enable_shared_from_this<FakeSoundCard> {
public:
    struct Failures {
        bool open = false;
        bool setFormat = false;
        bool createBuffer = false;
        bool play = false;
        bool write = false;
    };

    struct Created {
        PcmFormat format;
        uint32_t bytes = 0;
    };

    static std::shared_ptr<FakeSoundCard> Make() {
        return std::shared_ptr<FakeSoundCard>(new FakeSoundCard);
    }

    // What a player's device factory calls; nullptr when opening is set to fail.
    std::unique_ptr<PlaybackDevice> Open();

    void SetFailures(const Failures& failures);
    // Takes bytes from the newest live buffer as a playing device would; returns what it took
    // (0 while that buffer is stopped).
    size_t Advance(size_t bytes);
    std::vector<uint8_t> Played() const;
    // What was played from byte from on, and how much in all: long runs read only what is new.
    std::vector<uint8_t> PlayedFrom(size_t from) const;
    size_t PlayedBytes() const;
    // Part writes (Write, or a Fill of less than the whole buffer) into any buffer so far.
    size_t PartWrites() const;
    std::vector<Created> CreatedBuffers() const;
    size_t LiveBuffers() const;
    size_t OpenDevices() const;
    bool Playing() const;
    uint32_t Cursor() const;
    // Waits until more than writes part writes were made or the newest buffer does not play;
    // false when neither happened within limit. Lets a test step time without polling.
    bool WaitPartWritesAbove(size_t writes, std::chrono::milliseconds limit) const;

private:
    class Device;
    class Buffer;
    FakeSoundCard() = default;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Failures m_failures;
    std::vector<Buffer*> m_live;
    std::vector<Created> m_created;
    std::vector<uint8_t> m_played;
    size_t m_partWrites = 0;
    size_t m_openDevices = 0;
};

}  // namespace platform::audio

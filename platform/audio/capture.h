#pragma once
// Microphone capture: a record stream of mono PCM handed out in fixed-size chunks, in order, on
// the stream's one reader thread. Stopping joins that thread, so no chunk arrives after Stop (or
// the destructor) has returned. A real backend records from the sound server's default source;
// a fake one makes a counter or a sine and delivers when told to.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace platform::audio {

struct CaptureFormat {
    uint32_t sampleRate = 8000;
    uint32_t bitsPerSample = 16;  // 8 (unsigned) or 16 (signed little-endian)
    uint32_t chunkBytes = 2000;

    // The chunk holding 1/8 s, whatever the rate and sample size.
    static uint32_t EighthSecondBytes(uint32_t sampleRate, uint32_t bitsPerSample) {
        return sampleRate / 8 * (bitsPerSample / 8);
    }
};
bool IsCaptureFormat(const CaptureFormat& format);

// Called on the reader thread with exactly chunkBytes bytes, valid during the call only.
using ChunkSink = std::function<void(std::span<const uint8_t> chunk)>;

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Idempotent; returns once the reader thread has ended.
    virtual void Stop() = 0;
};

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    // nullptr when the device refuses the format or cannot record now.
    virtual std::unique_ptr<CaptureStream> Start(const CaptureFormat& format, ChunkSink sink) = 0;
};

// The sound server's default source; nullptr when the server cannot be reached.
std::unique_ptr<CaptureDevice> OpenPulseCapture(const char* clientName);

}  // namespace platform::audio

#pragma once
// Microphone capture for talk-back, under both products' capture classes: opens a capture
// device, records PCM in chunks of the asked size and hands each non-empty chunk, in order, to
// its sink on the capture thread. Stop returns once that thread has ended, so no chunk arrives
// afterwards; the device is opened at each start and closed at each stop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/audio/capture.h"

namespace media {

using CaptureOpener = std::function<std::shared_ptr<platform::audio::CaptureDevice>()>;

struct MicCaptureOptions {
    // The control starts capture on its GUI thread, so its retries stay few and short; Halvorin
    // tries once.
    int openAttempts = 1;
    std::chrono::milliseconds retryPause{0};
};

enum class MicStart { kStarted, kNoDevice, kRefused };

class MicCapture {
public:
    using ChunkSink = std::function<void(std::span<const uint8_t> chunk)>;

    MicCapture(CaptureOpener openDevice, ChunkSink sink, MicCaptureOptions options = {});
    ~MicCapture();
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // kRefused while capturing; otherwise tries the attempts the options allow, each with a
    // freshly opened device. A failed start leaves nothing open.
    MicStart Start(const platform::audio::CaptureFormat& format);
    // false when not capturing; joins the capture thread and closes the device.
    bool Stop();
    bool Capturing() const { return m_capturing.load(); }

private:
    void OnChunk(std::span<const uint8_t> chunk);

    CaptureOpener m_openDevice;
    ChunkSink m_sink;
    MicCaptureOptions m_options;
    std::shared_ptr<platform::audio::CaptureDevice> m_device;
    std::unique_ptr<platform::audio::CaptureStream> m_stream;
    std::atomic<bool> m_capturing{false};
};

}  // namespace media

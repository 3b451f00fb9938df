#pragma once
// `AinputControl`: microphone capture for talk-back. Start records mono PCM at the back channel's
// rate and sample size and hands every 2,000-byte buffer, in order on the capture thread, to each
// subscriber as a PcmBlock (valid during the call only).
// Stop returns once the capture thread has ended, so no notice arrives after it; subscribers are
// kept across Start and dropped by Stop. Errors go to the trace, never to a message box: the
// capture thread is not the GUI thread.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "control/core/camera_settings.h"
#include "media/mic_capture.h"

namespace media {
struct PcmBlock;
}  // namespace media

namespace control {

using media::CaptureOpener;

class CaptureSubscriber {
public:
    virtual ~CaptureSubscriber() = default;
    // One captured buffer, on the capture thread.
    virtual void OnMicBuffer(const media::PcmBlock& block) = 0;
};

// Start runs on the GUI thread: its retries stay few and short.
struct CaptureTiming : media::MicCaptureOptions {
    CaptureTiming(int attempts = 3, std::chrono::milliseconds pause = std::chrono::milliseconds(10))
        : media::MicCaptureOptions{attempts, pause} {}
};

class AinputControl {
public:
    static constexpr uint32_t kBufferBytes = 2000;

    // The sound server's default source.
    static CaptureOpener DefaultDevice();

    explicit AinputControl(CaptureOpener openDevice = DefaultDevice(), CaptureTiming timing = {});
    ~AinputControl();
    AinputControl(const AinputControl&) = delete;
    AinputControl& operator=(const AinputControl&) = delete;

    // With a subscriber: adds it unless one of that settings name exists. Without: drops the
    // subscriber of that name. A subscriber outlives its subscription.
    void Subscribe(const CAMERA_SETTINGS& settings, CaptureSubscriber* subscriber);
    // 1 when capture runs, 0 when no device took the format within the attempts.
    int Start(uint32_t sampleRate, uint32_t bitsPerSample);
    void Stop();

    bool Capturing() const;
    size_t SubscriberCount() const;

private:
    struct Subscriber {
        std::string name;
        CaptureSubscriber* sink;
    };

    void Deliver(std::span<const uint8_t> buffer);

    int m_openAttempts;
    uint32_t m_sampleRate = 0;
    uint32_t m_bitsPerSample = 0;

    // Held across every delivery, so a subscriber dropped here is never called afterwards.
    mutable std::mutex m_subscribersLock;
    std::vector<Subscriber> m_subscribers;
    // Last: its capture thread ends before anything it delivers to goes.
    media::MicCapture m_capture;
};

}  // namespace control

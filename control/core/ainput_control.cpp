/*
 * Opens a capture device through a stored opener, checks the format first, and starts it. Each
 * delivered buffer is wrapped as a mono PcmBlock and passed to the subscribers under the same lock
 * that Subscribe and Stop take.
 */
#include "control/core/ainput_control.h"

#include <algorithm>

#include "media/pcm_block.h"
#include "platform/trace/notepad_trace.h"

namespace control {

// The lambda opens the source only when the capture calls it, so building an AinputControl opens
// nothing.
CaptureOpener AinputControl::DefaultDevice() {
    return []() -> std::shared_ptr<platform::audio::CaptureDevice> {
        return platform::audio::OpenPulseCapture("camsuite microphone");
    };
}

// The delivery callback captures this, and the capture calls Deliver on its own thread. The
// attempt count is kept only for the failure trace.
AinputControl::AinputControl(CaptureOpener openDevice, CaptureTiming timing)
    : m_openAttempts(timing.openAttempts),
      m_capture(
          std::move(openDevice), [this](std::span<const uint8_t> buffer) { Deliver(buffer); },
          timing) {}

// Stopping here ends the capture thread before the subscriber list and its mutex are destroyed.
AinputControl::~AinputControl() {
    Stop();
}

void AinputControl::Subscribe(const CAMERA_SETTINGS& settings, CaptureSubscriber* subscriber) {
    std::lock_guard lock(m_subscribersLock);
    const auto named = std::find_if(m_subscribers.begin(), m_subscribers.end(),
                                    [&](const Subscriber& s) { return s.name == settings.name; });
    if (subscriber != nullptr) {
        // A second subscriber under a name already present is ignored, and the first one stays.
        if (named == m_subscribers.end()) {
            m_subscribers.push_back({settings.name, subscriber});
        }
    } else if (named != m_subscribers.end()) {
        m_subscribers.erase(named);
    }
}

int AinputControl::Start(uint32_t sampleRate, uint32_t bitsPerSample) {
    // Stopping first means Deliver, which reads rate and bits without the lock, never runs while
    // they change. A refused format or a failed start leaves capture stopped.
    m_capture.Stop();
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    const platform::audio::CaptureFormat format{sampleRate, bitsPerSample, kBufferBytes};
    if (!platform::audio::IsCaptureFormat(format)) {
        platform::NotepadTrace("capture: format %u Hz %u bits refused", sampleRate, bitsPerSample);
        return 0;
    }
    if (m_capture.Start(format) == media::MicStart::kStarted) {
        return 1;
    }
    platform::NotepadTrace("capture: no device took %u Hz %u bits in %d attempts", sampleRate,
                           bitsPerSample, m_openAttempts);
    return 0;
}

void AinputControl::Stop() {
    // Capture stops before the list is cleared, so no delivery reaches a dropped subscriber.
    m_capture.Stop();
    std::lock_guard lock(m_subscribersLock);
    m_subscribers.clear();
}

bool AinputControl::Capturing() const {
    return m_capture.Capturing();
}

size_t AinputControl::SubscriberCount() const {
    std::lock_guard lock(m_subscribersLock);
    return m_subscribers.size();
}

// Capture thread.
void AinputControl::Deliver(std::span<const uint8_t> buffer) {
    // samples points into the capture buffer and is valid only during this call.
    media::PcmBlock block;
    block.channels = 1;
    block.sampleRate = m_sampleRate;
    block.bitsPerSample = m_bitsPerSample;
    block.samples = buffer.data();
    block.byteCount = static_cast<uint32_t>(buffer.size());
    // The lock is held through every callback. A subscriber that calls Subscribe or
    // SubscriberCount from OnMicBuffer would therefore block on this non-recursive mutex.
    std::lock_guard lock(m_subscribersLock);
    for (const Subscriber& subscriber : m_subscribers) {
        subscriber.sink->OnMicBuffer(block);
    }
}

}  // namespace control

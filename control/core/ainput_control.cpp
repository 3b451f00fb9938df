#include "control/core/ainput_control.h"

#include <algorithm>
#include <thread>

#include "media/pcm_block.h"
#include "platform/trace/notepad_trace.h"

namespace control {

CaptureOpener AinputControl::DefaultDevice() {
    return []() -> std::shared_ptr<platform::audio::CaptureDevice> {
        return platform::audio::OpenPulseCapture("camsuite microphone");
    };
}

AinputControl::AinputControl(CaptureOpener openDevice, CaptureTiming timing)
    : m_openDevice(std::move(openDevice)), m_timing(timing) {}

AinputControl::~AinputControl() {
    Stop();
}

void AinputControl::Subscribe(const CAMERA_SETTINGS& settings, const cb_struct* owner) {
    std::lock_guard lock(m_subscribersLock);
    const auto named = std::find_if(m_subscribers.begin(), m_subscribers.end(),
                                    [&](const Subscriber& s) { return s.name == settings.name; });
    if (owner != nullptr) {
        if (named == m_subscribers.end()) {
            m_subscribers.push_back({settings.name, *owner});
        }
    } else if (named != m_subscribers.end()) {
        m_subscribers.erase(named);
    }
}

int AinputControl::Start(uint32_t sampleRate, uint32_t bitsPerSample) {
    StopCapture();
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    const platform::audio::CaptureFormat format{sampleRate, bitsPerSample, kBufferBytes};
    if (!platform::audio::IsCaptureFormat(format)) {
        platform::NotepadTrace("capture: format %u Hz %u bits refused", sampleRate, bitsPerSample);
        return 0;
    }
    for (int attempt = 0; attempt < m_timing.openAttempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(m_timing.retryPause);
        }
        if (!m_device && m_openDevice) {
            m_device = m_openDevice();
        }
        if (!m_device) {
            continue;
        }
        m_stream =
            m_device->Start(format, [this](std::span<const uint8_t> buffer) { Deliver(buffer); });
        if (m_stream) {
            return 1;
        }
        // A device that failed once may have lost its server: the next attempt opens afresh.
        m_device.reset();
    }
    platform::NotepadTrace("capture: no device took %u Hz %u bits in %d attempts", sampleRate,
                           bitsPerSample, m_timing.openAttempts);
    m_device.reset();
    return 0;
}

void AinputControl::StopCapture() {
    if (m_stream) {
        m_stream->Stop();
        m_stream.reset();
    }
}

void AinputControl::Stop() {
    StopCapture();
    m_device.reset();
    std::lock_guard lock(m_subscribersLock);
    m_subscribers.clear();
}

bool AinputControl::Capturing() const {
    return m_stream != nullptr;
}

size_t AinputControl::SubscriberCount() const {
    std::lock_guard lock(m_subscribersLock);
    return m_subscribers.size();
}

// Capture thread.
void AinputControl::Deliver(std::span<const uint8_t> buffer) {
    PcmBlock block;
    block.channels = 1;
    block.sampleRate = m_sampleRate;
    block.bitsPerSample = m_bitsPerSample;
    block.samples = buffer.data();
    block.byteCount = static_cast<uint32_t>(buffer.size());
    StreamFrameInfo info{{kNoticeBuffer, 0, 0, 0}};
    StreamFrameArgs args{{reinterpret_cast<uintptr_t>(&block), 0, 0, 0}};
    std::lock_guard lock(m_subscribersLock);
    for (const Subscriber& subscriber : m_subscribers) {
        const cb_struct& owner = subscriber.owner;
        if (owner.fn1 != nullptr) {
            owner.fn1(owner.user, &info, &args);
        } else if (owner.fn2 != nullptr && (owner.a != 0 || owner.b != 0)) {
            owner.fn2(owner.user, owner.a, owner.b, &info, &args);
        }
    }
}

}  // namespace control

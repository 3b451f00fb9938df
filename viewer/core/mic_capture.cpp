/*
 * Wraps a CWaveIn that is given the device opener and a lambda passing each captured buffer to
 * Deliver. Deliver calls the registered function under m_callbackMutex. SetCallback takes the same
 * mutex, so replacing the callback waits for any delivery in progress.
 */
#include "viewer/core/mic_capture.h"

namespace viewer {

CaptureOpener CMicCapture::DefaultDevice() {
    return []() -> std::shared_ptr<platform::audio::CaptureDevice> {
        return platform::audio::OpenPulseCapture("Halvorin");
    };
}

CMicCapture::CMicCapture(CaptureOpener openDevice)
    : m_waveIn(std::make_unique<CWaveIn>(
          std::move(openDevice), [this](std::span<const uint8_t> data) { Deliver(data); })) {}

CMicCapture::~CMicCapture() {
    // Capture is stopped before the CWaveIn is freed, so no delivery is running while it is
    // destroyed.
    m_waveIn->Stop();
    m_waveIn.reset();
}

void CMicCapture::SetCallback(void* user, DataFunction function) {
    std::lock_guard lock(m_callbackMutex);
    m_user = user;
    m_function = function;
}

void CMicCapture::SetFormat(int channels, int rate, int bits) {
    WaveFormat& f = m_waveIn->Format();
    f.formatTag = 1;
    // Values out of range become 0 rather than being truncated.
    f.channels = static_cast<uint16_t>(channels > 0 && channels <= 0xFFFF ? channels : 0);
    f.samplesPerSec = static_cast<uint32_t>(rate > 0 ? rate : 0);
    f.bitsPerSample = static_cast<uint16_t>(bits > 0 && bits <= 0xFFFF ? bits : 0);
    // For example, 1 channel at 16 bits and 8000 Hz gives a block align of 2 and 16000 bytes per
    // second.
    f.blockAlign = static_cast<uint16_t>(f.channels * f.bitsPerSample / 8);
    f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
    f.extraBytes = 0;
}

int CMicCapture::Start(bool on) {
    // Returns 1 when the CWaveIn's start or stop succeeded, else 0.
    return (on ? m_waveIn->Start() : m_waveIn->Stop()) ? 1 : 0;
}

bool CMicCapture::Capturing() const {
    return m_waveIn->Capturing();
}

void CMicCapture::Deliver(std::span<const uint8_t> data) {
    std::lock_guard lock(m_callbackMutex);
    if (m_function != nullptr) {
        m_function(m_user, data.data(), static_cast<uint32_t>(data.size()));
    }
}

}  // namespace viewer

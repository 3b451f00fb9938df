#include "media/mic_capture.h"

#include <thread>

namespace media {

MicCapture::MicCapture(CaptureOpener openDevice, ChunkSink sink, MicCaptureOptions options)
    : m_openDevice(std::move(openDevice)), m_sink(std::move(sink)), m_options(options) {}

MicCapture::~MicCapture() {
    Stop();
}

MicStart MicCapture::Start(const platform::audio::CaptureFormat& format) {
    if (m_capturing.load()) {
        return MicStart::kRefused;
    }
    MicStart result = MicStart::kNoDevice;
    for (int attempt = 0; attempt < m_options.openAttempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(m_options.retryPause);
        }
        m_device = m_openDevice ? m_openDevice() : nullptr;
        if (m_device == nullptr) {
            continue;
        }
        // Set before the stream starts: its first chunk may come before Start returns.
        m_capturing = true;
        m_stream =
            m_device->Start(format, [this](std::span<const uint8_t> chunk) { OnChunk(chunk); });
        if (m_stream != nullptr) {
            return MicStart::kStarted;
        }
        // A device that failed once may have lost its server: the next attempt opens afresh.
        m_capturing = false;
        m_device.reset();
        result = MicStart::kRefused;
    }
    return result;
}

bool MicCapture::Stop() {
    if (!m_capturing.exchange(false)) {
        return false;
    }
    if (m_stream) {
        m_stream->Stop();
        m_stream.reset();
    }
    m_device.reset();
    return true;
}

void MicCapture::OnChunk(std::span<const uint8_t> chunk) {
    if (!chunk.empty() && m_capturing.load() && m_sink) {
        m_sink(chunk);
    }
}

}  // namespace media

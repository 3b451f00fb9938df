#pragma once
// `CMicCapture`: the microphone facade the channel drives for talk-back. The channel sets the
// format and one callback, switches capture on and off, and gets every filled eighth-of-a-second
// buffer on the capture thread. The callback is never called once SetCallback has replaced it
// or the facade is gone: a delivery in progress is waited for.
#include <cstdint>
#include <memory>
#include <mutex>

#include "viewer/core/wave_in.h"

namespace viewer {

class CMicCapture {
public:
    using DataFunction = void (*)(void* user, const uint8_t* data, uint32_t bytes);

    // The sound server's default source.
    static CaptureOpener DefaultDevice();

    explicit CMicCapture(CaptureOpener openDevice = DefaultDevice());
    // Stops the capture and joins its thread before anything is freed.
    ~CMicCapture();
    CMicCapture(const CMicCapture&) = delete;
    CMicCapture& operator=(const CMicCapture&) = delete;

    void SetCallback(void* user, DataFunction function);
    // PCM; block align = channels × bits / 8; average bytes per second = rate × block align.
    void SetFormat(int channels, int rate, int bits);
    // on: starts the capture; off: stops it. 1 when that succeeded, else 0.
    int Start(bool on);
    bool Capturing() const;

private:
    void Deliver(std::span<const uint8_t> data);

    // Held across each delivery, so a replaced callback is never called afterwards.
    std::mutex m_callbackMutex;
    void* m_user = nullptr;
    DataFunction m_function = nullptr;
    std::unique_ptr<CWaveIn> m_waveIn;
};

}  // namespace viewer

#pragma once
// The video window's microphone switch: capture at the back channel's format, each captured
// buffer encoded and sent to the camera on the capture thread, and the microphone mute. Switching
// off (and a live view's end, whatever the connection's state) stops capture first, joining its
// thread, so no buffer is encoded into a closed encoder or sent to a closed connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "control/core/ainput_control.h"
#include "control/core/audio_codec_slot.h"
#include "control/core/cnet_camera.h"

namespace control {

// The page's error event: device 2 is the microphone.
using SwitchErrorSink = std::function<void(int device, uint32_t code, const std::string& text)>;

class TalkBackSwitch : private CaptureSubscriber {
public:
    static constexpr int kDevice = 2;
    enum Result : int {
        kDone = 0,
        kNotConnected = 1,
        kNoFormat = 2,
        kRefused = 3,
        kDeviceError = 4
    };

    explicit TalkBackSwitch(CaptureOpener openCapture = AinputControl::DefaultDevice(),
                            CaptureTiming timing = {});
    ~TalkBackSwitch();
    TalkBackSwitch(const TalkBackSwitch&) = delete;
    TalkBackSwitch& operator=(const TalkBackSwitch&) = delete;

    // GUI thread. connection is null unless a connection exists and is active; the error event
    // is fired only when switching on.
    int SetUseMic(int on, Cnet_camera* connection, const CAMERA_SETTINGS& settings,
                  const SwitchErrorSink& onError);
    // The live view ends: capture stops, talk-back is switched off on a connection that still
    // exists (active or not), then the encoder closes.
    void End(Cnet_camera* connection);

    void SetMute(bool mute) { m_mute = mute; }
    bool Muted() const { return m_mute.load(); }
    bool MicOn() const { return m_micOn.load(); }
    bool Capturing() const { return m_capture && m_capture->Capturing(); }
    bool EncoderOpen() const;

private:
    // Encodes and sends each captured buffer, on the capture thread.
    void OnMicBuffer(const media::PcmBlock& block) override;
    void SwitchOff(Cnet_camera* connection);

    CaptureOpener m_openCapture;
    CaptureTiming m_timing;
    std::unique_ptr<AinputControl> m_capture;
    std::atomic<bool> m_micOn{false};
    std::atomic<bool> m_mute{false};

    // Guards the encoder and the connection the capture thread sends on.
    mutable std::mutex m_sendLock;
    TwoWayEncoder m_encoder{true};
    bool m_encoderOpen = false;
    Cnet_camera* m_connection = nullptr;
};

}  // namespace control

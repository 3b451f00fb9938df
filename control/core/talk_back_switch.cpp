/*
 * Turns the microphone back channel on and off for a camera connection and, while it is on,
 * encodes and sends each captured buffer. Switching on checks the connection and its format,
 * starts capture and turns two-way on. It then writes the frame header and records the connection
 * under m_sendLock before subscribing. Switching off undoes these steps in reverse, and
 * OnMicBuffer takes the same lock, so the encoder and connection never change under a send.
 */
#include "control/core/talk_back_switch.h"

#include "control/core/media_frame.h"
#include "media/pcm_block.h"

namespace control {
TalkBackSwitch::TalkBackSwitch(CaptureOpener openCapture, CaptureTiming timing)
    : m_openCapture(std::move(openCapture)), m_timing(timing) {}

TalkBackSwitch::~TalkBackSwitch() {
    End(nullptr);
}

bool TalkBackSwitch::EncoderOpen() const {
    std::lock_guard lock(m_sendLock);
    return m_encoderOpen;
}

// Without a connection the call fails whatever on is, and asking for the current state does
// nothing; the error event fires only on the way on.
int TalkBackSwitch::SetUseMic(int on, Cnet_camera* connection, const CAMERA_SETTINGS& settings,
                              const SwitchErrorSink& onError) {
    const bool wanted = on != 0;
    auto fail = [&](Result code, const char* text) {
        if (wanted && onError) {
            onError(kDevice, code, text);
        }
        return code;
    };
    if (connection == nullptr) {
        return fail(kNotConnected, "Not connected");
    }
    if (m_micOn.load() == wanted) {
        return kDone;
    }
    if (!wanted) {
        SwitchOff(connection);
        return kDone;
    }
    if (connection->GetTwoWayState() != 0) {
        return fail(kRefused, "Active / Authority error");
    }
    const TwoWayFormat* format = connection->GetTwoWayFormat();
    if (format == nullptr) {
        return fail(kNoFormat, "Get format error");
    }
    auto capture = std::make_unique<AinputControl>(m_openCapture, m_timing);
    // Capture starts before two-way is turned on, so a device failure leaves the connection
    // untouched.
    if (capture->Start(format->clockRate, format->bitsPerSample) == 0) {
        capture->Stop();
        return fail(kDeviceError, "Device error");
    }
    connection->SetTwoWay(1);
    {
        std::lock_guard lock(m_sendLock);
        // The header the encoder completes with each buffer's length.
        MediaFrame frame;
        frame.medium = Medium::kAudio;
        frame.kind = static_cast<uint16_t>(format->parameter);
        frame.fourcc = format->fourcc;
        frame.audio.format = static_cast<uint16_t>(format->bitsPerSample);
        frame.audio.rate = static_cast<uint16_t>(format->clockRate);
        WriteFrameHeader(frame, m_encoder.Frame().first<kMediaHeaderBytes>());
        m_encoderOpen = true;
        m_connection = connection;
    }
    // The encoder and connection are ready before m_micOn is set and capture delivers, so the
    // first buffer can be sent.
    m_micOn = true;
    m_capture = std::move(capture);
    m_capture->Subscribe(settings, this);
    return kDone;
}

void TalkBackSwitch::SwitchOff(Cnet_camera* connection) {
    // Cleared first, so a buffer already inside OnMicBuffer returns early.
    m_micOn = false;
    // Joins the capture thread: nothing is encoded or sent after this.
    if (m_capture) {
        m_capture->Stop();
        m_capture.reset();
    }
    if (connection != nullptr) {
        connection->SetTwoWay(0);
    }
    std::lock_guard lock(m_sendLock);
    m_connection = nullptr;
    if (m_encoderOpen) {
        m_encoder.Encode(nullptr);
        m_encoderOpen = false;
    }
}

void TalkBackSwitch::End(Cnet_camera* connection) {
    // SetTwoWay(0) is sent only when talk-back was on, but the encoder is closed in every case.
    const bool talking = m_micOn.load() || m_capture != nullptr;
    SwitchOff(talking ? connection : nullptr);
}

void TalkBackSwitch::OnMicBuffer(const media::PcmBlock& captured) {
    if (!m_micOn.load() || m_mute.load()) {
        return;
    }
    // Copied because Encode takes a block it may change, and the captured one is const.
    media::PcmBlock block = captured;
    std::lock_guard lock(m_sendLock);
    if (!m_encoderOpen) {
        return;
    }
    if (m_encoder.Encode(&block) == 0 || m_connection == nullptr) {
        return;
    }
    if (const std::optional<MediaFrame> frame = ReadFrame(m_encoder.Frame())) {
        m_connection->SendTwoWayAudio(*frame);
    }
}

}  // namespace control

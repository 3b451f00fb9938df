#include "control/core/talk_back_switch.h"

#include <cstring>

#include "media/pcm_block.h"

namespace control {
namespace {

constexpr uint16_t kMediumAudio = 1;

}  // namespace

TalkBackSwitch::TalkBackSwitch(CaptureOpener openCapture, CaptureTiming timing)
    : m_openCapture(std::move(openCapture)), m_timing(timing) {}

TalkBackSwitch::~TalkBackSwitch() {
    End(nullptr);
}

bool TalkBackSwitch::EncoderOpen() const {
    std::lock_guard lock(m_sendLock);
    return m_encoderOpen;
}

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
    if (capture->Start(format->clockRate, format->bitsPerSample) == 0) {
        capture->Stop();
        return fail(kDeviceError, "Device error");
    }
    connection->SetTwoWay(1);
    {
        std::lock_guard lock(m_sendLock);
        MEDIA_FRAME_HEADER header{};
        header.kind = static_cast<uint16_t>(format->parameter);
        header.medium = kMediumAudio;
        header.fourcc = format->fourcc;
        header.heightOrFormat = static_cast<uint16_t>(format->bitsPerSample);
        header.widthOrRate = static_cast<uint16_t>(format->clockRate);
        std::memcpy(m_encoder.Frame().data(), &header, sizeof header);
        m_encoderOpen = true;
        m_connection = connection;
    }
    m_micOn = true;
    m_capture = std::move(capture);
    cb_struct owner{};
    owner.user = this;
    owner.fn1 = &TalkBackSwitch::OnMicBuffer;
    m_capture->Subscribe(settings, &owner);
    return kDone;
}

void TalkBackSwitch::SwitchOff(Cnet_camera* connection) {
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
    const bool talking = m_micOn.load() || m_capture != nullptr;
    SwitchOff(talking ? connection : nullptr);
}

void TalkBackSwitch::OnMicBuffer(void* context, StreamFrameInfo* info, StreamFrameArgs* args) {
    if (context == nullptr || info == nullptr || args == nullptr ||
        info->word[0] != AinputControl::kNoticeBuffer || args->word[0] == 0) {
        return;
    }
    auto* self = static_cast<TalkBackSwitch*>(context);
    if (!self->m_micOn.load() || self->m_mute.load()) {
        return;
    }
    media::PcmBlock block = *reinterpret_cast<const media::PcmBlock*>(args->word[0]);
    std::lock_guard lock(self->m_sendLock);
    if (!self->m_encoderOpen) {
        return;
    }
    if (self->m_encoder.Encode(&block) != 0 && self->m_connection != nullptr) {
        self->m_connection->SendTwoWayAudio(self->m_encoder.Frame().data());
    }
}

}  // namespace control

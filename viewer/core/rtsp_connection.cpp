#include "viewer/core/rtsp_connection.h"

#include <cstring>

#include "platform/trace/notepad_trace.h"
#include "viewer/core/net_client.h"

namespace viewer {

void RtspCallback(void* user, void* kind, void* data, void* length, void* extra) {
    auto* connection = static_cast<CRtspConnection*>(user);
    if (connection == nullptr || kind == nullptr) {
        return;
    }
    switch (*static_cast<int*>(kind)) {
        case 0:
            if (length != nullptr) {
                connection->OnFrame(static_cast<const uint8_t*>(data), *static_cast<int*>(length));
            }
            break;
        case 1:
            if (data != nullptr && length != nullptr && extra != nullptr) {
                connection->OnTwoWayState(*static_cast<int*>(data), *static_cast<uint32_t*>(length),
                                          *static_cast<int*>(extra));
            }
            break;
        default:
            break;
    }
}

CRtspConnection::CRtspConnection(const RtspSocketFactory& factory)
    : m_socket(factory(this, &RtspCallback)) {}

CRtspConnection::~CRtspConnection() {
    Release();
}

int CRtspConnection::Connect(_CHANNEL_INFO* block) {
    if (m_socket == nullptr) {
        return 0;
    }
    m_socket->SetViewer();
    if (m_socket->Connect(block->host, block->port, block->user, block->password, block->stream)) {
        m_connected = true;
        return 1;
    }
    unsigned long code = 0;
    char text[256] = {};
    m_socket->GetError(&code, text);
    text[sizeof text - 1] = '\0';
    block->errorCode = static_cast<uint32_t>(code);
    std::memcpy(block->errorText, text, sizeof text);
    platform::NotepadTrace("ErrorCode : %d\n", static_cast<int>(code));
    platform::NotepadTrace("ErrorText : %s\n", text);
    return 0;
}

void CRtspConnection::Close() {
    m_connected = false;
    if (m_socket != nullptr) {
        m_socket->Close();
    }
}

void CRtspConnection::Release() {
    Close();
    m_socket.reset();
}

void CRtspConnection::OnFrame(const uint8_t* frame, int bytes) {
    CapNetClient* owner = m_owner.load();
    if (m_connected && owner != nullptr) {
        owner->OnFrame(frame, bytes);
    }
}

void CRtspConnection::OnTwoWayState(int mode, uint32_t localSsrc, int status) {
    m_twoWaySupported = mode == 2;
    if (static_cast<uint32_t>(status) == localSsrc) {
        m_twoWayReady = true;  // granted to this client
    } else if (status == -1) {
        m_twoWayMayStart = true;  // free
        m_twoWayReady = false;
    } else {
        m_twoWayMayStart = false;  // held by another client
    }
}

void CRtspConnection::TwoWayOnOff(int on) {
    if (m_socket == nullptr) {
        return;
    }
    if (on != 0) {
        if (!m_twoWayOn && m_twoWaySupported && m_twoWayMayStart) {
            m_socket->TwoWayOnOff(on);
            m_twoWayOn = true;
        }
    } else if (m_twoWayOn) {
        if (m_twoWayReady && m_twoWaySupported) {
            m_socket->TwoWayOnOff(0);
        }
        m_twoWayOn = false;
    }
}

void CRtspConnection::TwoWaySend(uint8_t* data, uint32_t length) {
    if (m_socket != nullptr && m_connected && m_twoWayReady) {
        m_socket->TwoWaySend(data, length);
    }
}

int CRtspConnection::GetTwoWayInfo(uint32_t* fourcc, uint32_t* rate, uint32_t* bits) {
    return m_socket != nullptr ? static_cast<int>(m_socket->TwoWayInfo(fourcc, rate, bits)) : 0;
}

int CRtspConnection::UseAudio() {
    return m_socket != nullptr ? m_socket->UseAudio() : 0;
}

int CRtspConnection::IsTwoWayBusy() const {
    if (m_twoWayMayStart && m_twoWaySupported) {
        return m_twoWayOn ? 1 : 0;
    }
    return 1;
}

}  // namespace viewer

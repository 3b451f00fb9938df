/*
 * Holds one camera's channel block and request, owns at most one RTSP connection, routes its
 * frames to the receiver by medium and runs a reconnect watchdog on a counter. Connect closes any
 * current connection before opening a new one, and on failure copies the library's error back to
 * the caller. Each frame restarts the counter; each OnTimer step lets WatchdogStep choose between
 * counting down, reconnecting and disconnecting, and tells the owner outside the lock when frames
 * have stopped.
 */
#include "viewer/core/net_client.h"

#include <cstring>

#include "platform/trace/notepad_trace.h"

#include "viewer/core/connection_manager.h"
#include "viewer/core/frame_record.h"
#include "viewer/core/net_recver.h"
#include "viewer/core/watchdog_step.h"

namespace viewer {

CapNetClient::CapNetClient(CConnectionManager* owner, RtspSocketFactory factory)
    : m_owner(owner), m_factory(std::move(factory)) {
    m_block.Init();
    m_block.errorCode = 0;
    m_block.errorText[0] = '\0';
}

CapNetClient::~CapNetClient() {
    Disconnect();
}

// Done without the lock because the fields are atomic; afterwards frames and timer steps reach
// neither owner nor receiver.
void CapNetClient::Detach() {
    m_active = false;
    m_owner.store(nullptr);
    m_recver.store(nullptr);
}

int CapNetClient::Connect(_CHANNEL_INFO* block, const ConnectRequest* req) {
    std::lock_guard lock(m_lifecycle);
    CloseConnectionLocked();
    m_request = req != nullptr ? *req : ConnectRequest{};
    // The owner is told while the lock is held; because the lock is recursive, it can be taken
    // again if that call re-enters the client on this thread. A stop request returns 1.
    if (m_request.on == 0) {
        if (CConnectionManager* owner = m_owner.load()) {
            owner->OnConnectionState();
        }
        return DisconnectLocked();
    }
    // The old connection is already closed at this point, so a null block leaves the client
    // unconnected.
    if (block == nullptr) {
        return 0;
    }
    m_block = *block;
    const int connected = ConnectLocked();
    if (connected) {
        platform::NotepadTrace("### CONNECT SUCCESS ###\n");
        // Restarting the count keeps the watchdog from acting on a count left over from an earlier
        // connection.
        m_counter = kWatchdogRestart;
        m_active = true;
        return 1;
    }
    platform::NotepadTrace("### CONNECT FAILURE ###\n");
    // Set only on a failed connect; nothing here clears it.
    m_lastFailure = 2;
    DisconnectLocked();  // keeps the error in the client's block
    block->errorCode = m_block.errorCode;
    std::memcpy(block->errorText, m_block.errorText, sizeof block->errorText);
    return 0;
}

int CapNetClient::ConnectLocked() {
    // After CloseConnectionLocked the pointer is null, so each connect or reconnect builds a new
    // connection from the factory.
    if (m_connection == nullptr) {
        m_connection = std::make_unique<CRtspConnection>(m_factory);
    }
    m_connection->SetOwner(this);
    return m_connection->Connect(&m_block);
}

int CapNetClient::Disconnect() {
    std::lock_guard lock(m_lifecycle);
    return DisconnectLocked();
}

int CapNetClient::DisconnectLocked() {
    platform::NotepadTrace("### DISCONNECT ###\n");
    m_active = false;
    m_block.Init();
    CloseConnectionLocked();
    return 1;
}

int CapNetClient::Reconnect() {
    std::lock_guard lock(m_lifecycle);
    return ReconnectLocked();
}

int CapNetClient::ReconnectLocked() {
    platform::NotepadTrace("### RECONNECT... ###\n");
    CloseConnectionLocked();
    return ConnectLocked();
}

void CapNetClient::CloseConnection() {
    std::lock_guard lock(m_lifecycle);
    CloseConnectionLocked();
}

void CapNetClient::CloseConnectionLocked() {
    if (m_connection != nullptr) {
        m_connection->Release();  // the socket's threads end here: no frame after it
        m_connection.reset();
    }
}

void CapNetClient::OnFrame(const uint8_t* frame, int bytes) {
    // Runs without the lock because m_active is atomic; an empty frame still restarts the
    // watchdog, since the count is restarted before the length check.
    if (!m_active) {
        return;
    }
    m_counter = kWatchdogRestart;
    if (bytes <= 0) {
        return;
    }
    // Routed by what its header says; the channel reads the rest. A frame shorter than its
    // header or its declared payload goes nowhere.
    const auto read = ReadFrameRecord(frame, static_cast<size_t>(bytes));
    CapNetRecver* recver = m_recver.load();
    if (!read || recver == nullptr) {
        return;
    }
    // Media other than audio and video are dropped.
    switch (read->medium) {
        case FrameMedium::kAudio:
            recver->OnAudio(frame, bytes);
            break;
        case FrameMedium::kVideo:
            recver->OnVideo(frame, bytes);
            break;
        default:
            break;
    }
}

void CapNetClient::OnTimer() {
    bool stopped = false;
    bool reconnecting = true;
    {
        std::lock_guard lock(m_lifecycle);
        if (!m_active) {
            return;
        }
        int32_t counter = m_counter.load();
        switch (WatchdogStep(counter)) {
            case WatchdogAction::kDisconnect:
                DisconnectLocked();
                reconnecting = false;
                break;
            case WatchdogAction::kCountDown:
                // A frame that came meanwhile has restarted the count: it stays restarted.
                m_counter.compare_exchange_strong(counter, counter - 1);
                break;
            case WatchdogAction::kReconnect:
                // A failed reconnect counts down like an ordinary step, so the next attempt waits
                // until WatchdogStep chooses it again.
                if (ReconnectLocked()) {
                    m_counter = kWatchdogRestart;
                } else {
                    m_counter.compare_exchange_strong(counter, counter - 1);
                }
                break;
        }
        // A disconnect always reports stopped, with reconnecting false; otherwise FramesStopped
        // decides from the count.
        stopped = !reconnecting || FramesStopped(m_counter.load());
    }
    // Told outside the lock: the owner draws, and a connect or disconnect may wait on the lock.
    if (stopped) {
        if (CConnectionManager* owner = m_owner.load()) {
            owner->OnFramesStopped(reconnecting);
        }
    }
}

int CapNetClient::GetInfo(_CHANNEL_INFO* block, ConnectRequest* req, int want) {
    // A zero want returns 0 and copies nothing.
    if (want == 0) {
        return 0;
    }
    std::lock_guard lock(m_lifecycle);
    if (block != nullptr) {
        *block = m_block;
    }
    if (req != nullptr) {
        *req = m_request;
    }
    return 1;
}

int CapNetClient::UseAudio() {
    std::lock_guard lock(m_lifecycle);
    if (m_request.on == 0 || m_connection == nullptr) {
        return 0;
    }
    return m_connection->UseAudio();
}

int CapNetClient::TwoWayOnOff(int on) {
    std::lock_guard lock(m_lifecycle);
    if (m_request.on == 0) {
        return 0;
    }
    if (m_connection != nullptr) {
        m_connection->TwoWayOnOff(on);
    }
    return 1;
}

// With no request on, or no connection, the talk-back link counts as busy.
int CapNetClient::IsTwoWayBusy() {
    std::lock_guard lock(m_lifecycle);
    if (m_request.on == 0 || m_connection == nullptr) {
        return 1;
    }
    return m_connection->IsTwoWayBusy();
}

int CapNetClient::GetTwoWayInfo(uint32_t out[4]) {
    std::lock_guard lock(m_lifecycle);
    if (m_request.on == 0 || m_connection == nullptr || !m_connection->Connected()) {
        return 0;
    }
    uint32_t fourcc = 0, rate = 0, bits = 0;
    if (m_connection->GetTwoWayInfo(&fourcc, &rate, &bits) != 2) {
        return 0;
    }
    // out[1] is left as the caller had it.
    out[0] = rate;
    out[2] = fourcc;
    out[3] = bits;
    return 1;
}

int CapNetClient::TwoWaySend(uint8_t* data, uint32_t length) {
    std::lock_guard lock(m_lifecycle);
    if (m_request.on != 0 && m_connection != nullptr) {
        m_connection->TwoWaySend(data, length);
    }
    // Returns 1 whether or not anything was sent.
    return 1;
}

}  // namespace viewer

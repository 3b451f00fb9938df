#pragma once
// The client of one camera: the connection block, at most one connection, the frame route by
// medium and the reconnect watchdog's counter. Connect, disconnect, reconnect, the watchdog
// step and the talk-back calls are serialised by one lock, so no thread uses a connection
// another has deleted; frames never take it (closing a connection waits for its frames).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "viewer/core/channel_info.h"
#include "viewer/core/rtsp_connection.h"
#include "viewer/core/rtsp_socket.h"

namespace viewer {

class CConnectionManager;
class CapNetRecver;

class CapNetClient {
public:
    explicit CapNetClient(CConnectionManager* owner,
                          RtspSocketFactory factory = &MakeMirrasolSocket);
    virtual ~CapNetClient();
    CapNetClient(const CapNetClient&) = delete;
    CapNetClient& operator=(const CapNetClient&) = delete;

    int SetRecver(CapNetRecver* recver) {
        m_recver.store(recver);
        return 1;
    }
    void Detach();
    // Connects with block (req->on 1) or disconnects (0); on a failed connect the library's
    // error code and text are in block and the result is 0.
    int Connect(_CHANNEL_INFO* block, const ConnectRequest* req);
    int Disconnect();
    int Reconnect();
    void CloseConnection();
    void OnFrame(const uint8_t* frame, int bytes);
    // One watchdog step.
    void OnTimer();

    int GetInfo(_CHANNEL_INFO* block, ConnectRequest* req, int want);
    uint32_t GetLastFailure() const { return m_lastFailure.load(); }
    int UseAudio();
    int TwoWayOnOff(int on);
    int IsTwoWayBusy();
    int GetTwoWayInfo(uint32_t out[4]);
    int TwoWaySend(uint8_t* data, uint32_t length);

    int32_t Counter() const { return m_counter.load(); }
    bool Active() const { return m_active.load(); }

private:
    int DisconnectLocked();
    int ReconnectLocked();
    void CloseConnectionLocked();
    // Connects the current connection with the client's block; 0 with the error in it.
    int ConnectLocked();

    std::atomic<CConnectionManager*> m_owner;
    std::atomic<CapNetRecver*> m_recver{nullptr};
    std::atomic<bool> m_active{false};
    std::atomic<int32_t> m_counter{0};
    std::atomic<uint32_t> m_lastFailure{0};
    RtspSocketFactory m_factory;
    std::recursive_mutex m_lifecycle;
    std::unique_ptr<CRtspConnection> m_connection;
    _CHANNEL_INFO m_block{};
    ConnectRequest m_request{};
};

}  // namespace viewer

#pragma once
// One Mirrasol socket of the viewer: connects it silently, hands its frames to the client while
// connected, and keeps the talk-back state the camera reports.
#include <atomic>
#include <cstdint>
#include <memory>

#include "viewer/core/channel_info.h"
#include "viewer/core/rtsp_socket.h"

namespace viewer {

class CapNetClient;

// Mirrasol's MediaCallback; user is the CRtspConnection.
void RtspCallback(void* user, void* kind, void* data, void* length, void* extra);

class CRtspConnection {
public:
    explicit CRtspConnection(const RtspSocketFactory& factory = &MakeMirrasolSocket);
    ~CRtspConnection();
    CRtspConnection(const CRtspConnection&) = delete;
    CRtspConnection& operator=(const CRtspConnection&) = delete;

    void SetOwner(CapNetClient* owner) { m_owner.store(owner); }
    // SETVIEWER, then CONNECT; on failure the library's code and text go into block.
    int Connect(_CHANNEL_INFO* block);
    void Close();
    // Close, then the socket is deleted: no frame arrives after it returns.
    void Release();

    void OnFrame(const uint8_t* frame, int bytes);
    void OnTwoWayState(int mode, uint32_t localSsrc, int status);
    void TwoWayOnOff(int on);
    void TwoWaySend(uint8_t* data, uint32_t length);
    int GetTwoWayInfo(uint32_t* fourcc, uint32_t* rate, uint32_t* bits);
    int UseAudio();
    int IsTwoWayBusy() const;

    bool Connected() const { return m_connected.load(); }
    bool TwoWaySupported() const { return m_twoWaySupported.load(); }
    bool TwoWayMayStart() const { return m_twoWayMayStart.load(); }
    bool TwoWayReady() const { return m_twoWayReady.load(); }
    bool TwoWayOn() const { return m_twoWayOn.load(); }

private:
    std::unique_ptr<IRtspSocket> m_socket;
    std::atomic<bool> m_connected{false};
    std::atomic<CapNetClient*> m_owner{nullptr};
    std::atomic<bool> m_twoWayMayStart{false};
    std::atomic<bool> m_twoWaySupported{false};
    std::atomic<bool> m_twoWayReady{false};
    std::atomic<bool> m_twoWayOn{false};
};

}  // namespace viewer

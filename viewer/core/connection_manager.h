#pragma once
// The channel's connection stack: one receiver, one client and the watchdog thread that steps
// the client once a tick (a second by default) from the first tick at start.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/thread/worker_thread.h"
#include "platform/time/clock.h"
#include "viewer/core/channel_info.h"
#include "viewer/core/rtsp_socket.h"

namespace viewer {

class CapNetClient;
class CapNetRecver;

// Where the manager hands frames and connection-state refreshes: the channel.
class ConnectionOwner {
public:
    virtual ~ConnectionOwner() = default;
    // Header and payload, valid during the call only; on a library thread.
    virtual void OnAudioFrame(const uint8_t* frame, int bytes) = 0;
    virtual void OnVideoFrame(const uint8_t* frame, int bytes) = 0;
    virtual void OnConnectionState() = 0;
    // On the watchdog thread, each step while no frame has come for a few steps: the picture
    // shown is not live. reconnecting: false once the watchdog has given up.
    virtual void OnFramesStopped(bool /*reconnecting*/) {}
};

struct WatchdogTiming {
    int tickMs = 1000;
    const platform::Clock* clock = nullptr;  // null: the steady clock
};

class CConnectionManager {
public:
    explicit CConnectionManager(ConnectionOwner* channel,
                                RtspSocketFactory factory = &MakeMirrasolSocket,
                                WatchdogTiming timing = {});
    ~CConnectionManager();
    CConnectionManager(const CConnectionManager&) = delete;
    CConnectionManager& operator=(const CConnectionManager&) = delete;

    int Start();
    // Ends the watchdog first (a step in progress finishes), then the client's connection, then
    // the receiver: no frame and no step arrive after it returns.
    void Stop();

    int Connect(_CHANNEL_INFO* block, const ConnectRequest* req);
    int GetInfo(_CHANNEL_INFO* block, ConnectRequest* req, int want);
    uint32_t GetLastFailure() const;
    int UseAudio();
    int TwoWayOnOff(int on);
    int IsTwoWayBusy();
    int GetTwoWayInfo(uint32_t out[4]);
    int TwoWaySend(uint8_t* data, uint32_t length);

    void OnAudio(const uint8_t* frame, int bytes);
    void OnVideo(const uint8_t* frame, int bytes);
    void OnConnectionState();
    void OnFramesStopped(bool reconnecting);

    CapNetClient* Client() const { return m_client.get(); }

private:
    void WatchdogBody(const std::atomic<bool>& stop);

    ConnectionOwner* m_channel;
    RtspSocketFactory m_factory;
    WatchdogTiming m_timing;
    std::atomic<bool> m_running{false};
    std::unique_ptr<CapNetRecver> m_recver;
    std::unique_ptr<CapNetClient> m_client;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    platform::WorkerThread m_watchdog;
};

}  // namespace viewer

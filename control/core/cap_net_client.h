#pragma once
// The camera connection behind Cnet_parlow: up to three channels of one camera, a state per
// channel, notices to the owner through one callback record, and a watchdog thread that
// reconnects silent channels and gives up on them after the configured hours. Slots are called
// on the owner's thread; notices reach the owner from the library's threads and the watchdog.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "control/core/camera_channel.h"
#include "control/core/camera_link.h"
#include "control/core/camera_owner.h"
#include "control/core/camera_services.h"
#include "control/core/camera_settings.h"
#include "control/core/channel_sink.h"
#include "control/core/watchdog_step.h"
#include "platform/thread/worker_thread.h"
#include "stream_records.h"

namespace control {

class CapNetClient final : public ChannelSink {
public:
    explicit CapNetClient(const CameraServices& services = DefaultCameraServices(),
                          const CameraTiming& timing = {});
    ~CapNetClient() override;
    CapNetClient(const CapNetClient&) = delete;
    CapNetClient& operator=(const CapNetClient&) = delete;

    uint32_t Open(const CAMERA_SETTINGS& settings);
    void Close();
    uint32_t UpdateSettings(const CAMERA_SETTINGS& settings);
    const CameraStatusBlock* GetStatus() const { return &m_status; }
    void SetTwoWay(int on);
    int GetTwoWayState();
    const TwoWayFormat* GetTwoWayFormat();
    void SendTwoWayAudio(const MediaFrame& frame);
    // Null for none. The owner outlives the client's threads: until Close has returned.
    void SetOwner(CameraOwner* owner);

    // The watchdog record's state of a channel.
    uint32_t ChannelState(int channel) const { return m_watch[channel].state.load(); }

    void DeliverFrame(int channel, const uint8_t* frame) override;
    void StatusNotice(int channel, uint32_t code, uintptr_t value) override;
    void EventNotice(uint32_t code, uintptr_t value) override;
    void ConnectFailed(int channel, uint32_t code, const char* text) override;

private:
    struct WatchRecord {
        std::atomic<uint32_t> interval{0};
        std::atomic<uint32_t> state{kChannelIdle};
        std::atomic<uint32_t> counter{0};
        std::atomic<uint64_t> lastTryMs{0};
        // The library declared the stream lost; the watchdog thread answers it.
        std::atomic<bool> lost{false};
        // The last reconnect that answered a loss (0: none).
        std::atomic<uint64_t> lossTryMs{0};
    };

    static void ConnectResultCallback(void* user, StreamFrameInfo* info, StreamFrameArgs* args);
    void OnConnectResult(CCameraChannel& channel, bool ok);
    void ApplyEvent(int channel, ChannelEvent event);
    // Starts a connect in the state it moves to; the state stays put when none started.
    bool StartConnect(int channel, const CAMERA_SETTINGS& settings);
    bool ReconnectTry(int channel);
    void GiveUp(int channel);
    void CloseChannel(int channel);
    void WatchdogBody(const std::atomic<bool>& stop);
    void Tick();
    void ReconnectLost();
    void ResetWatch(WatchRecord& watch, uint32_t interval);
    CameraOwner* Owner();
    void NotifyError(uint32_t channel, uint32_t libraryCode, const char* text);
    void NotifyResult(uint32_t channel, bool first);
    bool Alive(int channel) const;
    void Restart(int channel);
    CAMERA_SETTINGS Settings() const;

    const CameraServices m_services;
    const CameraTiming m_timing;
    cb_struct m_connectResult{};

    mutable std::mutex m_settingsMutex;
    CAMERA_SETTINGS m_settings;
    std::atomic<bool> m_wantAudio{false};
    std::atomic<uint32_t> m_channelCount{0};

    std::atomic<bool> m_running{false};
    std::array<WatchRecord, kMaxCameraChannels> m_watch;
    std::array<std::atomic<uint8_t>, kMaxCameraChannels> m_audioBytes{};
    std::array<std::atomic<uint8_t>, kMaxCameraChannels> m_connectedBytes{};
    CameraStatusBlock m_status;
    std::array<std::unique_ptr<CCameraChannel>, kMaxCameraChannels> m_channels;

    std::mutex m_ownerMutex;
    CameraOwner* m_owner = nullptr;

    std::mutex m_tickMutex;
    std::condition_variable m_tickWake;
    bool m_lossPending = false;  // under m_tickMutex
    platform::WorkerThread m_watchdog;
};

}  // namespace control

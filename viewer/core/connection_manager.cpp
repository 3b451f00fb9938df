/*
 * Builds and tears down the channel's connection stack. Start makes a receiver and a client, links
 * them, and starts a watchdog thread that calls the client's OnTimer once a tick. Frames and state
 * changes climb from the receiver through the manager to the channel, and are dropped at any hop
 * whose enabled or running flag is off. Request calls forward to the client. Stop undoes Start,
 * and the destructor calls it.
 */
#include "viewer/core/connection_manager.h"

#include "platform/trace/notepad_trace.h"
#include "viewer/core/net_client.h"
#include "viewer/core/net_recver.h"

namespace viewer {

// Frames pass only while the receiver is enabled and has an owner; the Disable in Stop closes this
// gate before the client is destroyed.
void CapNetRecver::OnAudio(const uint8_t* frame, int bytes) {
    if (m_enabled && m_owner != nullptr) {
        m_owner->OnAudio(frame, bytes);
    }
}

void CapNetRecver::OnVideo(const uint8_t* frame, int bytes) {
    if (m_enabled && m_owner != nullptr) {
        m_owner->OnVideo(frame, bytes);
    }
}

CConnectionManager::CConnectionManager(ConnectionOwner* channel, RtspSocketFactory factory,
                                       WatchdogTiming timing)
    : m_channel(channel), m_factory(std::move(factory)), m_timing(timing) {}

CConnectionManager::~CConnectionManager() {
    Stop();
}

// A second Start while a client exists answers 0 and builds nothing. If Enable or SetRecver fails,
// the receiver and client stay built but m_running stays false, so no frame reaches the channel
// and Stop still frees both.
int CConnectionManager::Start() {
    if (m_client != nullptr) {
        return 0;
    }
    m_recver = std::make_unique<CapNetRecver>(this);
    m_client = std::make_unique<CapNetClient>(this, m_factory);
    if (!m_recver->Enable()) {
        platform::NotepadTrace("ERROR: Can't initailize CapNetRecver class\n");
        return 0;
    }
    if (!m_client->SetRecver(m_recver.get())) {
        platform::NotepadTrace("ERROR: Can't initailize CapNetClient class\n");
        return 0;
    }
    m_running = true;
    // Notifying with m_wakeMutex held means the wake-up cannot fall between the body's check of
    // stop and the start of its timed wait.
    m_watchdog.Start([this](const std::atomic<bool>& stop) { WatchdogBody(stop); },
                     [this] {
                         std::lock_guard lock(m_wakeMutex);
                         m_wake.notify_all();
                     });
    return 1;
}

void CConnectionManager::Stop() {
    // Cleared first, so frames and state changes still arriving during the teardown stop at the
    // manager.
    m_running = false;
    // The watchdog may be inside a reconnect: it ends before the client it steps goes.
    m_watchdog.Stop(std::chrono::milliseconds(30000));
    if (m_client != nullptr) {
        m_client->Detach();
    }
    if (m_recver != nullptr) {
        m_recver->Disable();
    }
    // The client first: its disconnect ends the library's frames, which pass the receiver.
    m_client.reset();
    m_recver.reset();
}

// The first step runs at once. After that, each wait is the tick minus the time since the last
// step began, and at least 1 ms. With a 1000 ms tick, a step that took 300 ms gives a 700 ms wait,
// and one that took 1200 ms gives 1 ms.
void CConnectionManager::WatchdogBody(const std::atomic<bool>& stop) {
    const platform::Clock& clock =
        m_timing.clock != nullptr ? *m_timing.clock : platform::SteadyClock::Instance();
    bool first = true;
    uint64_t lastTick = 0;
    while (!stop) {
        if (!first) {
            const uint64_t elapsed = clock.NowMs() - lastTick;
            const uint64_t tick = static_cast<uint64_t>(m_timing.tickMs);
            const uint64_t waitMs = elapsed >= tick ? 1 : tick - elapsed;
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stop.load(); });
            if (stop) {
                break;
            }
        }
        first = false;
        lastTick = clock.NowMs();
        if (m_client != nullptr) {
            m_client->OnTimer();
        }
    }
}

int CConnectionManager::Connect(_CHANNEL_INFO* block, const ConnectRequest* req) {
    return m_client != nullptr ? m_client->Connect(block, req) : 0;
}

int CConnectionManager::GetInfo(_CHANNEL_INFO* block, ConnectRequest* req, int want) {
    return m_client != nullptr ? m_client->GetInfo(block, req, want) : 0;
}

uint32_t CConnectionManager::GetLastFailure() const {
    return m_client != nullptr ? m_client->GetLastFailure() : 0;
}

int CConnectionManager::UseAudio() {
    return m_running && m_client != nullptr ? m_client->UseAudio() : 0;
}

int CConnectionManager::TwoWayOnOff(int on) {
    return m_running && m_client != nullptr ? m_client->TwoWayOnOff(on) : 0;
}

// With no running client this reports busy (1), unlike the other forwards, which answer 0.
int CConnectionManager::IsTwoWayBusy() {
    return m_running && m_client != nullptr ? m_client->IsTwoWayBusy() : 1;
}

int CConnectionManager::GetTwoWayInfo(uint32_t out[4]) {
    return m_running && m_client != nullptr ? m_client->GetTwoWayInfo(out) : 0;
}

int CConnectionManager::TwoWaySend(uint8_t* data, uint32_t length) {
    return m_running && m_client != nullptr ? m_client->TwoWaySend(data, length) : 0;
}

void CConnectionManager::OnAudio(const uint8_t* frame, int bytes) {
    if (m_running && m_channel != nullptr) {
        m_channel->OnAudioFrame(frame, bytes);
    }
}

void CConnectionManager::OnVideo(const uint8_t* frame, int bytes) {
    if (m_running && m_channel != nullptr) {
        m_channel->OnVideoFrame(frame, bytes);
    }
}

void CConnectionManager::OnConnectionState() {
    if (m_running && m_channel != nullptr) {
        m_channel->OnConnectionState();
    }
}

void CConnectionManager::OnFramesStopped(bool reconnecting) {
    if (m_running && m_channel != nullptr) {
        m_channel->OnFramesStopped(reconnecting);
    }
}

}  // namespace viewer

#include "control/core/cap_net_client.h"

#include <cstring>

#include "platform/trace/notepad_trace.h"

namespace control {

namespace {

// Both are read by the owner as 256-character texts.
constexpr char kConnectErrorText[kLibraryErrorChars] = "RTSP SOCKET : CONNECT ERROR";
constexpr char kRefusedInputText[kLibraryErrorChars] =
    "Line break in user, password or stream name";

constexpr uint32_t kResultFirstConnect = 0;
constexpr uint32_t kResultReconnect = 1;
constexpr uint32_t kConnectError = 17;
constexpr uint32_t kConnectionLost = 100;
constexpr uint32_t kSecondsPerHour = 3600;

void InvokeOwner(const cb_struct& owner, StreamFrameInfo info, StreamFrameArgs args) {
    if (owner.fn1 != nullptr) {
        owner.fn1(owner.user, &info, &args);
    } else if (owner.fn2 != nullptr && (owner.a != 0 || owner.b != 0)) {
        owner.fn2(owner.user, owner.a, owner.b, &info, &args);
    }
}

uint16_t MediumOf(const uint8_t* frame) {
    MEDIA_FRAME_HEADER header;
    std::memcpy(&header, frame, sizeof header);
    return header.medium;
}

}  // namespace

CapNetClient::CapNetClient(const CameraServices& services, const CameraTiming& timing)
    : m_services(services), m_timing(timing) {
    m_connectResult.user = this;
    m_connectResult.fn1 = &CapNetClient::ConnectResultCallback;
    m_status.audio = m_audioBytes.data();
    m_status.connected = m_connectedBytes.data();
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        m_channels[i] = std::make_unique<CCameraChannel>(*this, static_cast<int>(i), m_services);
    }
}

CapNetClient::~CapNetClient() {
    Close();
}

CAMERA_SETTINGS CapNetClient::Settings() const {
    std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

uint32_t CapNetClient::Open(const CAMERA_SETTINGS& settings) {
    if (settings.channelCount > kMaxCameraChannels || m_running.load()) {
        return 0;
    }
    {
        std::lock_guard lock(m_settingsMutex);
        m_settings = settings;
    }
    m_wantAudio = settings.wantAudio != 0;
    m_channelCount = settings.channelCount;
    m_status.channelCount = settings.channelCount;
    m_running = true;
    m_watchdog.Start([this](const std::atomic<bool>& stop) { WatchdogBody(stop); },
                     [this] {
                         std::lock_guard lock(m_tickMutex);
                         m_tickWake.notify_all();
                     });
    if (settings.enabled == 0) {
        return 1;
    }
    for (uint32_t i = 0; i < settings.channelCount; ++i) {
        WatchRecord& watch = m_watch[i];
        watch.state = kChannelIdle;
        watch.interval = settings.resetHours * kSecondsPerHour;
        watch.counter = 0;
        watch.lastTryMs = 0;
        m_channels[i]->Prepare();
        StartConnect(static_cast<int>(i), settings);
    }
    return 1;
}

bool CapNetClient::StartConnect(int channel, const CAMERA_SETTINGS& settings) {
    WatchRecord& watch = m_watch[channel];
    const uint32_t before = watch.state.load();
    // Set first: the result may arrive before CONNECT has returned.
    watch.state = NextChannelState(before, ChannelEvent::kConnecting);
    const ConnectStart start = m_channels[channel]->Connect(settings, m_connectResult);
    if (start == ConnectStart::kStarted) {
        return true;
    }
    watch.state = before;
    if (start == ConnectStart::kRefusedInput) {
        Notify(0, kConnectError, static_cast<uint32_t>(channel), 1,
               reinterpret_cast<uintptr_t>(kRefusedInputText));
    }
    return false;
}

void CapNetClient::Close() {
    m_running = false;
    // The watchdog first: once it has stopped nothing else closes or connects a channel.
    m_watchdog.Stop(m_timing.watchdogStopBound);
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        CloseChannel(static_cast<int>(i));
        m_channels[i]->Free();
        m_watch[i].state = kChannelIdle;
    }
}

void CapNetClient::CloseChannel(int channel) {
    m_channels[channel]->Close();
    m_audioBytes[channel] = 0;
    m_connectedBytes[channel] = 0;
    bool any = false;
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        any = any || m_audioBytes[i].load() != 0 || m_connectedBytes[i].load() != 0;
    }
    if (!any) {
        m_status.active = 0;
    }
}

uint32_t CapNetClient::UpdateSettings(const CAMERA_SETTINGS& settings) {
    if (!m_running.load() || settings.channelCount > kMaxCameraChannels) {
        return 0;
    }
    const CAMERA_SETTINGS old = Settings();
    const bool changed = settings.channelCount != old.channelCount ||
                         settings.wantAudio != old.wantAudio || settings.user != old.user ||
                         settings.password != old.password ||
                         settings.streamNames != old.streamNames;
    const bool wasEnabled = old.enabled != 0;
    const bool enabled = settings.enabled != 0;
    if ((wasEnabled && enabled && changed) || (wasEnabled && !enabled)) {
        for (size_t i = 0; i < kMaxCameraChannels; ++i) {
            GiveUp(static_cast<int>(i));
            m_channels[i]->Free();
        }
    }
    {
        std::lock_guard lock(m_settingsMutex);
        m_settings = settings;
    }
    m_wantAudio = settings.wantAudio != 0;
    m_channelCount = settings.channelCount;
    m_status.channelCount = settings.channelCount;
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        WatchRecord& watch = m_watch[i];
        watch.interval = enabled ? settings.resetHours * kSecondsPerHour : kGiveUpIntervalTicks;
        if (!enabled) {
            watch.state = kChannelIdle;
        }
        watch.counter = 0;
        watch.lastTryMs = 0;
    }
    if ((!wasEnabled && enabled) || (enabled && changed)) {
        for (uint32_t i = 0; i < settings.channelCount; ++i) {
            m_channels[i]->Prepare();
            StartConnect(static_cast<int>(i), settings);
        }
    }
    return 1;
}

void CapNetClient::SetTwoWay(int on) {
    if (m_status.active.load() != 0) {
        m_channels[0]->SetTwoWay(on != 0);
    }
}

int CapNetClient::GetTwoWayState() {
    return m_status.active.load() != 0 ? m_channels[0]->TwoWayState() : 0;
}

const TwoWayFormat* CapNetClient::GetTwoWayFormat() {
    return m_status.active.load() != 0 ? m_channels[0]->GetTwoWayFormat() : nullptr;
}

void CapNetClient::SendTwoWayAudio(const uint8_t* frame) {
    if (frame != nullptr && m_status.active.load() != 0 && MediumOf(frame) == 1) {
        m_channels[0]->SendTwoWay(frame);
    }
}

void CapNetClient::SetOwnerCallback(const cb_struct* record) {
    std::lock_guard lock(m_ownerMutex);
    m_owner = record != nullptr ? *record : cb_struct{};
    m_owner.reserved0 = 0;
}

void CapNetClient::Notify(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uintptr_t arg) {
    cb_struct owner;
    {
        std::lock_guard lock(m_ownerMutex);
        owner = m_owner;
    }
    InvokeOwner(owner, StreamFrameInfo{{w0, w1, w2, w3}}, StreamFrameArgs{{arg, 0, 0, 0}});
}

bool CapNetClient::Alive(int channel) const {
    return m_running.load() && m_status.active.load() != 0 &&
           (m_audioBytes[channel].load() != 0 || m_connectedBytes[channel].load() != 0);
}

void CapNetClient::Restart(int channel) {
    m_watch[channel].counter = 0;
    m_watch[channel].lastTryMs = 0;
}

void CapNetClient::DeliverFrame(int channel, const uint8_t* frame) {
    if (!Alive(channel)) {
        return;
    }
    Restart(channel);
    if (frame == nullptr) {
        return;
    }
    const uint16_t medium = MediumOf(frame);
    const auto ch = static_cast<uint32_t>(channel);
    if (medium == 1 && m_wantAudio.load()) {
        Notify(1, ch, 0, 0, reinterpret_cast<uintptr_t>(frame));
    } else if (medium == 2) {
        Notify(2, ch, 0, 0, reinterpret_cast<uintptr_t>(frame));
    }
}

void CapNetClient::StatusNotice(int channel, uint32_t code, uintptr_t value) {
    if (!Alive(channel)) {
        return;
    }
    Restart(channel);
    if (code != kConnectionLost) {
        Notify(0, code, static_cast<uint32_t>(channel), 0, value);
    }
}

void CapNetClient::EventNotice(uint32_t code, uintptr_t value) {
    if (!m_running.load() || m_status.active.load() == 0 || code == kConnectionLost) {
        return;
    }
    if (code == 9 || code == 10) {
        Notify(0, code, 0, 0, value);
        return;
    }
    const uint32_t count = m_channelCount.load();
    for (uint32_t i = 0; i < count; ++i) {
        Notify(0, code, i, 0, value);
    }
}

void CapNetClient::ConnectFailed(int channel, uint32_t code, const char* text) {
    if (!m_running.load()) {
        return;
    }
    // As a refused connection is: the why, then the failed result, which ends a live view
    // that has no other channel up.
    Notify(0, kConnectError, static_cast<uint32_t>(channel), code,
           reinterpret_cast<uintptr_t>(text));
    ApplyEvent(channel, ChannelEvent::kFailed);
}

void CapNetClient::ConnectResultCallback(void* user, StreamFrameInfo* info, StreamFrameArgs* args) {
    if (user == nullptr || info == nullptr || args == nullptr) {
        return;
    }
    auto* client = static_cast<CapNetClient*>(user);
    for (const auto& channel : client->m_channels) {
        if (reinterpret_cast<uintptr_t>(channel.get()) == args->word[0]) {
            client->OnConnectResult(*channel, info->word[0] != 0);
            return;
        }
    }
}

void CapNetClient::ApplyEvent(int channel, ChannelEvent event) {
    std::atomic<uint32_t>& current = m_watch[channel].state;
    uint32_t before = current.load();
    uint32_t state = NextChannelState(before, event);
    while (!current.compare_exchange_weak(before, state)) {
        state = NextChannelState(before, event);
    }
    const bool first = state == kChannelConnected || state == kChannelConnectFailed;
    Notify(0, first ? kResultFirstConnect : kResultReconnect, static_cast<uint32_t>(channel), 0,
           reinterpret_cast<uintptr_t>(&m_status));
}

void CapNetClient::OnConnectResult(CCameraChannel& channel, bool ok) {
    const int index = channel.Index();
    const auto ch = static_cast<uint32_t>(index);
    if (channel.Cancelled()) {
        return;
    }
    const int result = channel.Result(ok);
    // A close cancelled this connect while it ran: the closer speaks for the channel now.
    if (channel.Cancelled()) {
        return;
    }
    if (!result || !ok) {
        if (ok) {
            if (channel.LibraryErrorCode() != 0) {
                Notify(0, kConnectError, ch, static_cast<uint32_t>(channel.LibraryErrorCode()),
                       reinterpret_cast<uintptr_t>(channel.LibraryErrorText()));
            }
        } else {
            Notify(0, kConnectError, ch, 1, reinterpret_cast<uintptr_t>(kConnectErrorText));
        }
        ApplyEvent(index, ChannelEvent::kFailed);
        return;
    }
    if (!channel.Play() || channel.Cancelled()) {
        if (!channel.Cancelled()) {
            ApplyEvent(index, ChannelEvent::kFailed);
        }
        return;
    }
    if (ch < m_channelCount.load()) {
        m_audioBytes[index] = m_wantAudio.load() ? 1 : 0;
        m_connectedBytes[index] = 1;
    }
    m_status.active = 1;
    ApplyEvent(index, ChannelEvent::kConnected);
}

void CapNetClient::WatchdogBody(const std::atomic<bool>& stop) {
    for (;;) {
        {
            std::unique_lock lock(m_tickMutex);
            if (m_tickWake.wait_for(lock, m_timing.watchdogTick, [&] { return stop.load(); })) {
                return;
            }
        }
        Tick();
    }
}

void CapNetClient::Tick() {
    const CAMERA_SETTINGS settings = Settings();
    if (settings.enabled == 0 || settings.channelCount == 0) {
        return;
    }
    const uint64_t now = m_services.nowMs();
    for (uint32_t i = 0; i < settings.channelCount && i < kMaxCameraChannels; ++i) {
        if (!m_running.load()) {
            return;
        }
        const int channel = static_cast<int>(i);
        WatchRecord& watch = m_watch[i];
        const uint32_t counter = watch.counter.load();
        uint32_t state = watch.state.load();
        const WatchdogVerdict verdict =
            WatchdogStep(state, counter, watch.interval.load(), watch.lastTryMs.load(), now);
        if (verdict.counted) {
            // A frame that restarted the count meanwhile wins.
            uint32_t expected = counter;
            watch.counter.compare_exchange_strong(expected, counter + 1);
        }
        // Only the hung-connect rule moves the state here; a result that came meanwhile wins.
        if (verdict.state != state && !watch.state.compare_exchange_strong(state, verdict.state)) {
            continue;
        }
        if (verdict.action == WatchdogAction::kReset) {
            GiveUp(channel);
        } else if (verdict.action == WatchdogAction::kRetry && ReconnectTry(channel)) {
            watch.lastTryMs = now;
        }
    }
}

bool CapNetClient::ReconnectTry(int channel) {
    const uint32_t state = m_watch[channel].state.load();
    if (state == kChannelConnecting || state == kChannelReconnecting) {
        return false;
    }
    CloseChannel(channel);
    const CAMERA_SETTINGS settings = Settings();
    if (settings.enabled == 0) {
        return false;
    }
    m_channels[channel]->Prepare();
    if (!StartConnect(channel, settings)) {
        return false;
    }
    platform::NotepadTrace("%s : Reconnect Try, CH = %d\r\n", ChannelLabel(settings).c_str(),
                           channel);
    return true;
}

void CapNetClient::GiveUp(int channel) {
    CloseChannel(channel);
    WatchRecord& watch = m_watch[channel];
    watch.state = kChannelIdle;
    watch.counter = 0;
    watch.lastTryMs = 0;
    watch.interval = kGiveUpIntervalTicks;
    Notify(0, kResultFirstConnect, static_cast<uint32_t>(channel), 0,
           reinterpret_cast<uintptr_t>(&m_status));
}

}  // namespace control

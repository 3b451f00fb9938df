/*
 * Runs up to kMaxCameraChannels channels of one camera for one owner. Open and UpdateSettings
 * store the settings under a mutex, then prepare each channel and start its connect. Results come
 * back through the static callback in m_connectResult, which finds the channel by address, runs
 * its result and play steps, sets the status bytes and moves the channel's watch state. Frames and
 * figure notices restart a channel's silent count, while the watchdog thread counts ticks, retries
 * or gives up as WatchdogStep decides, and answers losses at once. Close clears m_running before
 * it stops the watchdog, so later notices are dropped.
 */
#include "control/core/cap_net_client.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/trace/notepad_trace.h"

namespace control {

namespace {

// Both are read by the owner as 256-character texts.
constexpr char kConnectErrorText[kLibraryErrorChars] = "RTSP SOCKET : CONNECT ERROR";
constexpr char kRefusedInputText[kLibraryErrorChars] =
    "Line break in user, password or stream name";

// The connection-lost code from the sink's list: StatusNotice answers it and EventNotice ignores
// it.
constexpr uint32_t kConnectionLost = 100;
// The channel's status and event codes.
constexpr uint32_t kFigurePictureSize = 2;
constexpr uint32_t kFigureFrameRate = 3;
constexpr uint32_t kFigureBitRate = 4;
constexpr uint32_t kFigureCodec = 5;
constexpr uint32_t kEventMotion = 8;
constexpr uint32_t kEventSensor = 9;
constexpr uint32_t kEventRelay = 10;
constexpr uint32_t kSecondsPerHour = 3600;

// Frames the channel's frame path wrote: the header, then the payload it claims.
std::optional<MediaFrame> FrameAt(const uint8_t* record) {
    // The span handed to ReadFrame covers the header plus the payload length that header claims;
    // none comes back when ReadFrame cannot read a frame from it.
    const std::span<const uint8_t, kMediaHeaderBytes> header(record, kMediaHeaderBytes);
    return ReadFrame({record, kMediaHeaderBytes + ClaimedPayloadBytes(header)});
}

// The value is the address of a 32-bit word; a zero address reads as 0 and is not dereferenced.
uint32_t WordAt(uintptr_t value) {
    return value != 0 ? *reinterpret_cast<const uint32_t*>(value) : 0;
}

}  // namespace

CapNetClient::CapNetClient(const CameraServices& services, const CameraTiming& timing)
    : m_services(services), m_timing(timing) {
    // The callback record carries this client as its user, so the static ConnectResultCallback can
    // get back to it.
    m_connectResult.user = this;
    m_connectResult.fn1 = &CapNetClient::ConnectResultCallback;
    // The status block points into this client's own byte arrays, so an owner that holds the block
    // sees every later change to them.
    m_status.audio = m_audioBytes.data();
    m_status.connected = m_connectedBytes.data();
    // Every channel object exists from construction, whatever the settings' count, so each index
    // below kMaxCameraChannels stays valid for the client's lifetime.
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        m_channels[i] = std::make_unique<CCameraChannel>(*this, static_cast<int>(i), m_services);
    }
}

CapNetClient::~CapNetClient() {
    // Close stops the watchdog, then closes and frees each channel before the members are
    // destroyed.
    Close();
}

CAMERA_SETTINGS CapNetClient::Settings() const {
    std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

uint32_t CapNetClient::Open(const CAMERA_SETTINGS& settings) {
    // A second Open while running, or a count over kMaxCameraChannels, is refused with 0. Every
    // other call returns 1, including one for a disabled camera.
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
    // The watchdog starts even for a disabled camera, since UpdateSettings may enable it later.
    // The second function, handed to the worker thread, notifies m_tickWake under m_tickMutex.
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
        // The interval is the reset hours in seconds: 24 hours gives 86,400.
        ResetWatch(watch, settings.resetHours * kSecondsPerHour);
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
    // No connect started, so the state goes back to what it was; otherwise ReconnectTry would
    // refuse a channel stuck in a connecting state.
    watch.state = before;
    if (start == ConnectStart::kRefusedInput) {
        // Refused input gets only the error notice, with code 1; no result notice follows on this
        // path.
        NotifyError(static_cast<uint32_t>(channel), 1, kRefusedInputText);
    }
    return false;
}

void CapNetClient::Close() {
    // Cleared first so that Alive and the notice handlers drop whatever the library still delivers
    // during the close.
    m_running = false;
    // The watchdog first: once it has stopped nothing else closes or connects a channel.
    m_watchdog.Stop(m_timing.watchdogStopBound);
    // Every slot is closed, not only the configured count, since UpdateSettings may have lowered
    // that count.
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        CloseChannel(static_cast<int>(i));
        m_channels[i]->Free();
        m_watch[i].state = kChannelIdle;
    }
}

void CapNetClient::CloseChannel(int channel) {
    // The channel's bytes are cleared after its stream closes. Active drops to 0 only when no
    // channel has either byte left, so closing channel 1 while channel 0 plays keeps active at 1.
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
    // Refused with 0 before Open or after Close, and for a count over the limit.
    if (!m_running.load() || settings.channelCount > kMaxCameraChannels) {
        return 0;
    }
    const CAMERA_SETTINGS old = Settings();
    // Only these fields count as a change. A new host or port with the rest unchanged leaves the
    // live streams running.
    const bool changed = settings.channelCount != old.channelCount ||
                         settings.wantAudio != old.wantAudio || settings.user != old.user ||
                         settings.password != old.password ||
                         settings.streamNames != old.streamNames;
    const bool wasEnabled = old.enabled != 0;
    const bool enabled = settings.enabled != 0;
    // Every slot is given up, each GiveUp sending its own first-connect result, when the camera
    // stays enabled with a change or gets disabled.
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
    // Every slot restarts its watch. An enabled camera counts toward the reset hours; a disabled
    // one gets kGiveUpIntervalTicks and goes idle.
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        WatchRecord& watch = m_watch[i];
        ResetWatch(watch, enabled ? settings.resetHours * kSecondsPerHour : kGiveUpIntervalTicks);
        if (!enabled) {
            watch.state = kChannelIdle;
        }
    }
    // Connects start only when the camera is newly enabled or changed. An enabled camera with no
    // change keeps its channels, and only their counts restart.
    if ((!wasEnabled && enabled) || (enabled && changed)) {
        for (uint32_t i = 0; i < settings.channelCount; ++i) {
            m_channels[i]->Prepare();
            StartConnect(static_cast<int>(i), settings);
        }
    }
    return 1;
}

void CapNetClient::SetTwoWay(int on) {
    // Talk-back goes through channel 0 only, and only while some channel is up; otherwise these
    // calls do nothing or return 0 or null.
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

void CapNetClient::SendTwoWayAudio(const MediaFrame& frame) {
    // Only audio frames are sent; video frames are ignored.
    if (m_status.active.load() != 0 && frame.IsAudio()) {
        m_channels[0]->SendTwoWay(frame.payload);
    }
}

void CapNetClient::SetOwner(CameraOwner* owner) {
    std::lock_guard lock(m_ownerMutex);
    m_owner = owner;
}

CameraOwner* CapNetClient::Owner() {
    // The mutex guards only the read; each notice runs after it is released, on the pointer read
    // at that moment.
    std::lock_guard lock(m_ownerMutex);
    return m_owner;
}

void CapNetClient::NotifyError(uint32_t channel, uint32_t libraryCode, const char* text) {
    if (CameraOwner* owner = Owner()) {
        // strnlen bounds the text to kLibraryErrorChars, so a buffer without a terminator is not
        // read past; a null text becomes empty.
        const std::string_view view =
            text != nullptr ? std::string_view(text, strnlen(text, kLibraryErrorChars))
                            : std::string_view();
        owner->OnConnectError(channel, libraryCode, view);
    }
}

void CapNetClient::NotifyResult(uint32_t channel, bool first) {
    if (CameraOwner* owner = Owner()) {
        // Both result notices pass the live status block, which is valid during the call only.
        if (first) {
            owner->OnConnectResult(channel, m_status);
        } else {
            owner->OnReconnectResult(channel, m_status);
        }
    }
}

bool CapNetClient::Alive(int channel) const {
    // A channel's notices count only while running, with some channel active and this channel's
    // audio or connected byte set. Anything that arrives before its connect succeeds, or after its
    // close, is dropped.
    return m_running.load() && m_status.active.load() != 0 &&
           (m_audioBytes[channel].load() != 0 || m_connectedBytes[channel].load() != 0);
}

void CapNetClient::ResetWatch(WatchRecord& watch, uint32_t interval) {
    watch.interval = interval;
    watch.counter = 0;
    watch.lastTryMs = 0;
    watch.lost = false;
    // A lossTryMs of 0 means no loss has been answered yet.
    watch.lossTryMs = 0;
}

void CapNetClient::Restart(int channel) {
    // A sign of life: the silent count and the time of the last try start over.
    m_watch[channel].counter = 0;
    m_watch[channel].lastTryMs = 0;
}

void CapNetClient::DeliverFrame(int channel, const uint8_t* frame) {
    if (!Alive(channel)) {
        return;
    }
    // The count restarts before parsing, so a frame that fails to parse still proves the channel
    // alive, as a null frame does.
    Restart(channel);
    if (frame == nullptr) {
        return;
    }
    const std::optional<MediaFrame> parsed = FrameAt(frame);
    CameraOwner* owner = Owner();
    if (!parsed || owner == nullptr) {
        return;
    }
    const auto ch = static_cast<uint32_t>(channel);
    // Video always reaches the owner, audio only when the settings want it, and other media never
    // do.
    if ((parsed->IsAudio() && m_wantAudio.load()) || parsed->medium == Medium::kVideo) {
        owner->OnFrame(ch, *parsed);
    }
}

void CapNetClient::StatusNotice(int channel, uint32_t code, uintptr_t value) {
    if (!Alive(channel)) {
        return;
    }
    if (code == kConnectionLost) {
        // The library has waited out the silence already: the count of silent ticks goes on,
        // and the watchdog thread reconnects at once (closing the stream here, on the
        // library's own thread, would wait for that thread).
        m_watch[channel].lost = true;
        {
            std::lock_guard lock(m_tickMutex);
            // The flag is set under the mutex the watchdog waits with, so the wake cannot fall
            // between its predicate check and its sleep.
            m_lossPending = true;
        }
        m_tickWake.notify_all();
        return;
    }
    // Any other code, known or not, restarts the silent count.
    Restart(channel);
    CameraOwner* owner = Owner();
    if (owner == nullptr) {
        return;
    }
    const auto ch = static_cast<uint32_t>(channel);
    switch (code) {
        case kFigurePictureSize:
            owner->OnPictureSize(ch, WordAt(value));
            break;
        case kFigureFrameRate:
            owner->OnFrameRate(ch, WordAt(value));
            break;
        case kFigureBitRate:
            owner->OnBitRate(ch, WordAt(value));
            break;
        case kFigureCodec:
            owner->OnCodec(ch, WordAt(value));
            break;
        default:
            break;
    }
}

void CapNetClient::EventNotice(uint32_t code, uintptr_t value) {
    // Events belong to the camera, not to a channel, and restart no count; a loss code arriving
    // here is ignored.
    if (!m_running.load() || m_status.active.load() == 0 || code == kConnectionLost) {
        return;
    }
    CameraOwner* owner = Owner();
    if (owner == nullptr) {
        return;
    }
    if (code == kEventSensor || code == kEventRelay) {
        // A {mask, state} pair; none means no change.
        if (value == 0) {
            return;
        }
        const auto* pair = reinterpret_cast<const uint32_t*>(value);
        if (code == kEventSensor) {
            owner->OnSensor(pair[0], pair[1]);
        } else {
            owner->OnRelay(pair[0], pair[1]);
        }
        return;
    }
    if (code != kEventMotion) {
        return;
    }
    const uint32_t motion = WordAt(value);
    const uint32_t count = m_channelCount.load();
    // The same motion word goes to every configured channel.
    for (uint32_t i = 0; i < count; ++i) {
        owner->OnMotion(i, motion);
    }
}

void CapNetClient::ConnectFailed(int channel, uint32_t code, const char* text) {
    // Nothing is reported once Close has begun.
    if (!m_running.load()) {
        return;
    }
    // As a refused connection is: the why, then the failed result, which ends a live view
    // that has no other channel up.
    NotifyError(static_cast<uint32_t>(channel), code, text);
    ApplyEvent(channel, ChannelEvent::kFailed);
}

void CapNetClient::ConnectResultCallback(void* user, StreamFrameInfo* info, StreamFrameArgs* args) {
    if (user == nullptr || info == nullptr || args == nullptr) {
        return;
    }
    auto* client = static_cast<CapNetClient*>(user);
    for (const auto& channel : client->m_channels) {
        // The channel's address arrives as the first argument word; a result that matches no
        // channel is ignored.
        if (reinterpret_cast<uintptr_t>(channel.get()) == args->word[0]) {
            // A nonzero first info word means the library connected.
            client->OnConnectResult(*channel, info->word[0] != 0);
            return;
        }
    }
}

void CapNetClient::ApplyEvent(int channel, ChannelEvent event) {
    // The compare-exchange loop recomputes the next state from whatever the watchdog stored
    // meanwhile, so neither thread's move is lost.
    std::atomic<uint32_t>& current = m_watch[channel].state;
    uint32_t before = current.load();
    uint32_t state = NextChannelState(before, event);
    while (!current.compare_exchange_weak(before, state)) {
        state = NextChannelState(before, event);
    }
    // A resulting kChannelConnected or kChannelConnectFailed sends OnConnectResult; any other
    // state sends OnReconnectResult.
    const bool first = state == kChannelConnected || state == kChannelConnectFailed;
    NotifyResult(static_cast<uint32_t>(channel), first);
}

void CapNetClient::OnConnectResult(CCameraChannel& channel, bool ok) {
    const int index = channel.Index();
    const auto ch = static_cast<uint32_t>(index);
    // Checked before and after Result, since a close can cancel the connect while Result runs.
    if (channel.Cancelled()) {
        return;
    }
    const int result = channel.Result(ok);
    // A close cancelled this connect while it ran: the closer speaks for the channel now.
    if (channel.Cancelled()) {
        return;
    }
    // If the library connected but Result failed, the library's own error is reported when it has
    // a code. If the library did not connect, code 1 goes out with the connect error text. Either
    // way the failed event follows.
    if (!result || !ok) {
        if (ok) {
            if (channel.LibraryErrorCode() != 0) {
                NotifyError(ch, static_cast<uint32_t>(channel.LibraryErrorCode()),
                            channel.LibraryErrorText());
            }
        } else {
            NotifyError(ch, 1, kConnectErrorText);
        }
        ApplyEvent(index, ChannelEvent::kFailed);
        return;
    }
    // A failed play counts as a failed connect, unless a close cancelled it meanwhile.
    if (!channel.Play() || channel.Cancelled()) {
        if (!channel.Cancelled()) {
            ApplyEvent(index, ChannelEvent::kFailed);
        }
        return;
    }
    // A channel past a count that UpdateSettings lowered gets no bytes, yet still marks the camera
    // active.
    if (ch < m_channelCount.load()) {
        m_audioBytes[index] = m_wantAudio.load() ? 1 : 0;
        m_connectedBytes[index] = 1;
    }
    m_status.active = 1;
    ApplyEvent(index, ChannelEvent::kConnected);
}

void CapNetClient::WatchdogBody(const std::atomic<bool>& stop) {
    // The first tick comes one tick interval after the thread starts.
    auto nextTick = std::chrono::steady_clock::now() + m_timing.watchdogTick;
    for (;;) {
        bool lost = false;
        {
            std::unique_lock lock(m_tickMutex);
            m_tickWake.wait_until(lock, nextTick, [&] { return stop.load() || m_lossPending; });
            if (stop.load()) {
                return;
            }
            // The pending flag is taken and cleared under the mutex, so one wake answers every
            // loss set before it.
            lost = std::exchange(m_lossPending, false);
        }
        // A loss answered between ticks keeps the ticks where they were.
        if (lost) {
            // For a 1000 ms tick and a loss at 400 ms, the reconnect runs and the wait then
            // resumes toward the same 1000 ms deadline.
            ReconnectLost();
            continue;
        }
        Tick();
        // The next tick is measured from the end of this one, so a slow tick delays the next
        // instead of bunching them.
        nextTick = std::chrono::steady_clock::now() + m_timing.watchdogTick;
    }
}

void CapNetClient::ReconnectLost() {
    const CAMERA_SETTINGS settings = Settings();
    if (settings.enabled == 0) {
        return;
    }
    const uint64_t now = m_services.nowMs();
    for (uint32_t i = 0; i < settings.channelCount && i < kMaxCameraChannels; ++i) {
        if (!m_running.load()) {
            return;
        }
        WatchRecord& watch = m_watch[i];
        // The lost flag is consumed whether or not ReconnectOnLoss allows a reconnect, so a
        // declined loss is not retried here; the tick path still counts the silence.
        if (!watch.lost.exchange(false) ||
            !ReconnectOnLoss(watch.state.load(), watch.lossTryMs.load(), now)) {
            continue;
        }
        if (ReconnectTry(static_cast<int>(i))) {
            // Both times are stamped only when a connect started.
            watch.lastTryMs = now;
            watch.lossTryMs = now;
        }
    }
}

void CapNetClient::Tick() {
    const CAMERA_SETTINGS settings = Settings();
    // Nothing is watched for a disabled camera or for zero channels.
    if (settings.enabled == 0 || settings.channelCount == 0) {
        return;
    }
    const uint64_t now = m_services.nowMs();
    // The loop is bounded by both the settings' count and the slot count, and it stops as soon as
    // Close clears m_running.
    for (uint32_t i = 0; i < settings.channelCount && i < kMaxCameraChannels; ++i) {
        if (!m_running.load()) {
            return;
        }
        const int channel = static_cast<int>(i);
        WatchRecord& watch = m_watch[i];
        const uint32_t counter = watch.counter.load();
        uint32_t state = watch.state.load();
        // The verdict comes from values read before it; the compare-exchanges below let frames and
        // results that arrived meanwhile override it.
        const WatchdogVerdict verdict =
            WatchdogStep(state, counter, watch.interval.load(), watch.lastTryMs.load(), now);
        if (verdict.counted) {
            // A frame that restarted the count meanwhile wins.
            uint32_t expected = counter;
            watch.counter.compare_exchange_strong(expected, counter + 1);
        }
        // Only the hung-connect rule moves the state here; a result that came meanwhile wins.
        if (verdict.state != state && !watch.state.compare_exchange_strong(state, verdict.state)) {
            // A lost race skips this channel's action until the next tick.
            continue;
        }
        if (verdict.action == WatchdogAction::kReset) {
            // Reset gives the channel up. Retry reconnects, and stamps the try time only when a
            // connect started.
            GiveUp(channel);
        } else if (verdict.action == WatchdogAction::kRetry && ReconnectTry(channel)) {
            watch.lastTryMs = now;
        }
    }
}

bool CapNetClient::ReconnectTry(int channel) {
    const uint32_t state = m_watch[channel].state.load();
    // A connect already in flight is left alone, not closed under its result.
    if (state == kChannelConnecting || state == kChannelReconnecting) {
        return false;
    }
    // The channel closes before the enabled check, so for a disabled camera the channel ends
    // closed, with no new connect.
    CloseChannel(channel);
    const CAMERA_SETTINGS settings = Settings();
    if (settings.enabled == 0) {
        return false;
    }
    m_channels[channel]->Prepare();
    if (!StartConnect(channel, settings)) {
        return false;
    }
    // Traced only when a connect actually started.
    platform::NotepadTrace("%s : Reconnect Try, CH = %d\r\n", ChannelLabel(settings).c_str(),
                           channel);
    return true;
}

void CapNetClient::GiveUp(int channel) {
    // The owner gets a first-connect result for the given-up channel, whose bytes are now cleared;
    // its watch goes idle with kGiveUpIntervalTicks.
    CloseChannel(channel);
    WatchRecord& watch = m_watch[channel];
    watch.state = kChannelIdle;
    ResetWatch(watch, kGiveUpIntervalTicks);
    NotifyResult(static_cast<uint32_t>(channel), true);
}

}  // namespace control

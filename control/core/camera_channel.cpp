/*
 * Runs one camera stream around a CSocketRtsp: Prepare allocates the four buffers, Connect checks
 * the settings and either starts the library's connect at once for a dotted address or hands a
 * name lookup to the worker thread, and Result and Play then finish the connect from the library's
 * thread. Frames come back through StreamCallback into OnStream, which routes talk-back replies,
 * loss notices and audio or video to the frame path. The first channel also opens an HTTP event
 * push, whose parts OnPush turns into sensor, relay and motion notices. Close and Free take
 * m_starterMutex, stop the lookup, then take m_mutex, while callbacks read only the m_connected
 * and m_cancelled flags.
 */
#include "control/core/camera_channel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/trace/notepad_trace.h"

namespace control {

namespace {

// The audio and video buffers keep this many bytes in front for the frame header, and the library
// gets only the rest.
constexpr size_t kHeader = kFrameHeaderBytes;
// The library's code and text for a connection that could not be opened.
constexpr unsigned long kConnectFailureCode = 1;
constexpr std::string_view kConnectErrorText = "RTSP SOCKET : CONNECT ERROR";

// Copies text into a fixed field, cut to fit, always terminated.
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    // N - 1 leaves room for the terminator: 10 characters going into char[8] copy 7, with the NUL
    // at index 7.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Gives the first IPv4 address that getaddrinfo returns for host, as dotted text. An empty host, a
// failed lookup or a failed conversion gives none.
std::optional<std::string> ResolveIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    // AF_INET in the hints makes each result a sockaddr_in, so the cast holds. Only the first
    // result is used.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The text is copied out before freeaddrinfo releases the list.
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) {
        return std::nullopt;
    }
    return std::string(text);
}

// Each reset of m_async starts from this record: socket -1 so no descriptor is named, and a
// timeout of 5.
ASYNC_CON_OBJ FreshConnectRecord() {
    ASYNC_CON_OBJ record{};
    record.socket = -1;
    record.timeout = 5;
    return record;
}

}  // namespace

// m_frames is handed the member m_services, not the argument, and keeps a reference to it. Because
// m_services is declared before m_frames, it is built first and lives as long as the channel.
CCameraChannel::CCameraChannel(ChannelSink& sink, int index, const CameraServices& services)
    : m_sink(sink),
      m_index(index),
      m_services(services),
      m_async(FreshConnectRecord()),
      m_frames(index, sink, m_services) {}

CCameraChannel::~CCameraChannel() {
    // Free closes the connection and empties the buffers, so destroying a channel also ends its
    // lookup thread and library connection before the members go.
    Free();
}

// Buffers are allocated once and kept across connects. Connect fails until Prepare has run, and
// again after Free.
void CCameraChannel::Prepare() {
    std::lock_guard lock(m_mutex);
    // Cleared headers: the frame path writes them whole, but nothing stale shows before.
    if (m_audio.empty()) {
        m_audio.assign(kAudioBufferBytes, 0);
    }
    if (m_video.empty()) {
        m_video.assign(kVideoBufferBytes, 0);
    }
    if (m_metadata.empty()) {
        m_metadata.assign(kMetadataBufferBytes, 0);
    }
    if (m_push.empty()) {
        m_push.assign(kPushBufferBytes, 0);
    }
}

ConnectStart CCameraChannel::Connect(const CAMERA_SETTINGS& settings,
                                     const cb_struct& connectResult) {
    // The lookup thread takes m_mutex itself in LookUpAndStart, so it is stopped before m_mutex is
    // taken. Stopping it while holding m_mutex could wait forever.
    std::lock_guard starter(m_starterMutex);
    StopLookup();
    std::lock_guard lock(m_mutex);
    // Any earlier connection, push and talk-back state is closed first, so each connect starts
    // from a clean channel.
    CloseLocked();
    if (m_audio.empty() || m_video.empty() || m_metadata.empty() || m_push.empty()) {
        return ConnectStart::kFailed;
    }
    const std::optional<std::string> path = StreamPathAt(settings.streamNames, m_index);
    if (HasLineBreak(settings.user) || HasLineBreak(settings.password) ||
        (path && HasLineBreak(*path))) {
        platform::NotepadTrace("Connect refused: line break in user, password or stream name\r\n");
        return ConnectStart::kRefusedInput;
    }
    // A missing path is checked only after the line-break test, so refused input is reported as
    // such.
    if (!path) {
        return ConnectStart::kFailed;
    }
    // PendingConnect holds everything except the address. The lambda captures it by value, so the
    // lookup thread owns its own copy after Connect returns.
    PendingConnect pending;
    pending.host = settings.host;
    pending.con.port = settings.rtspPort;
    pending.con.timeout = settings.connectTimeout;
    CopyField(pending.con.user, settings.user);
    CopyField(pending.con.password, settings.password);
    pending.con.want_audio = settings.wantAudio != 0 ? 1 : 0;
    // Metadata is always requested; audio only when the settings ask for it.
    pending.con.want_metadata = 1;
    pending.transport = settings.transport;
    pending.path = *path;
    pending.connectResult = connectResult;
    pending.webPort = settings.webPort;
    in_addr literal{};
    // inet_pton returns 1 only for a valid IPv4 literal. Such a host starts at once on this
    // thread, and any other text goes to the lookup.
    if (::inet_pton(AF_INET, settings.host.c_str(), &literal) == 1) {
        return StartLocked(pending, settings.host) ? ConnectStart::kStarted : ConnectStart::kFailed;
    }
    // A name may keep a name server waiting for seconds: never on the caller's thread.
    if (!m_lookup.Start(
            [this, pending](const std::atomic<bool>& stop) { LookUpAndStart(pending, stop); })) {
        // The worker did not start: nothing was sent, and no failure will reach the sink.
        return ConnectStart::kFailed;
    }
    return ConnectStart::kStarted;
}

std::optional<std::string> CCameraChannel::Resolve(const std::string& host) const {
    // A resolver supplied in the services replaces getaddrinfo when it is set.
    return m_services.resolveIpv4 ? m_services.resolveIpv4(host) : ResolveIpv4(host);
}

// Runs on the lookup thread. The name is resolved without m_mutex, so a close is not held behind a
// slow lookup. stop is read under the lock, so a close that began during the lookup wins and no
// connect starts.
void CCameraChannel::LookUpAndStart(const PendingConnect& pending, const std::atomic<bool>& stop) {
    const std::optional<std::string> address = Resolve(pending.host);
    unsigned long code = 0;
    char text[kLibraryErrorChars] = {};
    {
        std::lock_guard lock(m_mutex);
        if (stop.load()) {
            return;
        }
        if (!address) {
            platform::NotepadTrace("Get IP Fail : %s\r\n", pending.host.c_str());
            // A failed lookup reports kConnectFailureCode, with the host in the text, for example
            // "Get IP Fail : name".
            code = kConnectFailureCode;
            std::snprintf(text, sizeof text, "Get IP Fail : %s", pending.host.c_str());
        } else if (StartLocked(pending, *address)) {
            return;
        } else {
            // StartLocked left the library's code and text in the members. They are copied here
            // under the lock because CloseLocked clears them.
            code = m_errorCode;
            std::memcpy(text, m_errorText, sizeof text);
        }
    }
    // Outside the lock, as a connect result is: the sink tells the owner.
    m_sink.ConnectFailed(m_index, static_cast<uint32_t>(code), text);
}

void CCameraChannel::StopLookup() {
    m_lookup.Stop();
}

// Requires m_mutex. The connect record is rebuilt with this channel as its token and the caller's
// result callback before the library sees it.
bool CCameraChannel::StartLocked(const PendingConnect& pending, const std::string& address) {
    CON_OBJ con = pending.con;
    CopyField(con.host, address);

    m_async = FreshConnectRecord();
    m_async.token = this;
    m_async.callback = pending.connectResult;

    cb_struct frames{};
    frames.user = this;
    frames.fn1 = &CCameraChannel::StreamCallback;
    // Audio and video are handed to the library past their header, so the frame path can write the
    // header in front. With a 48-byte header, the 32,048-byte audio buffer gives the library
    // 32,000 bytes starting at offset 48. The metadata buffer has no header.
    m_rtsp = std::make_unique<CSocketRtsp>(m_audio.data() + kHeader, m_video.data() + kHeader,
                                           m_metadata.data(), &frames, m_audio.size() - kHeader,
                                           m_video.size() - kHeader, m_metadata.size());
    // The connect thread reads these as soon as CONNECT has started it.
    m_connection = con;
    // m_connection keeps the RTSP credentials but takes the web port, for the event push's HTTP
    // connection.
    m_connection.port = pending.webPort;
    m_cancelled = false;
    // CONNECT takes a mutable char*, so the path is copied into a local string.
    std::string streamPath = pending.path;
    if (m_rtsp->CONNECT(&con, pending.transport, streamPath.data(), &m_async) != 1) {
        m_rtsp->GetError(&m_errorCode, m_errorText);
        // A refusal without a library code still gets kConnectFailureCode and its text, so a
        // failure never reports code 0.
        if (m_errorCode == 0) {
            m_errorCode = kConnectFailureCode;
            CopyField(m_errorText, kConnectErrorText);
        }
        // Dropping m_rtsp makes Result and Play return 0.
        m_rtsp.reset();
        return false;
    }
    return true;
}

// Connect thread. ok is passed to RESULT and its value returned, or 0 once closed or cancelled.
// Success marks the channel connected, which opens the frame, talk-back and push paths. Failure
// keeps the library's error for LibraryErrorCode.
int CCameraChannel::Result(bool ok) {
    if (!m_rtsp || m_cancelled.load()) {
        return 0;
    }
    const int r = m_rtsp->RESULT(ok ? 1 : 0);
    if (ok && r) {
        m_connected = true;
        // Cancellation is checked again because a close may have begun while RESULT ran. Only
        // index 0 opens the event push.
        if (m_index == 0 && !m_cancelled.load()) {
            StartEventPush();
        }
        return r;
    }
    m_rtsp->GetError(&m_errorCode, m_errorText);
    return r;
}

// Uses the m_connection that StartLocked set. Credentials holding CR or LF give no path, and so no
// push.
void CCameraChannel::StartEventPush() {
    const std::optional<std::string> path = EventPushPath(
        std::string_view(m_connection.user, strnlen(m_connection.user, sizeof m_connection.user)),
        std::string_view(m_connection.password,
                         strnlen(m_connection.password, sizeof m_connection.password)));
    if (!path) {
        return;
    }
    cb_struct push{};
    push.user = this;
    push.fn1 = &CCameraChannel::PushCallback;
    m_http = std::make_unique<CSocketHttp>(&push, m_push.data(), m_push.size());
    std::string target = *path;
    if (m_http->CGI_Cmd_ServerPushStart(&m_connection, target.data(), 0) != 1) {
        platform::NotepadTrace("Event push failed: the channel plays without events\r\n");
        m_http.reset();
        return;
    }
    // Element 0 keeps its initial 1. Element 1 starts at 0 on each new push, and the sink is told
    // both before any part arrives.
    m_sensorNotice[1] = 0;
    m_relayNotice[1] = 0;
    m_sink.EventNotice(9, reinterpret_cast<uintptr_t>(m_sensorNotice));
    m_sink.EventNotice(10, reinterpret_cast<uintptr_t>(m_relayNotice));
}

// Connect thread. Returns PLAY's value, or 0 before a successful Result or after a close.
int CCameraChannel::Play() {
    if (!m_rtsp || !m_connected.load() || m_cancelled.load()) {
        return 0;
    }
    return m_rtsp->PLAY();
}

void CCameraChannel::Close() {
    std::lock_guard starter(m_starterMutex);
    StopLookup();
    std::lock_guard lock(m_mutex);
    CloseLocked();
}

// Requires m_mutex. m_cancelled is set first, so a Result or callback racing with the close backs
// out. The frame path is reset only after CLOSE, once no frame callback can run.
void CCameraChannel::CloseLocked() {
    m_cancelled = true;
    m_connected = false;
    if (m_rtsp) {
        // Cancels a pending connect and waits for the connect thread, fails a RESULT or PLAY in
        // flight, and lets no frame callback run after it.
        m_rtsp->CLOSE();
    }
    // The push is stopped before its object is destroyed.
    if (m_http) {
        m_http->CGI_Cmd_ServerPushStop();
        m_http.reset();
    }
    m_rtsp.reset();
    m_async = FreshConnectRecord();
    m_frames.Reset();
    {
        // Talk-back state has its own lock because the stream callback writes it.
        std::lock_guard talk(m_talkMutex);
        m_talk = TalkbackFlags{};
    }
    // Cleared so a later failure cannot show this connection's error.
    m_errorCode = 0;
    m_errorText[0] = '\0';
}

void CCameraChannel::Free() {
    std::lock_guard starter(m_starterMutex);
    StopLookup();
    std::lock_guard lock(m_mutex);
    CloseLocked();
    // Assigning {} empties the vectors; Prepare must run again before a connect.
    m_audio = {};
    m_video = {};
    m_metadata = {};
    m_push = {};
}

// user is the channel set as frames.user in StartLocked. A null user or info is ignored.
void CCameraChannel::StreamCallback(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    if (user != nullptr && info != nullptr) {
        static_cast<CCameraChannel*>(user)->OnStream(*info);
    }
}

void CCameraChannel::PushCallback(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    if (user != nullptr && info != nullptr) {
        static_cast<CCameraChannel*>(user)->OnPush(*info);
    }
}

// Library frame thread. word[0] holds either a control value (0, 1 or 2) or a fourcc. Talk-back
// replies (2) apply even before the connect completes; everything else waits for m_connected.
// Metadata and unknown classes are dropped.
void CCameraChannel::OnStream(const StreamFrameInfo& info) {
    const uint32_t w0 = info.word[0];
    if (w0 == 2) {
        std::lock_guard talk(m_talkMutex);
        ApplyTalkbackReply(m_talk, info.word[1], info.word[2], info.word[3]);
        return;
    }
    if (!m_connected.load()) {
        return;
    }
    if (w0 == 0) {
        // Clearing m_connected stops frames and push parts until the next successful Result.
        m_connected = false;
        m_sink.StatusNotice(m_index, 100, 0);
        return;
    }
    if (w0 == 1) {
        m_sink.DeliverFrame(m_index, nullptr);
        return;
    }
    switch (ClassifyFourCC(w0)) {
        case 1:
            m_frames.OnAudio(m_audio.data(), m_audio.size(), info);
            break;
        case 2:
            m_frames.OnVideo(m_video.data(), m_video.size(), info);
            break;
        default:
            break;
    }
}

// Push thread. A word[0] of 1 marks a part whose length is word[1]. A claimed 200,000 bytes reads
// only the 131,072 the buffer holds.
void CCameraChannel::OnPush(const StreamFrameInfo& info) {
    if (info.word[0] != 1 || !m_connected.load()) {
        return;
    }
    // The part has no terminator of its own when it fills the buffer.
    const size_t length = std::min<size_t>(info.word[1], m_push.size());
    const std::optional<CameraEvents> events =
        ParseCameraEvents(std::string_view(m_push.data(), length));
    if (!events) {
        return;
    }
    // EventChanges has already stored the new values in m_events, so each case reports the current
    // state. Only values that changed are notified.
    for (const uint32_t code : EventChanges(m_events, *events)) {
        switch (code) {
            case 9:
                m_sensorNotice[1] = m_events.sensor ? 1 : 0;
                m_sink.EventNotice(9, reinterpret_cast<uintptr_t>(m_sensorNotice));
                break;
            case 10:
                m_relayNotice[1] = m_events.relay ? 1 : 0;
                m_sink.EventNotice(10, reinterpret_cast<uintptr_t>(m_relayNotice));
                break;
            default:
                // Code 8, motion, is passed as a single word rather than a pair.
                m_motionNotice = m_events.motion ? 1 : 0;
                m_sink.EventNotice(8, reinterpret_cast<uintptr_t>(&m_motionNotice));
                break;
        }
    }
}

// m_mutex stays held across the library call; only the talk lock is released before it. A command
// is sent only when TalkbackSwitch returns one.
void CCameraChannel::SetTwoWay(bool on) {
    std::lock_guard lock(m_mutex);
    if (!m_connected.load() || !m_rtsp) {
        return;
    }
    std::optional<int> send;
    {
        std::lock_guard talk(m_talkMutex);
        send = TalkbackSwitch(m_talk, on);
    }
    // Outside the talk-back lock: the library delivers replies with its own lock held.
    if (send) {
        m_rtsp->TWOWAY_ONOFF(*send);
    }
}

int CCameraChannel::TwoWayState() {
    std::lock_guard talk(m_talkMutex);
    return TalkbackStateOf(m_talk);
}

// Returns the member m_format, so the pointer lasts as long as the channel, but the next call
// overwrites its values. Values are taken only when GETTWAYINFO returns 2.
const TwoWayFormat* CCameraChannel::GetTwoWayFormat() {
    std::lock_guard lock(m_mutex);
    if (!m_connected.load() || !m_rtsp) {
        return nullptr;
    }
    unsigned int fourcc = 0, rate = 0, parameter = 0;
    if (m_rtsp->GETTWAYINFO(&fourcc, &rate, &parameter) != 2) {
        return nullptr;
    }
    m_format.fourcc = fourcc;
    m_format.clockRate = rate;
    m_format.parameter = parameter;
    return &m_format;
}

// Both flags are read under the talk lock, which is released before the send. Returns 0 unless
// talk-back is on and granted.
int CCameraChannel::SendTwoWay(std::span<const uint8_t> payload) {
    std::lock_guard lock(m_mutex);
    if (!m_connected.load() || !m_rtsp) {
        return 0;
    }
    {
        std::lock_guard talk(m_talkMutex);
        if (!m_talk.on || !m_talk.granted) {
            return 0;
        }
    }
    // The library only reads the bytes.
    return m_rtsp->TWOWAY_SEND(const_cast<uint8_t*>(payload.data()),
                               static_cast<unsigned int>(payload.size()));
}

}  // namespace control

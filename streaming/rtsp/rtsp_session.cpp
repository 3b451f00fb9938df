#include "streaming/rtsp/rtsp_session.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>

#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/common/crypto.h"
#include "streaming/common/header_block.h"
#include "streaming/common/request_text.h"
#include "streaming/rtsp/client_port_table.h"
#include "streaming/rtsp/rtsp_request.h"
#include "streaming/rtsp/rtsp_url.h"
#include "streaming/rtsp/tunnel_cookie.h"
#include "streaming/transport/interleaved_receiver.h"

namespace streaming {
namespace {

std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string Joined(std::string_view first, const std::string& second) {
    return second.empty() ? std::string(first) : std::string(first) + ", " + second;
}

Step KeepAliveStepOf(KeepAliveMethod method) {
    return method == KeepAliveMethod::kSetParameter   ? Step::kSetParameter
           : method == KeepAliveMethod::kGetParameter ? Step::kGetParameter
                                                      : Step::kOptions;
}

}  // namespace

// The session's side of a shared readiness thread. It outlives a close from inside its own call
// (the loop holds it through the call), so that call can end without touching the session.
class CRtspSession::SharedReader final : public ReadinessClient {
public:
    explicit SharedReader(CRtspSession& session) : m_session(session) {}

    uint64_t OnReady(bool readable, uint64_t nowMs) override {
        if (closed.load()) {
            return kLeave;
        }
        callThread.store(std::this_thread::get_id());
        const uint64_t next = m_session.ReaderStep(*this, readable, nowMs);
        // The session may be gone here: only this object is used.
        callThread.store(std::thread::id());
        if (next == kLeave) {
            running = false;
        }
        return next;
    }
    bool InOwnCall() const { return callThread.load() == std::this_thread::get_id(); }

    std::atomic<bool> closed{false};
    std::atomic<bool> running{true};
    std::atomic<std::thread::id> callThread{};
    // The reading thread's own.
    std::vector<RTPOverRTSPTransmitter*> transmitters;
    std::vector<rtp::RtpSession*> rounds;
    uint64_t startMs = 0;
    uint64_t nextKeepAliveMs = 0;
    // The last keep-alive sent (its CSeq 0 once answered or given up) and the methods the camera
    // refused.
    KeepAliveMethod keepAliveMethod = KeepAliveMethod::kNone;
    uint32_t keepAliveCSeq = 0;
    RefusedKeepAlives refusedKeepAlives = 0;
    // What the last keep-alive's line carried, the 401s it answered, and whether it goes out
    // again at once (the camera renewed its nonce).
    AuthorizationSent keepAliveSent;
    ChallengeRound keepAliveRound;
    bool repeatKeepAlive = false;
    // Whether the request before the outstanding keep-alive had its reply (PLAY's had), and
    // whether the last one sent has had its own.
    bool previousAnswered = true;
    bool lastAnswered = true;
    // Close's TEARDOWN, sent on the host's thread and answered here: no keep-alive goes out
    // meanwhile.
    std::atomic<bool> tearingDown{false};
    std::mutex teardownMutex;
    std::condition_variable teardownDone;
    uint32_t teardownCSeq = 0;  // 0: none outstanding
    AuthorizationSent teardownSent;
    ChallengeRound teardownRound;
    bool teardownFinished = false;
    // Interleaved frames on a channel no medium was set up on.
    uint64_t strayFrames = 0;
    uint8_t strayChannel = 0;
    uint64_t lastDataMs = 0;
    uint64_t lastRoundMs = 0;
    InterleavedReceiver receiver;
    // The socket-watch transports: the keep-alive whose reply is awaited (its step, kNone when
    // none), the reply's bytes so far and the body still to skip.
    Step awaited = Step::kNone;
    std::string reply;
    bool inBody = false;
    bool answered = false;  // the reply read is the awaited one's, not a late earlier one's
    size_t bodyLeft = 0;
    uint64_t replyDeadlineMs = 0;
    // The media a close from inside this reader's call took away, freed once the call is over.
    std::unique_ptr<CMediaSession> retired;

private:
    CRtspSession& m_session;
};

CRtspSession::CRtspSession(std::string_view userAgentProduct, const RtspTimings& timings,
                           const HostTargets& host, const RtspVariant& variant)
    : m_timings(timings),
      m_host(host),
      m_variant(variant),
      m_receive(timings.socket),
      m_send(timings.socket),
      m_userAgent(UserAgentLine(userAgentProduct)),
      m_response(kResponseBufferBytes + 1, '\0'),
      m_error(variant.dialect) {}

CRtspSession::~CRtspSession() {
    Close();
}

int CRtspSession::Connect(const CON_OBJ& con, uint32_t mode, const char* streamPath,
                          ASYNC_CON_OBJ* async) {
    m_mode = mode;
    m_wanted = {true, con.want_audio != 0, con.want_metadata != 0};
    std::string host = FieldText(con.host, sizeof con.host);
    std::string path = streamPath != nullptr ? streamPath : "";
    std::string user = FieldText(con.user, sizeof con.user);
    std::string password = FieldText(con.password, sizeof con.password);
    m_auth.Reset(user, password);
    m_challengeCount = 0;
    // Text from the host goes into request lines and headers: a line break would forge one.
    if (HasLineBreak(host) || HasLineBreak(path) || HasLineBreak(user) || HasLineBreak(password)) {
        platform::NotepadTrace("line break in connection text refused\r\n");
        return Fail(streaming::Error::Make(Service::kRtsp, Step::kConnect, Cause::kRefused, 0,
                                           "line break in the connection's text"));
    }
    m_url = MakeRtspUrl(EscapeForRequestLine(host), con.port, EscapeForRequestLine(path));
    m_tunnelPath = EscapeForRequestLine(path);
    m_tunnelPath.insert(m_tunnelPath.begin(), '/');
    m_hostText = host;
    m_port = con.port;
    m_tunnelOpen = false;
    // The connect thread records its failure before it calls back, as a synchronous connect
    // does before it returns.
    auto recordFailure = [this](const streaming::Error& failed) { Fail(failed); };
    if (streaming::Error failed = m_receive.ConnectRtsp(con, async, recordFailure); !failed.Ok()) {
        return Fail(failed);
    }
    return 1;
}

std::string CRtspSession::Authorization(std::string_view method, std::string_view uri) const {
    return m_auth.AuthorizationLine(method, uri);
}

bool CRtspSession::SendRequest(const std::string& text) {
    if (Aborted()) {
        return false;
    }
    if (ReadinessLoops::OnLoopThread()) {
        // A host request from inside a callback must not stall the other streams of the thread.
        return SendFromReader({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, {}) ==
               CTcpSocket::SendOutcome::kSent;
    }
    if (m_mode == TRANSPORT_HTTP_TUNNEL) {
        return m_send.Send(Base64Encode(text));
    }
    return m_receive.Send(text);
}

int CRtspSession::Fail(const streaming::Error& error) {
    m_error.Record(error);
    return 0;
}

streaming::Error CRtspSession::ReceiveError(Step step) const {
    return m_receive.ReadError(Service::kRtsp, step);
}

streaming::Error CRtspSession::SendError(Step step) const {
    const CTcpSocket& connection = m_mode == TRANSPORT_HTTP_TUNNEL ? m_send : m_receive;
    return streaming::Error::Make(Service::kRtsp, step, Cause::kSendFailed, connection.SendErrno(),
                                  Aborted() ? "closed" : "")
        .At(connection.Host(), connection.Port());
}

streaming::Error CRtspSession::Failure(Step step, std::string reason) const {
    return streaming::Error::Make(Service::kRtsp, step, Cause::kFailed, 0, std::move(reason))
        .At(m_receive.Host(), m_receive.Port());
}

CRtspSession::ReplyRead CRtspSession::ReadReplyHeader(HeaderBlock& reply, Step step, int waitMs,
                                                      streaming::Error* failure) {
    // The whole reply shares one wait from here, frames ahead of it included: a peer that
    // dribbles bytes cannot hold a request open longer than that.
    const platform::Deadline deadline(waitMs);
    // Interleaved media may already flow (a shared stream sends RTCP once set up): frames
    // ahead of the reply go to their media.
    if (IsInterleavedMode(m_mode)) {
        const auto transmitters = InterleavedTransmitters();
        while (m_receive.PeekByte(deadline.RemainingMs()) == '$' && !deadline.Passed()) {
            if (!ReadInterleaved(m_receive, transmitters, m_timings.transport.interleaved)) {
                break;
            }
        }
    }
    std::fill(m_response.begin(), m_response.end(), '\0');
    int n = m_receive.ReadHeader(m_response.data(), kResponseBufferBytes, deadline.RemainingMs());
    std::string_view header(m_response.data(), n > 0 ? static_cast<size_t>(n) : 0);
    // A header that fills the whole buffer cannot be told from the data after it.
    if (n <= 0 || !HeaderComplete(header)) {
        // A reply that came and cannot be taken says why (a challenge too large among them).
        streaming::Error failed = ReceiveError(step);
        if (n > 0) {
            failed = Failure(step, "header larger than the response buffer");
            failed.cause = Cause::kRefusedReply;
        }
        if (step != Step::kTeardown) {  // its reply is barely waited for: no news when missing
            Fail(failed);
        }
        if (failure != nullptr) {
            *failure = failed;
        }
        return ReplyRead::kReceiveError;
    }
    reply = ParseReplyHeader(header);
    if (!reply.status) {
        platform::NotepadTrace("reply without a status: %.80s\r\n", reply.statusLine.c_str());
        streaming::Error malformed = Failure(step, "reply without a status");
        malformed.cause = Cause::kRefusedReply;
        if (step != Step::kTeardown) {
            Fail(malformed);
        }
        return ReplyRead::kNoStatus;
    }
    return ReplyRead::kOk;
}

CRtspSession::ReplyRead CRtspSession::SendAndReadHeader(const std::string& request, Step step,
                                                        bool afterChallenge, HeaderBlock& reply,
                                                        streaming::Error* failure) {
    streaming::Error failed;
    ReplyRead read = ReplyRead::kReceiveError;
    if (!SendRequest(request)) {
        failed = SendError(step);
    } else if (read = ReadReplyHeader(reply, step, m_timings.replyWaitMs, &failed);
               read != ReplyRead::kReceiveError) {
        return read;
    }
    const bool closed = failed.cause == Cause::kSendFailed ||
                        (failed.cause == Cause::kFailed && failed.reason != "timed out");
    if (afterChallenge && closed) {
        // A camera that closes the connection after its 401: the bare receive error would
        // hide that the request was being answered.
        failed.reason = CauseText(failed) + " after a 401";
        failed.sysError = 0;
        failed.cause = Cause::kAfterChallenge;
    }
    Fail(failed);
    if (failure != nullptr) {
        *failure = failed;
    }
    return ReplyRead::kReceiveError;
}

streaming::Error CRtspSession::DiscardBody(const HeaderBlock& reply, Step step) {
    auto length = ContentLength(reply.lines);
    if (!length || *length <= 0) {
        return {};
    }
    if (static_cast<unsigned long long>(*length) > kMaxDiscardedBody) {
        return Failure(
            step, "reply body of " + std::to_string(*length) + " bytes, more than is read past");
    }
    char scratch[4096];
    auto left = static_cast<size_t>(*length);
    const platform::Deadline deadline(m_timings.bodyWaitMs);
    while (left > 0) {
        size_t chunk = std::min(left, sizeof scratch);
        if (m_receive.ReadExact(scratch, chunk, deadline.RemainingMs()) <= 0) {
            streaming::Error failed = ReceiveError(step);
            failed.reason = "reply body: " + failed.reason;
            return failed;
        }
        left -= chunk;
    }
    return {};
}

void CRtspSession::RecordStatusError(const HeaderBlock& reply, Step step) {
    Fail(streaming::Error::FromStatus(Service::kRtsp, step, *reply.status, reply.statusLine)
             .At(m_receive.Host(), m_receive.Port()));
}

bool CRtspSession::Succeeded(const HeaderBlock& reply, Step step) {
    if (*reply.status == 200) {
        return true;
    }
    RecordStatusError(reply, step);
    return false;
}

streaming::Result<HeaderBlock> CRtspSession::Exchange(const std::string& request, Step step,
                                                      bool afterChallenge) {
    HeaderBlock reply;
    streaming::Error failed;
    const ReplyRead read = SendAndReadHeader(request, step, afterChallenge, reply, &failed);
    if (read == ReplyRead::kReceiveError) {
        return failed;
    }
    if (failed = DiscardBody(reply, step); !failed.Ok()) {
        Fail(failed);
        return failed;
    }
    if (read == ReplyRead::kNoStatus) {
        streaming::Error malformed = Failure(step, "reply without a status");
        malformed.cause = Cause::kRefusedReply;
        return malformed;
    }
    return reply;
}

streaming::Result<HeaderBlock> CRtspSession::ExchangeAnswering(
    std::string_view method, const std::string& uri, Step step,
    const std::function<std::string(uint32_t cseq, const std::string& auth)>& request) {
    ChallengeRound round;
    for (bool again = false;; again = true) {
        const uint32_t cseq = ++m_cseq;
        AuthorizationSent sent;
        const std::string auth = m_auth.AuthorizationLine(method, uri, &sent);
        auto reply = Exchange(request(cseq, auth), step, again);
        // Only the keep-alives a host sends itself come here besides the connect's requests.
        const bool connectStep = step != Step::kGetParameter && step != Step::kSetParameter;
        if (!reply || *reply->status != 401 ||
            !AnswerChallenge(*reply, step, sent, round, connectStep)) {
            return reply;
        }
    }
}

bool CRtspSession::AnswerChallenge(const HeaderBlock& reply, Step step,
                                   const AuthorizationSent& sent, ChallengeRound& round,
                                   bool connectStep) {
    if (connectStep) {
        ++m_challengeCount;
        RecordStatusError(reply, step);
    }
    // A camera that locks an account counts every refused line: the same credentials go out
    // again only under another scheme or a nonce the camera has not refused.
    const auto challenge = FindChallenge(reply.lines);
    if (!challenge || !m_auth.IsNew(sent, *challenge)) {
        return false;
    }
    // A renewed nonce is current for every request from here, repeated or not.
    if (!m_auth.Learn(*challenge)) {
        platform::NotepadTrace("Basic refused: the camera asked for Digest before\r\n");
        return false;
    }
    const bool refused = sent.scheme != AuthorizationSent::Scheme::kNone;
    if ((refused && round.renewed) || (connectStep && m_challengeCount > kConnectChallenges) ||
        !m_auth.CanAnswer()) {
        return false;
    }
    round.renewed = round.renewed || refused;
    return true;
}

int CRtspSession::SendOptions() {
    // The tunnel opens once per sequence; a repeated OPTIONS reuses it.
    if (m_mode == TRANSPORT_HTTP_TUNNEL && !m_tunnelOpen) {
        if (!OpenTunnel()) {
            return 0;
        }
        m_tunnelOpen = true;
    }
    auto reply = ExchangeAnswering("OPTIONS", m_url, Step::kOptions,
                                   [&](uint32_t cseq, const std::string& auth) {
                                       return FormatOptions({m_url, cseq, auth, m_userAgent});
                                   });
    if (!reply || !Succeeded(*reply, Step::kOptions)) {
        return 0;
    }
    if (auto value = FindHeader(reply->lines, "Public")) {
        m_public = std::string(*value);
    }
    return 1;
}

int CRtspSession::SendDescribe() {
    HeaderBlock reply;
    ChallengeRound round;
    for (bool again = false;; again = true) {
        const uint32_t cseq = ++m_cseq;
        AuthorizationSent sent;
        std::string auth = m_auth.AuthorizationLine("DESCRIBE", m_url, &sent);
        ReplyRead read = SendAndReadHeader(FormatDescribe({m_url, cseq, auth, m_userAgent}),
                                           Step::kDescribe, again, reply);
        if (read == ReplyRead::kReceiveError) {
            return 0;
        }
        const unsigned status = reply.status.value_or(0);
        if (status == 200 || status == 301 || status == 302) {
            break;
        }
        if (streaming::Error failed = DiscardBody(reply, Step::kDescribe); !failed.Ok()) {
            return Fail(failed);
        }
        if (read == ReplyRead::kNoStatus) {
            return 0;
        }
        if (status == 401) {
            if (AnswerChallenge(reply, Step::kDescribe, sent, round, true)) {
                continue;
            }
            return 0;
        }
        RecordStatusError(reply, Step::kDescribe);
        return 0;
    }

    long long length = ContentLength(reply.lines).value_or(0);
    if (auto base = FindHeader(reply.lines, "Content-Base"); base && !base->empty()) {
        m_url = EscapeForRequestLine(AbsoluteBaseUrl(*base, m_url));
    }
    // The body goes into the response buffer: a description that does not fit is refused.
    if (length <= 0 || static_cast<unsigned long long>(length) > kResponseBufferBytes) {
        return Fail(Failure(Step::kDescribeBody, "Content-Length " + std::to_string(length) +
                                                     " outside 1.." +
                                                     std::to_string(kResponseBufferBytes)));
    }
    std::fill(m_response.begin(), m_response.end(), '\0');
    if (m_receive.ReadExact(m_response.data(), static_cast<size_t>(length), m_timings.bodyWaitMs) <=
        0) {
        return Fail(ReceiveError(Step::kDescribeBody));
    }
    m_mediaSession = std::make_unique<CMediaSession>();
    m_mediaSession->Parse(std::string_view(m_response.data(), static_cast<size_t>(length)),
                          m_variant.sdp);
    m_aggregateUrl =
        AggregateUrl(m_url, EscapeForRequestLine(m_mediaSession->Description().control));

    for (int index = CMediaSession::kVideo; index <= CMediaSession::kMetadata; ++index) {
        if (m_mediaSession->FindMedium(index) == nullptr || !m_wanted[index]) {
            continue;
        }
        if (!SendSetup(index)) {
            platform::NotepadTrace("SendRtspSetup error : iMedia = %d....\r\n", index);
            if (index == CMediaSession::kVideo ||
                (index == CMediaSession::kAudio && m_variant.audioRequired)) {
                return 0;
            }
            m_wanted[index] = false;
        }
    }
    return 1;
}

void CRtspSession::SetClientPorts(int mediumIndex, uint16_t rtpPort, uint16_t rtcpPort) {
    m_media.at(mediumIndex).clientRtpPort = rtpPort;
    m_media.at(mediumIndex).clientRtcpPort = rtcpPort;
}

int CRtspSession::SendSetup(int mediumIndex) {
    CMediaSubSession* medium = m_mediaSession ? m_mediaSession->FindMedium(mediumIndex) : nullptr;
    if (medium == nullptr) {
        return 0;
    }
    MediumState& state = m_media.at(mediumIndex);
    if (m_mode == TRANSPORT_MULTICAST) {
        state.clientRtpPort = medium->Sdp().port;
        state.clientRtcpPort = static_cast<uint16_t>(medium->Sdp().port + 1);
    } else if (m_mode != TRANSPORT_UDP) {
        state.clientRtpPort = state.clientRtcpPort = 0;
    }
    std::string control = EscapeForRequestLine(medium->Sdp().control);
    std::string setupUrl = JoinSetupUrl(m_url, control);
    std::string transport =
        TransportLine(m_mode, mediumIndex, state.clientRtpPort, state.clientRtcpPort);

    auto reply = ExchangeAnswering(
        "SETUP", setupUrl, Step::kSetup, [&](uint32_t cseq, const std::string& auth) {
            return FormatSetup({m_url, cseq, auth, m_userAgent}, setupUrl, m_sessionId, transport);
        });
    if (!reply || !Succeeded(*reply, Step::kSetup)) {
        return 0;
    }
    std::optional<TransportFields> fields;
    if (auto value = FindHeader(reply->lines, "Transport")) {
        fields = ParseTransportFields(*value);
    }
    if (!TransportFitsMode(m_mode, fields)) {
        platform::NotepadTrace("SETUP reply with another transport than asked\r\n");
        return Fail(Failure(Step::kSetup, "reply with another transport than asked"));
    }
    medium->MarkSetUp();
    if (auto value = FindHeader(reply->lines, "Session")) {
        if (auto session = ParseSessionHeader(*value)) {
            // The first SETUP's session is the one every later request names, whatever a
            // camera answers to the later SETUPs.
            if (m_sessionId.empty()) {
                m_sessionId = session->id;
            }
            if (session->timeout && session->id == m_sessionId) {
                m_keepAliveSeconds = *session->timeout;
                medium->SetKeepAliveSeconds(*session->timeout);
            }
        }
    }
    if (fields) {
        medium->SetAnnouncedSender(fields->source.value_or(""), fields->ssrc);
    }
    if (auto chosen = MediumTransportFor(m_mode, InterleavedChannels(mediumIndex), fields)) {
        if (fields && !fields->interleaved && IsInterleavedMode(m_mode)) {
            platform::NotepadTrace("SETUP reply without interleaved=: channels %u-%u as asked\r\n",
                                   unsigned{chosen->rtpChannel}, unsigned{chosen->rtcpChannel});
        }
        state.serverAddress = chosen->address;
        state.serverRtpPort = chosen->serverPort;
        state.serverRtcpPort =
            chosen->serverPort == 0 ? 0 : static_cast<uint16_t>(chosen->serverPort + 1);
        medium->SetTransport(chosen->rtpChannel, chosen->rtcpChannel, state.clientRtpPort,
                             chosen->serverPort);
        medium->SetGroupAddress(chosen->address);
    }
    return 1;
}

int CRtspSession::SendPlay() {
    if (m_sessionId.empty()) {
        // Nothing was set up: say whether the description offered anything to set up.
        bool described = false;
        bool wanted = false;
        for (int index = CMediaSession::kVideo; index <= CMediaSession::kMetadata; ++index) {
            if (m_mediaSession && m_mediaSession->FindMedium(index) != nullptr) {
                described = true;
                wanted = wanted || m_wanted[index];
            }
        }
        return Fail(!described ? Failure(Step::kMediaSession, "no medium in the description")
                    : !wanted  ? Failure(Step::kMediaSession, "no wanted medium in the description")
                               : Failure(Step::kPlay, "no Session from SETUP"));
    }
    const std::string& url = SessionUrl();
    auto reply =
        ExchangeAnswering("PLAY", url, Step::kPlay, [&](uint32_t cseq, const std::string& auth) {
            return FormatPlay({url, cseq, auth, m_userAgent}, m_sessionId);
        });
    if (!reply || !Succeeded(*reply, Step::kPlay)) {
        return 0;
    }
    if (auto value = FindHeader(reply->lines, "Date")) {
        m_date = std::string(*value);
    }
    return 1;
}

std::string CRtspSession::TeardownText(uint32_t cseq, AuthorizationSent& sent) const {
    const std::string& url = SessionUrl();
    const std::string auth = m_auth.AuthorizationLine("TEARDOWN", url, &sent);
    return FormatSessionRequest("TEARDOWN", {url, cseq, auth, m_userAgent}, m_sessionId);
}

int CRtspSession::SendTeardown(bool readReply) {
    if (m_sessionId.empty()) {
        return 0;
    }
    ChallengeRound round;
    for (;;) {
        AuthorizationSent sent;
        if (!SendRequest(TeardownText(++m_cseq, sent))) {
            return 0;
        }
        // The answer hardly matters; it is read if it is already there so nothing is left
        // behind, and waited for only where a camera that renewed its nonce refuses it: that
        // session would stay open.
        const bool credentials = sent.scheme != AuthorizationSent::Scheme::kNone;
        if (!readReply || (IsInterleavedMode(m_mode) && !credentials)) {
            return 1;
        }
        HeaderBlock reply;
        if (ReadReplyHeader(
                reply, Step::kTeardown,
                credentials ? m_timings.teardownRenewWaitMs : m_timings.teardownReplyWaitMs) ==
            ReplyRead::kReceiveError) {
            return 1;
        }
        DiscardBody(reply, Step::kTeardown);
        if (reply.status.value_or(0) != 401 ||
            !AnswerChallenge(reply, Step::kTeardown, sent, round, false)) {
            return 1;
        }
    }
}

void CRtspSession::TeardownThroughReader(SharedReader& reader) {
    reader.tearingDown = true;
    std::unique_lock lock(reader.teardownMutex);
    const uint32_t cseq = ++m_cseq;
    AuthorizationSent sent;
    const std::string text = TeardownText(cseq, sent);
    reader.teardownCSeq = cseq;
    reader.teardownSent = sent;
    reader.teardownRound = {};
    reader.teardownFinished = false;
    lock.unlock();
    if (!SendRequest(text)) {
        return;
    }
    // A close from a callback on a reading thread would wait for that very thread.
    if (sent.scheme == AuthorizationSent::Scheme::kNone || ReadinessLoops::OnLoopThread()) {
        return;
    }
    lock.lock();
    reader.teardownDone.wait_for(lock, std::chrono::milliseconds(m_timings.teardownRenewWaitMs),
                                 [&] { return reader.teardownFinished || !reader.running.load(); });
}

int CRtspSession::SendKeepAlive(std::string_view method, Step step) {
    if (m_sessionId.empty()) {
        return 0;
    }
    const std::string& url = SessionUrl();
    const auto request = [&](uint32_t cseq, const std::string& auth) {
        return FormatSessionRequest(method, {url, cseq, auth, m_userAgent}, m_sessionId);
    };
    if (IsInterleavedMode(m_mode)) {
        // The reply arrives among the media and is taken there.
        if (!SendRequest(request(++m_cseq, Authorization(method, url)))) {
            return Fail(SendError(step));
        }
        return 1;
    }
    auto reply = ExchangeAnswering(method, url, step, request);
    return reply && Succeeded(*reply, step) ? 1 : 0;
}

int CRtspSession::SendGetParameter() {
    return SendKeepAlive("GET_PARAMETER", Step::kGetParameter);
}

int CRtspSession::SendSetParameter() {
    return SendKeepAlive("SET_PARAMETER", Step::kSetParameter);
}

void CRtspSession::CloseConnections() {
    m_send.Close();
    m_receive.Close();
}

void CRtspSession::ResetSequenceState() {
    m_auth.ClearChallenge();
    m_mediaSession.reset();
    m_interleaved.clear();
    m_aggregateUrl.clear();
    m_public.reset();
    m_sessionId.clear();
    m_date.clear();
    m_keepAliveSeconds = 0;
    m_challengeCount = 0;
    for (MediumState& state : m_media) {
        state.serverAddress.clear();
    }
}

int CRtspSession::ConnectSequence(const CON_OBJ& con, uint32_t mode, const char* streamPath,
                                  ASYNC_CON_OBJ* async) {
    StepScope scope(*this, StepScope::Kind::kNewSequence);
    // A CONNECT without CLOSE: whatever still plays is ended first, never rewired under its
    // threads.
    CloseLocked();
    if (!PortInRange(con.port)) {
        // Cut to 16 bits it would reach another port, maybe another service: nothing is sent.
        platform::NotepadTrace("RTSP port %u refused: outside 1-65535\r\n", con.port);
        return Fail(PortRefused(Service::kRtsp, con.port));
    }
    if (mode == TRANSPORT_UDP) {
        GiveBackPortGroup();
        // The group stays bound from here until the media adopt its ports.
        std::optional<rtp::UdpPortReservation> held;
        m_portGroup = ClientPortTable::Instance().Take([&held](uint16_t first) {
            held = rtp::UdpPortReservation::Bind(first, ClientPortTable::kGroupSize);
            return held.has_value();
        });
        m_udpPorts = std::move(held);
        if (!m_portGroup) {
            platform::NotepadTrace("no free client port group\r\n");
            return Fail(streaming::Error::Make(Service::kRtsp, Step::kConnect, Cause::kRefused, 0,
                                               "no free client port group"));
        }
        for (int index = 0; index < 3; ++index) {
            auto rtp = static_cast<uint16_t>(*m_portGroup + 2 * index);
            SetClientPorts(index, rtp, static_cast<uint16_t>(rtp + 1));
        }
    }
    if (!Connect(con, mode, streamPath, async)) {
        GiveBackPortGroup();
        return 0;
    }
    const bool threaded =
        async != nullptr && async->token != nullptr && CallbackPresent(async->callback);
    if (threaded) {
        return 1;  // the host calls Result() after the connect callback
    }
    return SendOptions() && SendDescribe() && Play() ? 1 : 0;
}

int CRtspSession::Result(int ok) {
    StepScope scope(*this, StepScope::Kind::kStep);
    if (!scope.Entered()) {
        return Fail(
            streaming::Error::Make(Service::kRtsp, Step::kConnect, Cause::kFailed, 0, "closed"));
    }
    StopReader();  // a RESULT after PLAY must not pull the media from under the reader
    if (!ok) {
        m_receive.Close();
        GiveBackPortGroup();
        return 1;
    }
    if (Aborted() || !m_receive.IsOpen()) {
        return Fail(Failure(Step::kConnect, Aborted() ? "closed" : "not connected"));
    }
    if (!SendOptions() || !SendDescribe()) {
        return 0;
    }
    m_error.Clear();  // a challenge answered on the way is no error
    return 1;
}

int CRtspSession::Play() {
    StepScope scope(*this, StepScope::Kind::kStep);
    if (!scope.Entered()) {
        return Fail(Failure(Step::kPlay, "closed"));
    }
    StopReader();  // a second PLAY replaces the media the reader feeds
    int created = 0;
    streaming::Error mediaFailure;
    if (m_mediaSession && !Aborted()) {
        MediaContext context;
        context.mode = m_mode;
        context.hostAddress = m_receive.Host();
        context.video = m_host.video;
        context.audio = m_host.audio;
        context.metadata = m_host.metadata;
        context.callback = m_host.callback;
        context.rtpParams = m_timings.rtpParams;
        context.twoWayMode = m_mediaSession->TwoWayMode();
        context.udpPorts = m_udpPorts ? &*m_udpPorts : nullptr;
        context.tagRule = m_variant.tagRule;
        m_interleaved.clear();
        created = CreateRtpSession(*m_mediaSession, context, this, m_interleaved,
                                   m_timings.transport, &mediaFailure);
    }
    // Media that cannot be received fail the connect now, with their own reason: a camera
    // playing into nothing, or a reader reporting a loss later, would hide it.
    const bool mediaFailed = !created && m_mediaSession && !Aborted();
    const int played = mediaFailed ? 1 : SendPlay();
    if (created && played && !StartReader()) {
        created = 0;
    }
    if (!played || !created) {
        platform::NotepadTrace("PLAY FAILED\r\n");
        if (played) {
            // The media cannot be received: no silent failure, and where a connection to the
            // camera failed, the error says which.
            Fail(mediaFailure.Ok() ? Failure(Step::kMediaSession, "no media session")
                                   : mediaFailure);
        }
        return 0;
    }
    m_error.Clear();  // a challenge answered on the way is no error
    return 1;
}

CRtspSession::StepScope::StepScope(CRtspSession& session, Kind kind) : m_session(session) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(session.m_stepMutex);
    if (session.m_stepOwner == self) {
        return;
    }
    if (kind == Kind::kClose &&
        (session.m_stepOwner || session.m_receive.ConnectThreadBusyElsewhere())) {
        // A step on another thread (or the connect thread about to run one in its callback)
        // must not read what this close frees: make its requests fail now.
        session.m_aborted = true;
        session.InterruptConnections();
    }
    session.m_stepFree.wait(
        lock, [&] { return !session.m_stepOwner || (kind == Kind::kStep && session.m_aborted); });
    if (kind == Kind::kStep && session.m_aborted) {
        m_entered = false;
        return;
    }
    session.m_stepOwner = self;
    m_owner = true;
    if (kind == Kind::kNewSequence) {
        session.ClearAbort();
    }
}

CRtspSession::StepScope::~StepScope() {
    if (m_owner) {
        std::lock_guard lock(m_session.m_stepMutex);
        m_session.m_stepOwner.reset();
        m_session.m_stepFree.notify_all();
    }
}

void CRtspSession::InterruptConnections() {
    m_receive.Interrupt();
    m_send.Interrupt();
    m_receive.SignalConnectCancel();
}

void CRtspSession::ClearAbort() {
    m_aborted = false;
    m_receive.ClearInterrupt();
    m_send.ClearInterrupt();
}

void CRtspSession::Abort() {
    m_aborted = true;
    // The reader woken by the interrupt would report our own close as a lost stream.
    m_readerStopping = true;
    InterruptConnections();
    m_receive.CancelConnect();
}

void CRtspSession::Close() {
    StepScope scope(*this, StepScope::Kind::kClose);
    CloseLocked();
    if (scope.Owner()) {
        ClearAbort();  // whatever was aborted has left: the object may connect again
    }
}

void CRtspSession::CloseLocked() {
    // From here on an ending reader is our doing, not a lost connection.
    m_readerStopping = true;
    // A connect thread still in its callback has been aborted above: wait until it has left.
    m_receive.CancelConnect();
    if (!m_sessionId.empty() && !Aborted()) {
        // With the reader running it owns the receiving side and takes the reply.
        if (ReaderRunning()) {
            TeardownThroughReader(*m_sharedReader);
        } else {
            SendTeardown();
        }
    }
    const std::shared_ptr<SharedReader> callingReader = StopReader();
    if (m_mediaSession) {
        CloseRtpSessions(*m_mediaSession, m_mode);
    }
    CloseConnections();
    GiveBackPortGroup();
    if (callingReader) {
        // Closed from a callback of this session: the frame loop that called it is still on
        // the stack and returns into these media.
        callingReader->retired = std::move(m_mediaSession);
    }
    ResetSequenceState();
    m_tunnelOpen = false;
}

void CRtspSession::GiveBackPortGroup() {
    if (m_portGroup) {
        ClientPortTable::Instance().GiveBack(*m_portGroup);
        m_portGroup.reset();
    }
    m_udpPorts.reset();
}

bool CRtspSession::SendInterleaved(uint8_t channel, std::span<const uint8_t> packet) {
    const uint8_t head[4] = {'$', channel, static_cast<uint8_t>(packet.size() >> 8),
                             static_cast<uint8_t>(packet.size() & 0xFF)};
    if (ReadinessLoops::OnLoopThread()) {
        return SendFromReader(head, packet) == CTcpSocket::SendOutcome::kSent;
    }
    if (m_mode == TRANSPORT_HTTP_TUNNEL) {
        // Everything from client to server goes encoded on the POST connection.
        std::string frame(reinterpret_cast<const char*>(head), 4);
        frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
        return m_send.Send(Base64Encode(frame));
    }
    return m_receive.Send(head, packet);
}

int CRtspSession::OpenTunnel() {
    const std::string path = m_tunnelPath.empty() ? "/" : m_tunnelPath;
    const std::string cookie = TunnelCookie();
    ChallengeRound round;
    for (;;) {
        AuthorizationSent sent;
        std::string get = "GET " + path + " HTTP/1.0\r\n" +
                          m_auth.AuthorizationLine("GET", path, &sent) + m_userAgent +
                          "x-sessioncookie: " + cookie +
                          "\r\nAccept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\n"
                          "Cache-Control: no-cache\r\n\r\n";
        if (Aborted() || !m_receive.Send(get)) {
            return Fail(streaming::Error::Make(Service::kRtsp, Step::kTunnelGet, Cause::kSendFailed,
                                               m_receive.SendErrno())
                            .At(m_receive.Host(), m_receive.Port()));
        }
        HeaderBlock reply;
        ReplyRead read = ReadReplyHeader(reply, Step::kTunnelGet, m_timings.replyWaitMs);
        if (read == ReplyRead::kReceiveError) {
            return 0;
        }
        if (read == ReplyRead::kNoStatus) {
            return 0;  // recorded: a tunnel GET answered with something unreadable is no tunnel
        }
        if (*reply.status == 200) {
            break;
        }
        if (*reply.status != 401) {
            RecordStatusError(reply, Step::kTunnelGet);
            return 0;
        }
        if (!AnswerChallenge(reply, Step::kTunnelGet, sent, round, true)) {
            return 0;
        }
        // The server ends a refused GET's connection: ask again on a new one.
        m_receive.Close();
        if (Aborted()) {
            return Fail(Failure(Step::kConnect, "closed"));
        }
        if (streaming::Error failed = m_receive.ConnectHttp(m_hostText, m_port); !failed.Ok()) {
            failed.reason = Joined("tunnel GET again", failed.reason);
            return Fail(failed.As(Service::kRtsp, failed.step));
        }
    }
    if (Aborted()) {
        return Fail(Failure(Step::kConnect, "closed"));
    }
    if (streaming::Error failed = m_send.ConnectHttp(m_hostText, m_port); !failed.Ok()) {
        failed.reason = Joined("tunnel POST", failed.reason);
        return Fail(failed.As(Service::kRtsp, failed.step));
    }
    std::string post = "POST " + path + " HTTP/1.0\r\n" + Authorization("POST", path) +
                       m_userAgent + "x-sessioncookie: " + cookie +
                       "\r\nContent-Type: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\n"
                       "Cache-Control: no-cache\r\nContent-Length: 32767\r\n"
                       "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n";
    if (!m_send.Send(post)) {
        return Fail(streaming::Error::Make(Service::kRtsp, Step::kTunnelPost, Cause::kSendFailed,
                                           m_send.SendErrno())
                        .At(m_send.Host(), m_send.Port()));
    }
    return 1;
}

std::vector<RTPOverRTSPTransmitter*> CRtspSession::InterleavedTransmitters() const {
    std::vector<RTPOverRTSPTransmitter*> transmitters;
    if (m_mediaSession) {
        for (const auto& medium : m_mediaSession->SubSessions()) {
            if (RTPOverRTSPTransmitter* transmitter = InterleavedTransmitterOf(*medium)) {
                transmitters.push_back(transmitter);
            }
        }
    }
    return transmitters;
}

RTPOverRTSPTransmitter* CRtspSession::InterleavedTransmitterOf(
    const CMediaSubSession& medium) const {
    const rtp::Transmitter* own = medium.OwnTransmitter();
    if (own == nullptr) {
        return nullptr;
    }
    for (RTPOverRTSPTransmitter* transmitter : m_interleaved) {
        if (transmitter == own) {
            return transmitter;
        }
    }
    return nullptr;
}

void CRtspSession::Notify(uint32_t code) {
    InvokeCallback(m_host.callback, StreamFrameInfo{{code, 0, 0, 0}}, StreamFrameArgs{});
}

bool CRtspSession::ReaderRunning() const {
    return m_sharedReader && m_sharedReader->running.load();
}

bool CRtspSession::StartReader() {
    StopReader();
    m_readerStopping = false;
    auto reader = std::make_shared<SharedReader>(*this);
    const uint64_t now = platform::SteadyClock::Instance().NowMs();
    reader->startMs = reader->lastDataMs = reader->lastRoundMs = now;
    reader->nextKeepAliveMs = now + KeepAliveIntervalMs();
    if (IsInterleavedMode(m_mode)) {
        reader->transmitters = InterleavedTransmitters();
        reader->rounds = ReaderDrivenSessions();
        // What reading the PLAY reply brought beyond it is the reader's now.
        reader->receiver.Adopt(m_receive.Pending());
        m_receive.Consume(m_receive.Buffered());
    }
    m_sharedReader = reader;
    // Without interleaved media the connection carries only the odd reply.
    m_sharedReaderId = ReadinessLoops::Instance().Add(
        m_receive.Fd(), reader,
        IsInterleavedMode(m_mode) ? ReadinessLoops::Load::kBusy : ReadinessLoops::Load::kQuiet);
    if (m_sharedReaderId == 0) {
        platform::NotepadTrace("no reader for the stream's connection\r\n");
        m_sharedReader.reset();
        return false;
    }
    return true;
}

std::shared_ptr<CRtspSession::SharedReader> CRtspSession::StopReader() {
    std::shared_ptr<SharedReader> calling;
    if (m_sharedReader) {
        m_readerStopping = true;
        m_sharedReader->closed = true;
        ReadinessLoops::Instance().Remove(m_sharedReaderId);
        m_sharedReaderId = 0;
        m_sharedReader->running = false;
        if (m_sharedReader->InOwnCall()) {
            calling = m_sharedReader;
        }
        m_sharedReader.reset();
    }
    return calling;
}

uint64_t CRtspSession::ReaderStep(SharedReader& reader, bool readable, uint64_t now) {
    if (!IsInterleavedMode(m_mode)) {
        return WatchStep(reader, readable, now);
    }
    const InterleavedTimings& waits = m_timings.transport.interleaved;
    if (!KeepAliveStep(reader, now)) {
        return ReaderLost(reader);
    }
    bool failed = false;
    // Why the stream ended, for the host: set where it is learnt.
    std::string lost;
    if (readable) {
        errno = 0;  // a peer's orderly close sets none
        const int rc = reader.receiver.Receive(m_receive.Fd());
        if (rc < 0) {
            const int error = errno;
            platform::NotepadTrace("RTP Receive=%d\r\n", rc);
            failed = true;
            lost = error != 0 ? std::strerror(error) : "closed by the peer";
        } else if (rc > 0) {
            reader.lastDataMs = now;
        }
    }
    size_t frames = 0;
    int limit = waits.headerWaitMs;
    while (!failed) {
        const InterleavedSplit split =
            reader.receiver.Split(reader.transmitters, reader.lastDataMs);
        frames += split.frames;
        if (split.stray != 0) {
            reader.strayFrames += split.stray;
            reader.strayChannel = split.strayChannel;
        }
        // Only the keep-alives' and TEARDOWN's replies come among the frames.
        for (const HeaderBlock& reply : split.replies) {
            ReaderReply(reader, reply, now);
        }
        if (split.broken) {
            failed = true;
            lost = "a reply too large to keep the stream in step";
            break;
        }
        const auto pending = reader.receiver.Pending();
        const bool inReply = !pending.empty() && pending[0] == 'R';
        limit = pending.empty() ? waits.headerWaitMs
                : inReply       ? waits.replyWaitMs
                                : waits.packetWaitMs;
        if (now - reader.lastDataMs < static_cast<uint64_t>(std::max(limit, 0))) {
            break;
        }
        if (!inReply || pending.size() < 4) {
            platform::NotepadTrace("RTP Receive=0\r\n");
            failed = true;
            lost = "no data for " + std::to_string(now - reader.lastDataMs) + " ms";
            break;
        }
        // A reply that stalls is not a broken connection: its start is dropped and the rest
        // skipped up to the next frame.
        reader.receiver.Consume(4);
    }
    const uint64_t roundEvery =
        static_cast<uint64_t>(std::max(m_timings.rtpParams.pollWaitCapMs, 1));
    if (frames > 0 || failed || now >= reader.lastRoundMs + roundEvery) {
        for (rtp::RtpSession* session : reader.rounds) {
            session->Poll(0);
            if (reader.closed.load()) {
                // Closed from a callback: nothing of the session may be touched any more.
                return ReadinessClient::kLeave;
            }
        }
        reader.lastRoundMs = now;
    }
    if (failed) {
        return ReaderLost(reader, lost);
    }
    // Bytes keep coming, yet none of them may be the stream's. One scan of the media's last
    // packets serves both the check and the next wake.
    const uint64_t starvedAt = StarvedAtMs(reader);
    if (lost = Starved(now, starvedAt, &reader); !lost.empty()) {
        return ReaderLost(reader, lost);
    }
    uint64_t next = reader.nextKeepAliveMs;
    next = std::min(next, reader.lastDataMs + static_cast<uint64_t>(std::max(limit, 0)));
    next = std::min(next, starvedAt);
    if (!reader.rounds.empty()) {
        next = std::min(next, reader.lastRoundMs + roundEvery);
    }
    return std::max<uint64_t>(next, 1);
}

uint64_t CRtspSession::ReaderLost(SharedReader& reader, const std::string& why) {
    reader.running = false;
    {
        // A close waiting for its TEARDOWN's reply waits no longer.
        std::lock_guard lock(reader.teardownMutex);
        reader.teardownFinished = true;
        reader.teardownDone.notify_all();
    }
    // Lost, not stopped: tell the host once, with the reason in GetError before the notice.
    if (!m_readerStopping.exchange(true)) {
        if (!why.empty()) {
            Fail(Failure(Step::kStream, why));
        }
        Notify(0);
    }
    return ReadinessClient::kLeave;
}

CTcpSocket::SendOutcome CRtspSession::SendFromReader(std::span<const uint8_t> head,
                                                     std::span<const uint8_t> body) {
    if (m_mode == TRANSPORT_HTTP_TUNNEL) {
        // Everything from client to server goes encoded on the POST connection.
        std::string frame(reinterpret_cast<const char*>(head.data()), head.size());
        frame.append(reinterpret_cast<const char*>(body.data()), body.size());
        const std::string encoded = Base64Encode(frame);
        return m_send.SendWithin({reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()},
                                 {}, m_timings.sharedSendWaitMs);
    }
    return m_receive.SendWithin(head, body, m_timings.sharedSendWaitMs);
}

uint64_t CRtspSession::KeepAliveIntervalMs() const {
    return streaming::KeepAliveIntervalMs(
        m_keepAliveSeconds > 0 ? std::optional<int>(m_keepAliveSeconds) : std::nullopt,
        m_timings.defaultSessionTimeoutS, m_timings.keepAliveMinIntervalMs);
}

CTcpSocket::SendOutcome CRtspSession::SendKeepAliveFromReader(SharedReader& reader) {
    // A keep-alive refused with a renewed nonce goes out again as it was.
    const KeepAliveMethod method =
        reader.repeatKeepAlive
            ? reader.keepAliveMethod
            : ChooseKeepAlive(m_public, reader.refusedKeepAlives, m_variant.keepAliveNeedsPublic);
    if (method == KeepAliveMethod::kNone) {
        return CTcpSocket::SendOutcome::kSent;  // this variant keeps silent without a Public
    }
    const Step step = KeepAliveStepOf(method);
    if (m_sessionId.empty() || Aborted()) {
        Fail(Failure(step, Aborted() ? "closed" : "no Session from SETUP"));
        return CTcpSocket::SendOutcome::kFailed;
    }
    const uint32_t cseq = ++m_cseq;
    const std::string& url = SessionUrl();
    const std::string_view name = KeepAliveMethodName(method);
    AuthorizationSent sent;
    const std::string auth = m_auth.AuthorizationLine(name, url, &sent);
    const std::string text =
        FormatSessionRequest(name, {url, cseq, auth, m_userAgent}, m_sessionId);
    const CTcpSocket::SendOutcome outcome =
        SendFromReader({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, {});
    if (outcome == CTcpSocket::SendOutcome::kFailed) {
        Fail(SendError(step));
    }
    if (outcome == CTcpSocket::SendOutcome::kSent) {
        if (!reader.repeatKeepAlive) {
            reader.keepAliveRound = {};
        }
        reader.repeatKeepAlive = false;
        reader.keepAliveMethod = method;
        reader.keepAliveCSeq = cseq;
        reader.keepAliveSent = sent;
        reader.previousAnswered = reader.lastAnswered;
        reader.lastAnswered = false;
    }
    return outcome;
}

bool CRtspSession::KeepAliveStep(SharedReader& reader, uint64_t now) {
    if (now < reader.nextKeepAliveMs || reader.tearingDown.load()) {
        return true;
    }
    switch (SendKeepAliveFromReader(reader)) {
        case CTcpSocket::SendOutcome::kSent:
            reader.nextKeepAliveMs = now + KeepAliveIntervalMs();
            return true;
        case CTcpSocket::SendOutcome::kBusy:
            // Nothing went out: again in a second, while the stream's own waits decide whether
            // the camera is still there.
            reader.nextKeepAliveMs = now + std::min<uint64_t>(1000, KeepAliveIntervalMs());
            return true;
        case CTcpSocket::SendOutcome::kFailed:
            break;
    }
    return false;
}

bool CRtspSession::ReaderReply(SharedReader& reader, const HeaderBlock& reply, uint64_t now) {
    const std::optional<uint32_t> cseq = CSeqOf(reply.lines);
    if (TeardownReply(reader, reply, cseq) || reader.keepAliveCSeq == 0) {
        return false;
    }
    // Some cameras number a keep-alive's answer as the request before it: while that one has
    // had its reply, nothing else can be answered.
    const bool own = !cseq || *cseq == reader.keepAliveCSeq;
    const bool previous = cseq && reader.previousAnswered && *cseq + 1 == reader.keepAliveCSeq;
    if (!own && !previous) {
        return false;  // late, or another request's
    }
    reader.keepAliveCSeq = 0;
    reader.lastAnswered = true;
    const unsigned status = reply.status.value_or(0);
    if (status == 401 && AnswerChallenge(reply, KeepAliveStepOf(reader.keepAliveMethod),
                                         reader.keepAliveSent, reader.keepAliveRound, false)) {
        // A renewed nonce refuses no method: the same keep-alive goes out again at once.
        platform::NotepadTrace("keep-alive %s: the camera renewed its nonce\r\n",
                               std::string(KeepAliveMethodName(reader.keepAliveMethod)).c_str());
        reader.repeatKeepAlive = true;
        reader.nextKeepAliveMs = now;
    } else if (status != 200) {
        KeepAliveFailed(reader, reply.statusLine, now);
    }
    return true;
}

bool CRtspSession::TeardownReply(SharedReader& reader, const HeaderBlock& reply,
                                 std::optional<uint32_t> cseq) {
    std::lock_guard lock(reader.teardownMutex);
    if (reader.teardownCSeq == 0 || !cseq || *cseq != reader.teardownCSeq) {
        return false;
    }
    reader.teardownCSeq = 0;
    if (reply.status.value_or(0) == 401 &&
        AnswerChallenge(reply, Step::kTeardown, reader.teardownSent, reader.teardownRound, false)) {
        const uint32_t again = ++m_cseq;
        const std::string text = TeardownText(again, reader.teardownSent);
        if (SendFromReader({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, {}) ==
            CTcpSocket::SendOutcome::kSent) {
            reader.teardownCSeq = again;
            return true;
        }
    }
    reader.teardownFinished = true;
    reader.teardownDone.notify_all();
    return true;
}

void CRtspSession::KeepAliveFailed(SharedReader& reader, const std::string& statusLine,
                                   uint64_t now) {
    const std::string name(KeepAliveMethodName(reader.keepAliveMethod));
    if (statusLine.empty()) {
        platform::NotepadTrace("keep-alive %s unanswered\r\n", name.c_str());
        return;
    }
    platform::NotepadTrace("keep-alive %s refused: %.80s\r\n", name.c_str(), statusLine.c_str());
    reader.refusedKeepAlives |= RefusedBit(reader.keepAliveMethod);
    if (ChooseKeepAlive(m_public, reader.refusedKeepAlives, m_variant.keepAliveNeedsPublic) !=
        reader.keepAliveMethod) {
        reader.nextKeepAliveMs = now;  // the session still needs refreshing before it lapses
    }
}

uint64_t CRtspSession::WatchStep(SharedReader& reader, bool readable, uint64_t now) {
    // The socket-watch transports: the media arrive elsewhere, this connection carries replies.
    uint64_t next = now + static_cast<uint64_t>(std::max(m_timings.socketWatchMs, 1));
    // One keep-alive at a time: its reply is read as it comes, so the thread serves its other
    // streams meanwhile.
    if (reader.awaited == Step::kNone) {
        if (!KeepAliveStep(reader, now)) {
            return ReaderLost(reader);
        }
        const bool keepAlive = reader.keepAliveCSeq != 0;
        if (keepAlive || reader.tearingDown.load()) {
            // Close's TEARDOWN is waited for by Close itself.
            reader.awaited = keepAlive ? KeepAliveStepOf(reader.keepAliveMethod) : Step::kTeardown;
            reader.reply.clear();
            reader.inBody = false;
            reader.bodyLeft = 0;
            reader.replyDeadlineMs =
                keepAlive ? now + static_cast<uint64_t>(std::max(m_timings.replyWaitMs, 0))
                          : UINT64_MAX;
        }
    }
    if (readable || m_receive.Buffered() > 0) {
        uint8_t bytes[1000];
        const int n = m_receive.WaitAndReceive(bytes, sizeof bytes, 0);
        if (n < 0) {
            if (reader.awaited != Step::kNone) {
                Fail(ReceiveError(reader.awaited));
                return ReaderLost(reader);
            }
            return ReaderLost(reader, CauseText(ReceiveError(Step::kStream)));
        }
        if (n > 0) {
            reader.lastDataMs = now;
            std::span<const uint8_t> data(bytes, static_cast<size_t>(n));
            if (reader.awaited != Step::kNone && !TakeKeepAliveReply(reader, data, now)) {
                return ReaderLost(reader);
            }
            if (!data.empty()) {
                Notify(1);
            }
        }
    }
    if (reader.awaited != Step::kNone && now >= reader.replyDeadlineMs) {
        KeepAliveFailed(reader, {}, now);
        reader.awaited = Step::kNone;
        reader.keepAliveCSeq = 0;
        reader.reply.clear();
        reader.inBody = false;
    }
    if (reader.awaited != Step::kNone) {
        next = std::min(next, reader.replyDeadlineMs);
    } else {
        next = std::min(next, reader.nextKeepAliveMs);
    }
    // A camera that froze without closing, or whose packets the stream all drops: replies to
    // the keep-alives do not make a picture.
    const uint64_t starvedAt = StarvedAtMs(reader);
    if (const std::string why = Starved(now, starvedAt); !why.empty()) {
        return ReaderLost(reader, why);
    }
    return std::max<uint64_t>(std::min(next, starvedAt), 1);
}

uint64_t CRtspSession::StarvedAtMs(const SharedReader& reader) const {
    const uint64_t lastTaken = std::max(reader.startMs, LastMediaPacketMs());
    return lastTaken + static_cast<uint64_t>(std::max(m_timings.silenceLimitMs, 0));
}

std::string CRtspSession::Starved(uint64_t now, uint64_t starvedAtMs,
                                  const SharedReader* interleaved) const {
    if (now < starvedAtMs) {
        return {};
    }
    const uint64_t lastTaken =
        starvedAtMs - static_cast<uint64_t>(std::max(m_timings.silenceLimitMs, 0));
    std::string why = "no media taken for " + std::to_string(now - lastTaken) + " ms";
    uint64_t dropped = 0;
    uint64_t most = 0;
    std::string reason;
    if (m_mediaSession) {
        for (const auto& medium : m_mediaSession->SubSessions()) {
            if (medium && medium->Rtp() != nullptr) {
                rtp::RtpSession::DropSummary drops = medium->Rtp()->DropsSinceTaken();
                dropped += drops.packets;
                if (drops.packets > most) {
                    most = drops.packets;
                    reason = std::move(drops.reason);
                }
            }
        }
    }
    if (dropped != 0) {
        why += ": " + std::to_string(dropped) + " packets dropped, " + reason;
    }
    if (interleaved != nullptr && interleaved->strayFrames != 0) {
        why += (dropped != 0 ? "; " : ": ") + std::to_string(interleaved->strayFrames) +
               " frames on channel " + std::to_string(interleaved->strayChannel) +
               ", which no medium was set up on";
    }
    platform::NotepadTrace("%s\r\n", why.c_str());
    return why;
}

bool CRtspSession::TakeKeepAliveReply(SharedReader& reader, std::span<const uint8_t>& data,
                                      uint64_t now) {
    if (!reader.inBody) {
        const size_t before = reader.reply.size();
        reader.reply.append(reinterpret_cast<const char*>(data.data()), data.size());
        const size_t crlf = reader.reply.find("\r\n\r\n");
        const size_t lf = reader.reply.find("\n\n");
        const size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 4,
                                    lf == std::string::npos ? lf : lf + 2);
        if (end == std::string::npos || end > kResponseBufferBytes) {
            data = {};
            if (reader.reply.size() > kResponseBufferBytes) {
                Fail(Failure(reader.awaited, "header larger than the response buffer"));
                return false;
            }
            return true;  // more to come
        }
        data = data.subspan(end - before);
        const HeaderBlock reply = ParseReplyHeader(std::string_view(reader.reply).substr(0, end));
        reader.reply.clear();
        // A late reply to an earlier keep-alive is skipped; this one's is still awaited.
        reader.answered = ReaderReply(reader, reply, now);
        const auto length = ContentLength(reply.lines);
        if (length && static_cast<unsigned long long>(std::max(*length, 0LL)) > kMaxDiscardedBody) {
            Fail(Failure(reader.awaited, "reply body larger than is read past"));
            return false;
        }
        reader.inBody = true;
        reader.bodyLeft = length ? static_cast<size_t>(std::max(*length, 0LL)) : 0;
        reader.replyDeadlineMs = now + static_cast<uint64_t>(std::max(m_timings.bodyWaitMs, 0));
    }
    const size_t skipped = std::min(reader.bodyLeft, data.size());
    reader.bodyLeft -= skipped;
    data = data.subspan(skipped);
    if (reader.bodyLeft == 0) {
        reader.inBody = false;
        if (reader.answered) {
            reader.awaited = Step::kNone;
            reader.keepAliveCSeq = 0;
            // Close's TEARDOWN reply may come in the same read as the keep-alive's.
            if (!data.empty() && reader.tearingDown.load()) {
                reader.awaited = Step::kTeardown;
                reader.replyDeadlineMs = UINT64_MAX;
                reader.answered = false;
                return TakeKeepAliveReply(reader, data, now);
            }
        } else if (!data.empty()) {
            return TakeKeepAliveReply(reader, data, now);  // the awaited reply may follow
        }
    }
    return true;
}

std::vector<rtp::RtpSession*> CRtspSession::ReaderDrivenSessions() const {
    std::vector<rtp::RtpSession*> sessions;
    if (m_mediaSession) {
        for (const auto& medium : m_mediaSession->SubSessions()) {
            // Every interleaved medium is made reader-driven (transport/rtp_sessions.cpp).
            if (InterleavedTransmitterOf(*medium) != nullptr && medium->Rtp() != nullptr) {
                sessions.push_back(medium->Rtp());
            }
        }
    }
    return sessions;
}

uint64_t CRtspSession::LastMediaPacketMs() const {
    uint64_t last = 0;
    if (m_mediaSession) {
        for (const auto& medium : m_mediaSession->SubSessions()) {
            last = std::max(last, medium->LastPacketMs());
        }
    }
    return last;
}

CMediaSubSession* CRtspSession::TalkbackMedium() const {
    if (!IsInterleavedMode(m_mode) || !m_mediaSession) {
        return nullptr;
    }
    return m_mediaSession->FindMedium(CMediaSession::kAudio);
}

void CRtspSession::TwowayOnOff(bool on) {
    if (CMediaSubSession* audio = TalkbackMedium()) {
        audio->SendTalkbackSwitch(on);
    }
}

int CRtspSession::TwowaySend(std::span<const uint8_t> data) {
    CMediaSubSession* audio = TalkbackMedium();
    return audio != nullptr ? audio->SendTalkbackAudio(data) : 0;
}

}  // namespace streaming

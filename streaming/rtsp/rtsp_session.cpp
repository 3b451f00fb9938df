#include "rtsp/rtsp_session.h"

#include <cstring>

#include "common/crypto.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_url.h"
#include "trace/notepad_trace.h"

namespace streaming {
namespace {

constexpr std::string_view kConnectError = "RTSP SOCKET : CONNECT ERROR";
constexpr std::string_view kOptionsError = "RTSP SOCKET : OPTIONS RECEIVE ERROR";
constexpr std::string_view kDescribeError = "RTSP SOCKET : DESCRIBE RECEIVE ERROR";
constexpr std::string_view kSdpError = "RTSP SOCKET : DESCRIBE SDP RECEIVE ERROR";
constexpr std::string_view kSetupError = "RTSP SOCKET : SETUP RECEIVE ERROR";
constexpr std::string_view kPlayError = "RTSP SOCKET : PLAY RECEIVE ERROR";
constexpr std::string_view kGetParameterError = "RTSP SOCKET : GET_PARAMETER RECEIVE ERROR";
constexpr std::string_view kSetParameterError = "RTSP SOCKET : SET_PARAMETER RECEIVE ERROR";

std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

bool HeaderComplete(std::string_view header) {
    return header.ends_with("\n\n") || header.ends_with("\r\n\r\n");
}

}  // namespace

CRtspSession::CRtspSession(std::string_view userAgentProduct, const RtspTimings& timings)
    : m_timings(timings),
      m_receive(timings.socket),
      m_send(timings.socket),
      m_userAgent(UserAgentLine(userAgentProduct)),
      m_response(kResponseBufferBytes + 1, '\0') {}

CRtspSession::~CRtspSession() {
    CloseConnections();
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
        m_error.Set(1, kConnectError);
        return 0;
    }
    m_url = MakeRtspUrl(EscapeForRequestLine(host), con.port, EscapeForRequestLine(path));
    m_tunnelPath = "/" + EscapeForRequestLine(path);
    if (!m_receive.ConnectRtsp(con, async)) {
        m_error.Set(1, kConnectError);
        return 0;
    }
    return 1;
}

CTcpSocket& CRtspSession::SendConnection() {
    return m_mode == TRANSPORT_HTTP_TUNNEL ? m_send : m_receive;
}

std::string CRtspSession::Authorization(std::string_view method) const {
    return m_auth.AuthorizationLine(method, m_url);
}

bool CRtspSession::SendRequest(const std::string& text) {
    if (m_mode == TRANSPORT_HTTP_TUNNEL) {
        return m_send.Send(Base64Encode(text));
    }
    return m_receive.Send(text);
}

int CRtspSession::ReceiveFailure(std::string_view text) {
    m_error.Set(2, text);
    return 0;
}

CRtspSession::ReplyRead CRtspSession::ReadReplyHeader(RtspReplyHeader& reply,
                                                      std::string_view receiveError, int waitMs) {
    std::fill(m_response.begin(), m_response.end(), '\0');
    int n = m_receive.ReadHeader(m_response.data(), kResponseBufferBytes, waitMs);
    std::string_view header(m_response.data(), n > 0 ? static_cast<size_t>(n) : 0);
    // A header that fills the whole buffer cannot be told from the data after it.
    if (n <= 0 || !HeaderComplete(header)) {
        if (!receiveError.empty()) {
            ReceiveFailure(receiveError);
        }
        return ReplyRead::kReceiveError;
    }
    reply = ParseReplyHeader(header);
    return reply.status ? ReplyRead::kOk : ReplyRead::kNoStatus;
}

bool CRtspSession::DiscardBody(const RtspReplyHeader& reply) {
    auto length = ContentLength(reply.lines);
    if (!length || *length <= 0) {
        return true;
    }
    if (static_cast<unsigned long long>(*length) > kMaxDiscardedBody) {
        return false;
    }
    char scratch[4096];
    auto left = static_cast<size_t>(*length);
    while (left > 0) {
        size_t chunk = std::min(left, sizeof scratch);
        if (m_receive.ReadExact(scratch, chunk, m_timings.bodyWaitMs) <= 0) {
            return false;
        }
        left -= chunk;
    }
    return true;
}

void CRtspSession::RecordStatusError(const RtspReplyHeader& reply) {
    m_error.Set(*reply.status, reply.statusLine);
}

int CRtspSession::AnswerChallenge(const RtspReplyHeader& reply, int (CRtspSession::*repeat)()) {
    if (auto challenge = FindChallenge(reply.lines)) {
        if (challenge->digest) {
            m_auth.SetDigestChallenge(challenge->realm, challenge->nonce);
        } else {
            m_auth.SetBasicChallenge(challenge->realm);
        }
    }
    ++m_challengeCount;
    RecordStatusError(reply);
    if (m_challengeCount > 2) {
        return 0;
    }
    return (this->*repeat)();
}

int CRtspSession::SendOptions() {
    ++m_cseq;
    std::string auth = Authorization("OPTIONS");
    if (!SendRequest(FormatOptions({m_url, m_cseq, auth, m_userAgent}))) {
        return ReceiveFailure(kOptionsError);
    }
    RtspReplyHeader reply;
    ReplyRead read = ReadReplyHeader(reply, kOptionsError, m_timings.replyWaitMs);
    if (read == ReplyRead::kReceiveError) {
        return 0;
    }
    if (!DiscardBody(reply)) {
        return ReceiveFailure(kOptionsError);
    }
    if (read == ReplyRead::kNoStatus) {
        return 0;
    }
    if (*reply.status == 200) {
        if (auto value = FindHeader(reply.lines, "Public")) {
            m_public = std::string(*value);
        }
        return 1;
    }
    if (*reply.status == 401) {
        return AnswerChallenge(reply, &CRtspSession::SendOptions);
    }
    RecordStatusError(reply);
    return 0;
}

int CRtspSession::SendDescribe() {
    ++m_cseq;
    std::string auth = Authorization("DESCRIBE");
    if (!SendRequest(FormatDescribe({m_url, m_cseq, auth, m_userAgent}))) {
        return ReceiveFailure(kDescribeError);
    }
    RtspReplyHeader reply;
    ReplyRead read = ReadReplyHeader(reply, kDescribeError, m_timings.replyWaitMs);
    if (read == ReplyRead::kReceiveError) {
        return 0;
    }
    const unsigned status = reply.status.value_or(0);
    const bool described = status == 200 || status == 301 || status == 302;
    if (!described) {
        if (!DiscardBody(reply)) {
            return ReceiveFailure(kDescribeError);
        }
        if (read == ReplyRead::kNoStatus) {
            return 0;
        }
        if (status == 401) {
            return AnswerChallenge(reply, &CRtspSession::SendDescribe);
        }
        RecordStatusError(reply);
        return 0;
    }

    long long length = ContentLength(reply.lines).value_or(0);
    if (auto base = FindHeader(reply.lines, "Content-Base"); base && !base->empty()) {
        m_url = EscapeForRequestLine(*base);
    }
    // The body goes into the response buffer: a description that does not fit is refused.
    if (length <= 0 || static_cast<unsigned long long>(length) > kResponseBufferBytes) {
        return ReceiveFailure(kSdpError);
    }
    std::fill(m_response.begin(), m_response.end(), '\0');
    if (m_receive.ReadExact(m_response.data(), static_cast<size_t>(length), m_timings.bodyWaitMs) <=
        0) {
        return ReceiveFailure(kSdpError);
    }
    m_mediaSession = std::make_unique<CMediaSession>();
    m_mediaSession->Parse(std::string_view(m_response.data(), static_cast<size_t>(length)));

    for (int index = CMediaSession::kVideo; index <= CMediaSession::kMetadata; ++index) {
        if (m_mediaSession->FindMedium(index) == nullptr || !m_wanted[index]) {
            continue;
        }
        if (!SendSetup(index)) {
            platform::NotepadTrace("SendRtspSetup error : iMedia = %d....\r\n", index);
            if (index == CMediaSession::kVideo) {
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

    ++m_cseq;
    std::string auth = Authorization("SETUP");
    if (!SendRequest(
            FormatSetup({m_url, m_cseq, auth, m_userAgent}, setupUrl, m_sessionId, transport))) {
        return ReceiveFailure(kSetupError);
    }
    RtspReplyHeader reply;
    ReplyRead read = ReadReplyHeader(reply, kSetupError, m_timings.replyWaitMs);
    if (read == ReplyRead::kReceiveError) {
        return 0;
    }
    if (!DiscardBody(reply)) {
        return ReceiveFailure(kSetupError);
    }
    if (read == ReplyRead::kNoStatus) {
        return 0;
    }
    if (*reply.status != 200) {
        RecordStatusError(reply);
        return 0;
    }
    if (auto value = FindHeader(reply.lines, "Session")) {
        if (auto session = ParseSessionHeader(*value)) {
            m_sessionId = session->id;
            if (session->timeout) {
                m_keepAliveSeconds = *session->timeout;
                medium->SetKeepAliveSeconds(*session->timeout);
            }
        }
    }
    if (auto value = FindHeader(reply.lines, "Transport")) {
        if (auto chosen = ChooseMediumTransport(ParseTransportFields(*value))) {
            state.serverAddress = chosen->address;
            state.serverRtpPort = chosen->serverPort;
            state.serverRtcpPort = static_cast<uint16_t>(chosen->serverPort + 1);
            medium->SetTransport(chosen->rtpChannel, chosen->rtcpChannel, state.clientRtpPort,
                                 chosen->serverPort);
        }
    }
    return 1;
}

int CRtspSession::SendPlay() {
    if (m_sessionId.empty()) {
        return ReceiveFailure(kPlayError);
    }
    ++m_cseq;
    std::string auth = Authorization("PLAY");
    if (!SendRequest(FormatPlay({m_url, m_cseq, auth, m_userAgent}, m_sessionId))) {
        return ReceiveFailure(kPlayError);
    }
    RtspReplyHeader reply;
    ReplyRead read = ReadReplyHeader(reply, kPlayError, m_timings.replyWaitMs);
    if (read == ReplyRead::kReceiveError) {
        return 0;
    }
    if (!DiscardBody(reply)) {
        return ReceiveFailure(kPlayError);
    }
    if (read == ReplyRead::kNoStatus) {
        return 0;
    }
    if (*reply.status != 200) {
        RecordStatusError(reply);
        return 0;
    }
    if (auto value = FindHeader(reply.lines, "Date")) {
        m_date = std::string(*value);
    }
    return 1;
}

int CRtspSession::SendTeardown() {
    if (m_sessionId.empty()) {
        return 0;
    }
    ++m_cseq;
    std::string auth = Authorization("TEARDOWN");
    if (!SendRequest(
            FormatSessionRequest("TEARDOWN", {m_url, m_cseq, auth, m_userAgent}, m_sessionId))) {
        return 0;
    }
    if (!IsInterleavedMode(m_mode)) {
        // The answer hardly matters; read it if it is already there so nothing is left behind.
        RtspReplyHeader reply;
        if (ReadReplyHeader(reply, {}, m_timings.teardownReplyWaitMs) != ReplyRead::kReceiveError) {
            DiscardBody(reply);
        }
    }
    return 1;
}

int CRtspSession::SendKeepAlive(std::string_view method, std::string_view receiveError) {
    if (m_sessionId.empty()) {
        return 0;
    }
    ++m_cseq;
    std::string auth = Authorization(method);
    if (!SendRequest(
            FormatSessionRequest(method, {m_url, m_cseq, auth, m_userAgent}, m_sessionId))) {
        return ReceiveFailure(receiveError);
    }
    if (IsInterleavedMode(m_mode)) {
        return 1;  // the reply arrives among the media and is skipped there
    }
    RtspReplyHeader reply;
    ReplyRead read = ReadReplyHeader(reply, receiveError, m_timings.replyWaitMs);
    if (read == ReplyRead::kReceiveError) {
        return 0;
    }
    if (!DiscardBody(reply)) {
        return ReceiveFailure(receiveError);
    }
    if (read == ReplyRead::kNoStatus) {
        return 0;
    }
    if (*reply.status != 200) {
        RecordStatusError(reply);
        return 0;
    }
    return 1;
}

int CRtspSession::SendGetParameter() {
    return SendKeepAlive("GET_PARAMETER", kGetParameterError);
}

int CRtspSession::SendSetParameter() {
    return SendKeepAlive("SET_PARAMETER", kSetParameterError);
}

void CRtspSession::CloseConnections() {
    m_send.Close();
    m_receive.Close();
}

void CRtspSession::ResetSequenceState() {
    m_auth.ClearChallenge();
    m_mediaSession.reset();
    m_public.reset();
    m_sessionId.clear();
    m_date.clear();
    m_keepAliveSeconds = 0;
    m_challengeCount = 0;
    for (MediumState& state : m_media) {
        state.serverAddress.clear();
    }
}

}  // namespace streaming

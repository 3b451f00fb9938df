#pragma once
// The RTSP session of one camera stream: its connection(s), the request state (URL, CSeq,
// Session, credentials) and the requests with their replies.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/last_error.h"
#include "common/records.h"
#include "net/tcp_socket.h"
#include "rtsp/rtsp_auth.h"
#include "rtsp/rtsp_reply.h"
#include "sdp/media_session.h"

namespace streaming {

// Waits of the request layer; tests shorten them.
struct RtspTimings {
    SocketTimings socket;
    int replyWaitMs = 5000;       // per wait while a reply header arrives
    int bodyWaitMs = 5000;        // per wait while a reply body arrives
    int teardownReplyWaitMs = 0;  // the TEARDOWN reply is barely waited for
};

inline constexpr size_t kResponseBufferBytes = 20000;
// A reply body nobody wants is read and dropped up to this size; a larger one cannot be kept in
// step with and fails the request.
inline constexpr size_t kMaxDiscardedBody = 1 << 20;

class CRtspSession {
  public:
    explicit CRtspSession(std::string_view userAgentProduct = "kelvarostine",
                          const RtspTimings& timings = {});
    ~CRtspSession();
    CRtspSession(const CRtspSession&) = delete;
    CRtspSession& operator=(const CRtspSession&) = delete;

    // First step of a connect sequence: stores mode and wanted media, makes the URL, resets the
    // credentials and the challenge count, and connects (synchronously, or on the connect thread
    // when async has a token and a callback). 0 with code 1 on failure.
    int Connect(const CON_OBJ& con, uint32_t mode, const char* streamPath,
                ASYNC_CON_OBJ* async = nullptr);

    int SendOptions();
    // DESCRIBE, the SDP model, and SETUP of each wanted medium the model has.
    int SendDescribe();
    int SendSetup(int mediumIndex);
    int SendPlay();
    int SendTeardown();
    int SendGetParameter();
    int SendSetParameter();

    // The client ports of a medium in TRANSPORT_UDP (from the port group).
    void SetClientPorts(int mediumIndex, uint16_t rtpPort, uint16_t rtcpPort);

    // Zero-linger close of both connections.
    void CloseConnections();
    // Forgets what one connect sequence learnt: SDP model, Session, Public, Date, challenge.
    void ResetSequenceState();

    LastError& Error() { return m_error; }
    const LastError& Error() const { return m_error; }
    CTcpSocket& ReceiveConnection() { return m_receive; }
    CTcpSocket& SendConnection();
    const CMediaSession* MediaSession() const { return m_mediaSession.get(); }

    uint32_t Mode() const { return m_mode; }
    const std::string& Url() const { return m_url; }
    const std::string& TunnelPath() const { return m_tunnelPath; }
    uint32_t CSeq() const { return m_cseq; }
    const std::optional<std::string>& Public() const { return m_public; }
    const std::string& SessionId() const { return m_sessionId; }
    int KeepAliveSeconds() const { return m_keepAliveSeconds; }
    const std::string& Date() const { return m_date; }
    bool Wanted(int mediumIndex) const { return m_wanted.at(mediumIndex); }
    const std::string& ServerAddress(int mediumIndex) const {
        return m_media.at(mediumIndex).serverAddress;
    }
    uint16_t ServerPort(int mediumIndex) const { return m_media.at(mediumIndex).serverRtpPort; }
    unsigned ChallengeCount() const { return m_challengeCount; }

  private:
    struct MediumState {
        uint16_t clientRtpPort = 0;
        uint16_t clientRtcpPort = 0;
        std::string serverAddress;
        uint16_t serverRtpPort = 0;
        uint16_t serverRtcpPort = 0;
    };
    enum class ReplyRead { kOk, kReceiveError, kNoStatus };

    std::string Authorization(std::string_view method) const;
    // Sends one request on the send connection (Base64 in the HTTP tunnel).
    bool SendRequest(const std::string& text);
    // Reads a reply header into the response buffer; a receive error records code 2 and text.
    ReplyRead ReadReplyHeader(RtspReplyHeader& reply, std::string_view receiveError, int waitMs);
    // Reads and drops the body the header announces.
    bool DiscardBody(const RtspReplyHeader& reply);
    void RecordStatusError(const RtspReplyHeader& reply);
    // A 401 on OPTIONS or DESCRIBE: learn the challenge and repeat the request (twice at most
    // per sequence).
    int AnswerChallenge(const RtspReplyHeader& reply, int (CRtspSession::*repeat)());
    int SendKeepAlive(std::string_view method, std::string_view receiveError);
    int ReceiveFailure(std::string_view text);

    RtspTimings m_timings;
    CTcpSocket m_receive;
    CTcpSocket m_send;  // the tunnel's POST connection; otherwise unused
    std::string m_userAgent;
    std::vector<char> m_response;
    LastError m_error;
    Authenticator m_auth;

    uint32_t m_mode = TRANSPORT_TCP;
    std::array<bool, 3> m_wanted{true, true, true};
    std::string m_url;
    std::string m_tunnelPath;
    uint32_t m_cseq = 0;
    unsigned m_challengeCount = 0;
    std::optional<std::string> m_public;
    std::string m_sessionId;
    int m_keepAliveSeconds = 0;
    std::string m_date;
    std::array<MediumState, 3> m_media;
    std::unique_ptr<CMediaSession> m_mediaSession;
};

}  // namespace streaming

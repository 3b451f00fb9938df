#pragma once
// The RTSP session of one camera stream: its connection(s), the request state (URL, CSeq,
// Session, credentials) and the requests with their replies.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "streaming/common/authenticator.h"
#include "streaming/common/error.h"
#include "streaming/common/last_error.h"
#include "streaming/common/records.h"
#include "streaming/media/media_session.h"
#include "streaming/net/readiness_loop.h"
#include "streaming/net/tcp_socket.h"
#include "streaming/rtsp/keep_alive.h"
#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/transport/rtp_over_rtsp_transmitter.h"
#include "streaming/transport/rtp_sessions.h"

namespace streaming {

// Waits of the request layer; tests shorten them.
struct RtspTimings {
    SocketTimings socket;
    int replyWaitMs = 5000;       // per wait while a reply header arrives
    int bodyWaitMs = 5000;        // per wait while a reply body arrives
    int teardownReplyWaitMs = 0;  // the TEARDOWN reply is barely waited for
    // ... unless it carried credentials: then for this long, so that a camera that renewed its
    // nonce meanwhile can be answered and its session ends.
    int teardownRenewWaitMs = 1000;
    int socketWatchMs = 5000;  // reader: one wait for data in the socket-watch transports
    // A send from the thread that reads many interleaved streams: the others wait this long at
    // most for a peer that does not take its data.
    int sharedSendWaitMs = 100;
    // No media taken for this long is a lost stream, in every transport: a camera that froze,
    // or one whose every packet the stream drops.
    int silenceLimitMs = 10000;
    // A Session header without a timeout: when the camera is taken to drop the session (RFC
    // 2326's 60 s), for the keep-alives.
    int defaultSessionTimeoutS = 60;
    // Keep-alives never go out more often than this.
    int keepAliveMinIntervalMs = 1000;
    RtpTransportTimings transport;
    rtp::SessionParams rtpParams;
};

// Where frames and notices go: the host's buffers and its callback record.
struct HostTargets {
    FrameTarget video;
    FrameTarget audio;
    FrameTarget metadata;
    cb_struct callback{};
};

// What the older library's session does differently; the defaults are Tolvane's.
struct RtspVariant {
    // How media are tagged; null: Tolvane's rule.
    std::optional<TagChoice> (*tagRule)(const SdpMedium& medium) = nullptr;
    SdpParseOptions sdp;
    // A described audio medium whose SETUP fails fails the sequence, as video does.
    bool audioRequired = false;
    // Without a Public header the server is sent no keep-alive at all.
    bool keepAliveNeedsPublic = false;
    // The texts the host reads for the errors.
    HostDialect dialect = HostDialect::kTolvane;
};

inline constexpr size_t kResponseBufferBytes = 20000;
// 401s a connect sequence answers in all, whichever of its requests meets them.
inline constexpr unsigned kConnectChallenges = 2;
// A reply body nobody wants is read and dropped up to this size; a larger one cannot be kept in
// step with and fails the request.
inline constexpr size_t kMaxDiscardedBody = 1 << 20;

class CRtspSession final : private InterleavedSink {
public:
    explicit CRtspSession(std::string_view userAgentProduct = "kelvarostine",
                          const RtspTimings& timings = {}, const HostTargets& host = {},
                          const RtspVariant& variant = {});
    ~CRtspSession() override;
    CRtspSession(const CRtspSession&) = delete;
    CRtspSession& operator=(const CRtspSession&) = delete;

    // First step of a connect sequence: stores mode and wanted media, makes the URL, resets the
    // credentials and the challenge count, and connects (synchronously, or on the connect thread
    // when async has a token and a callback). 0 with code 1 on failure.
    int Connect(const CON_OBJ& con, uint32_t mode, const char* streamPath,
                ASYNC_CON_OBJ* async = nullptr);

    // The whole connect sequence: connect, then (synchronously) OPTIONS, DESCRIBE with the
    // SETUPs and Play; 1 only when all succeed. With an async record whose token and callback
    // are set, only the connect is started; the host answers with Result() after the callback.
    // TRANSPORT_UDP takes a client port group (code 1 when none is free).
    int ConnectSequence(const CON_OBJ& con, uint32_t mode, const char* streamPath,
                        ASYNC_CON_OBJ* async = nullptr);
    // The host's answer to the connect result: OPTIONS and DESCRIBE with the SETUPs, or (ok 0)
    // closing the connection and giving the port group back (result 1).
    int Result(int ok);
    // Media sessions, PLAY, and the reader (in the interleaved transports a shared readiness
    // thread, see net/readiness_loop.h).
    int Play();
    // TEARDOWN, reader stop, media and SDP freed, connections closed, port group given back.
    // Safe from any thread: a connect step running on another thread (a synchronous
    // ConnectSequence, or Result/Play on the connect thread) is made to fail at once and
    // waited for first. The object may connect again afterwards; no notice arrives after it
    // returns.
    void Close();
    // Any thread: makes in-flight requests fail at once and cancels a pending connect.
    void Abort();
    bool ReaderRunning() const;
    std::optional<uint16_t> PortGroup() const { return m_portGroup; }

    // Talk-back through the audio medium, in the interleaved transports only.
    void TwowayOnOff(bool on);
    int TwowaySend(std::span<const uint8_t> data);

    int SendOptions();
    // DESCRIBE, the SDP model, and SETUP of each wanted medium the model has.
    int SendDescribe();
    int SendSetup(int mediumIndex);
    int SendPlay();
    int SendTeardown(bool readReply = true);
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
    const CMediaSession* MediaSession() const { return m_mediaSession.get(); }

    uint32_t Mode() const { return m_mode; }
    const std::string& Url() const { return m_url; }
    // Where PLAY, TEARDOWN and the keep-alives go: the aggregate control URL, else the base.
    const std::string& SessionUrl() const {
        return m_aggregateUrl.empty() ? m_url : m_aggregateUrl;
    }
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
    // Marks the calling thread as the one running a connect step or Close, so that a Close
    // from another thread can abort the step and wait for it instead of freeing its state
    // under it. Nested scopes on one thread pass through.
    class StepScope {
    public:
        enum class Kind { kNewSequence, kStep, kClose };
        StepScope(CRtspSession& session, Kind kind);
        ~StepScope();
        StepScope(const StepScope&) = delete;
        StepScope& operator=(const StepScope&) = delete;
        // False for a step that a pending Close has already aborted.
        bool Entered() const { return m_entered; }
        // False when nested in a scope of the same thread.
        bool Owner() const { return m_owner; }

    private:
        CRtspSession& m_session;
        bool m_owner = false;
        bool m_entered = true;
    };

    void CloseLocked();
    void InterruptConnections();
    void ClearAbort();
    bool SendInterleaved(uint8_t channel, std::span<const uint8_t> packet) override;
    int OpenTunnel();
    // The connection is read by the shared readiness threads in every transport. False when no
    // reader could be started.
    bool StartReader();
    // The reader when this call comes from inside its own call (a close from a callback): what
    // that call still runs on must outlive it.
    class SharedReader;
    std::shared_ptr<SharedReader> StopReader();
    // One call of the shared reader: keep-alive, what arrived, the media's rounds and the waits;
    // the next deadline, or ReadinessClient::kLeave once the connection is lost.
    uint64_t ReaderStep(SharedReader& reader, bool readable, uint64_t nowMs);
    // The same in the socket-watch transports: keep-alive and its reply, other bytes as notices,
    // the silence limit.
    uint64_t WatchStep(SharedReader& reader, bool readable, uint64_t nowMs);
    // Bytes while a keep-alive's reply is awaited: takes the reply's share off the front of data
    // and leaves the rest; false when the reply failed.
    bool TakeKeepAliveReply(SharedReader& reader, std::span<const uint8_t>& data, uint64_t nowMs);
    // The stream ended on its own: why (empty when its step recorded the error already) goes to
    // the last error, then the host gets the lost notice.
    uint64_t ReaderLost(SharedReader& reader, const std::string& why = {});
    // Sends from a shared reader thread wait a bounded time (sharedSendWaitMs).
    CTcpSocket::SendOutcome SendFromReader(std::span<const uint8_t> head,
                                           std::span<const uint8_t> body);
    // The keep-alive due, as the reader's refusals so far leave the choice; its reply is
    // awaited from then on.
    CTcpSocket::SendOutcome SendKeepAliveFromReader(SharedReader& reader);
    // Sends the keep-alive when it is due and schedules the next; false when the connection
    // failed. A busy connection tries again in a second.
    bool KeepAliveStep(SharedReader& reader, uint64_t nowMs);
    // A keep-alive refused (status line given) or unanswered (empty) is no lost stream: traced,
    // and a refused method is followed at once by the next one the camera may take.
    void KeepAliveFailed(SharedReader& reader, const std::string& statusLine, uint64_t nowMs);
    uint64_t KeepAliveIntervalMs() const;
    std::vector<RTPOverRTSPTransmitter*> InterleavedTransmitters() const;
    // The interleaved transmitter the medium's RTP session still runs; null for other media.
    RTPOverRTSPTransmitter* InterleavedTransmitterOf(const CMediaSubSession& medium) const;
    CMediaSubSession* TalkbackMedium() const;
    uint64_t LastMediaPacketMs() const;
    // In every transport only media the stream took keep it alive: "" while some came within
    // the silence limit (until starvedAtMs, from StarvedAtMs), else why the stream is lost, with
    // what was dropped meanwhile.
    // interleaved: its frames on no medium's channel are named in the reason too.
    std::string Starved(uint64_t nowMs, uint64_t starvedAtMs,
                        const SharedReader* interleaved = nullptr) const;
    // When the stream is lost unless media are taken before.
    uint64_t StarvedAtMs(const SharedReader& reader) const;
    // The interleaved media whose rounds the reader runs.
    std::vector<rtp::RtpSession*> ReaderDrivenSessions() const;
    void Notify(uint32_t code);
    void GiveBackPortGroup();
    bool Aborted() const { return m_aborted.load(); }

    struct MediumState {
        uint16_t clientRtpPort = 0;
        uint16_t clientRtcpPort = 0;
        std::string serverAddress;
        uint16_t serverRtpPort = 0;
        uint16_t serverRtcpPort = 0;
    };
    enum class ReplyRead { kOk, kReceiveError, kNoStatus };
    // One request's answers to 401s: the first line where it carried none, and one renewal (a
    // refused line answered with something new).
    struct ChallengeRound {
        bool renewed = false;
    };

    std::string Authorization(std::string_view method, std::string_view uri) const;
    // Sends one request on the send connection (Base64 in the HTTP tunnel).
    bool SendRequest(const std::string& text);
    // Reads a reply header into the response buffer; a receive error, a header larger than the
    // buffer and a reply without a status are recorded (a receive error also stored in failure
    // when given).
    ReplyRead ReadReplyHeader(HeaderBlock& reply, Step step, int waitMs,
                              streaming::Error* failure = nullptr);
    // Sends a request and reads its reply header. A request repeated after a 401 whose
    // connection then fails says so in the error.
    ReplyRead SendAndReadHeader(const std::string& request, Step step, bool afterChallenge,
                                HeaderBlock& reply, streaming::Error* failure = nullptr);
    // Reads and drops the body the header announces; the step's failure when it cannot.
    streaming::Error DiscardBody(const HeaderBlock& reply, Step step);
    void RecordStatusError(const HeaderBlock& reply, Step step);
    // A 200 reply, or false with its status recorded.
    bool Succeeded(const HeaderBlock& reply, Step step);
    // Sends a request and reads its reply: the header with its body read and dropped, or the
    // error (recorded) when there is no reply, or none that can be read.
    streaming::Result<HeaderBlock> Exchange(const std::string& request, Step step,
                                            bool afterChallenge = false);
    // Sends request(cseq, Authorization line) and reads its reply, the same request again with a
    // new CSeq and line while a 401 is answered (AnswerChallenge); the last reply.
    streaming::Result<HeaderBlock> ExchangeAnswering(
        std::string_view method, const std::string& uri, Step step,
        const std::function<std::string(uint32_t cseq, const std::string& auth)>& request);
    // A 401 to a request whose line carried sent: learns what new the challenge brings (the
    // nonce it replaces is never sent again) and says whether to send the request again: only
    // with something new (Authenticator::IsNew), once for a refused line per request, and in a
    // connect sequence (connectStep) within kConnectChallenges, where the 401 is also recorded.
    bool AnswerChallenge(const HeaderBlock& reply, Step step, const AuthorizationSent& sent,
                         ChallengeRound& round, bool connectStep);
    std::string TeardownText(uint32_t cseq, AuthorizationSent& sent) const;
    // TEARDOWN sent while the reader runs: the reader reads its reply among what else comes and
    // answers a renewed nonce; waited for while the line carried credentials.
    void TeardownThroughReader(SharedReader& reader);
    // A reply the reader took: the outstanding keep-alive's (true), Close's TEARDOWN's, or a late
    // one.
    bool ReaderReply(SharedReader& reader, const HeaderBlock& reply, uint64_t nowMs);
    bool TeardownReply(SharedReader& reader, const HeaderBlock& reply,
                       std::optional<uint32_t> cseq);
    int SendKeepAlive(std::string_view method, Step step);
    // Records error (when the host is told of it) and traces it; 0, the failed request's result.
    int Fail(const streaming::Error& error);
    // The step's failure as the receive connection's last read met it.
    streaming::Error ReceiveError(Step step) const;
    // The step's request could not be sent.
    streaming::Error SendError(Step step) const;
    // The step failed for reason, with the receive connection's peer.
    streaming::Error Failure(Step step, std::string reason) const;

    RtspTimings m_timings;
    HostTargets m_host;
    RtspVariant m_variant;
    CTcpSocket m_receive;
    CTcpSocket m_send;  // the tunnel's POST connection; otherwise unused
    std::string m_userAgent;
    std::vector<char> m_response;
    LastError m_error;
    Authenticator m_auth;

    uint32_t m_mode = TRANSPORT_TCP;
    std::array<bool, 3> m_wanted{true, true, true};
    std::string m_url;
    std::string m_aggregateUrl;
    std::string m_tunnelPath;
    std::atomic<uint32_t> m_cseq{0};
    unsigned m_challengeCount = 0;
    std::optional<std::string> m_public;
    std::string m_sessionId;
    int m_keepAliveSeconds = 0;
    std::string m_date;
    std::array<MediumState, 3> m_media;
    std::unique_ptr<CMediaSession> m_mediaSession;
    // What the last PLAY's CreateRtpSession made for the interleaved modes.
    std::vector<RTPOverRTSPTransmitter*> m_interleaved;

    std::string m_hostText;  // as the host gave it, for the tunnel's second connection
    uint32_t m_port = 0;
    std::optional<uint16_t> m_portGroup;
    std::optional<rtp::UdpPortReservation> m_udpPorts;
    std::atomic<bool> m_aborted{false};
    std::mutex m_stepMutex;
    std::condition_variable m_stepFree;
    std::optional<std::thread::id> m_stepOwner;
    bool m_tunnelOpen = false;
    std::shared_ptr<SharedReader> m_sharedReader;
    uint64_t m_sharedReaderId = 0;
    std::atomic<bool> m_readerStopping{false};
};

}  // namespace streaming

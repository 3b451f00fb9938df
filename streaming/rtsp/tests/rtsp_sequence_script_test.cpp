// Connect sequences against scripted cameras: keep-alive choice, tunnel challenges, refused
// PLAY, the own-TCP transport, and repeated connect/close cycles leaving nothing behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "streaming/common/authenticator.h"
#include "streaming/media/fourcc.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/loopback_listener.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

// Set before any test takes a UDP port group.
const bool kOwnPortRange = (testing_host::UseOwnPortRange(), true);

using namespace std::chrono_literals;
using testing_host::Con;
using testing_host::NoticeHost;
using testing_support::PeerProcess;

using Camera = testing_support::ScriptedPeer;

std::string Ok(const std::string& extra = "") {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + extra + "\r\n";
}

std::string Describe(const std::string& sdp) {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

const std::string kVideoSdp =
    "v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=control:v\r\n";
const std::string kAudioSdp = "v=0\r\ns=x\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n";

RtspTimings Fast() {
    RtspTimings t;
    t.replyWaitMs = 1000;
    t.bodyWaitMs = 1000;
    t.transport.tcpConnectMs = 1000;
    return t;
}

TEST(SequenceScript, KeepAliveFollowsThePublicHeader) {
    struct Case {
        const char* name;
        std::string publicLine;
        const char* expected;
        size_t before;  // such requests before the keep-alives
    };
    const Case cases[] = {
        {"no Public header", "", "SET_PARAMETER", 0},
        {"both listed", "Public: OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n", "SET_PARAMETER", 0},
        {"only GET_PARAMETER", "Public: OPTIONS, DESCRIBE, GET_PARAMETER\r\n", "GET_PARAMETER", 0},
        // The session is refreshed all the same, as every camera answers OPTIONS.
        {"neither", "Public: OPTIONS, DESCRIBE, SETUP, PLAY\r\n", "OPTIONS", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // timeout=2: one keep-alive a second.
        Camera camera(
            std::vector<std::string>{
                Ok(c.publicLine), Describe(kVideoSdp),
                Ok("Session: 42;timeout=2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n"),
                Ok()},
            "keepalive");
        CRtspSession session("kelvarostine", Fast());
        ASSERT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_INTERLEAVED, "s"), 1)
            << session.Error().Text();
        // Keep-alives are not answered here: only the log shows them, once the peer has read
        // them.
        ASSERT_TRUE(camera.WaitForCount(std::string(c.expected) + " rtsp://", c.before + 2));
        EXPECT_TRUE(session.ReaderRunning()) << "an unanswered keep-alive is no lost stream";
        const size_t set = camera.Count("SET_PARAMETER rtsp://");
        const size_t get = camera.Count("GET_PARAMETER rtsp://");
        const size_t options = camera.Count("OPTIONS rtsp://") - 1;  // the sequence's own
        const std::string expected = c.expected;
        EXPECT_EQ(set != 0, expected == "SET_PARAMETER");
        EXPECT_EQ(get != 0, expected == "GET_PARAMETER");
        EXPECT_EQ(options != 0, expected == "OPTIONS");
        if (expected == "OPTIONS") {
            // With the session it keeps.
            const std::string log = camera.Log();
            const size_t last = log.rfind("OPTIONS rtsp://");
            const std::string request = log.substr(last, log.find("===", last) - last);
            EXPECT_NE(request.find("Session: 42\r\n"), std::string::npos) << request;
        }
        session.Close();
    }
}

// Over UDP the keep-alives' connection is watched: a camera that answers a keep-alive late, in
// the same packet as Close's TEARDOWN refused with a renewed nonce, still gets that TEARDOWN
// again with the new nonce, so the session does not stay open on it.
TEST(SequenceScript, ATeardownRenewalBehindAKeepAlivesReplyIsAnswered) {
    const std::string challenge =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"cam\", "
        "nonce=\"";
    Camera camera(
        std::vector<std::string>{
            challenge + "first\"\r\n\r\n",
            Ok("Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, SET_PARAMETER\r\n"),
            Describe(kVideoSdp),
            Ok("Session: 42;timeout=2\r\nTransport: RTP/AVP;unicast;client_port=10000-10001;"
               "server_port=6970-6971\r\n"),
            Ok(),
            "",  // the keep-alive, answered with the TEARDOWN
            "RTSP/1.0 200 OK\r\nCSeq: {cseq-1}\r\n\r\n" + challenge +
                "second\", stale=TRUE\r\n\r\n",
            Ok()},
        "teardown-renewal");
    CRtspSession session("kelvarostine", Fast());
    ASSERT_EQ(session.ConnectSequence(Con(camera.Port(), "user", "pass"), TRANSPORT_UDP, "s"), 1)
        << session.Error().Text();
    ASSERT_TRUE(camera.WaitForCount("SET_PARAMETER rtsp://", 1));
    session.Close();
    ASSERT_TRUE(camera.WaitForCount("TEARDOWN rtsp://", 2)) << camera.Log();
    const std::vector<std::string> requests = camera.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests.back().find("nonce=\"second\""), std::string::npos) << requests.back();
}

TEST(SequenceScript, RefusedPlayLeavesNoReader) {
    Camera camera(
        std::vector<std::string>{
            Ok(), Describe(kVideoSdp),
            Ok("Session: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n"),
            "RTSP/1.0 454 Session Not Found\r\nCSeq: {cseq}\r\n\r\n"},
        "play-454");
    CRtspSession session("kelvarostine", Fast());
    EXPECT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_INTERLEAVED, "s"), 0);
    EXPECT_EQ(session.Error().Code(), 454u);
    EXPECT_EQ(session.Error().Text(), "RTSP/1.0 454 Session Not Found");
    EXPECT_FALSE(session.ReaderRunning());
}

// Only an RTSP/ or HTTP/ version opens a status line: a reply whose first line is a header,
// however like a status its second word looks, fails the sequence at the request it answers,
// and the host reads why; a tunnel GET answered so is no tunnel.
TEST(SequenceScript, RepliesWithoutAStatusLineFailTheSequence) {
    const std::string setup =
        Ok("Session: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n");
    const std::string length = "Content-Length: " + std::to_string(kVideoSdp.size());
    struct Case {
        const char* name;
        uint32_t mode;
        std::vector<std::string> replies;
        unsigned long code;
        std::string text;
    };
    const Case cases[] = {
        {"OPTIONS",
         TRANSPORT_INTERLEAVED,
         {"Server: 200 fake\r\nCSeq: {cseq}\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n",
          Describe(kVideoSdp), setup, Ok()},
         2,
         "RTSP SOCKET : OPTIONS RECEIVE ERROR (reply without a status)"},
        {"DESCRIBE",
         TRANSPORT_INTERLEAVED,
         {Ok(), "Server: 200 fake\r\nCSeq: {cseq}\r\n" + length + "\r\n\r\n" + kVideoSdp, setup,
          Ok()},
         2,
         "RTSP SOCKET : DESCRIBE RECEIVE ERROR (reply without a status)"},
        {"DESCRIBE, its length first",
         TRANSPORT_INTERLEAVED,
         {Ok(), length + "\r\nCSeq: {cseq}\r\n\r\n" + kVideoSdp, setup, Ok()},
         2,
         "RTSP SOCKET : DESCRIBE RECEIVE ERROR (reply without a status)"},
        {"SETUP",
         TRANSPORT_INTERLEAVED,
         {Ok(), Describe(kVideoSdp),
          "Server: 200 fake\r\nCSeq: {cseq}\r\nSession: 7\r\n"
          "Transport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n\r\n",
          Ok()},
         2,
         "RTSP SOCKET : SETUP RECEIVE ERROR (reply without a status)"},
        {"PLAY",
         TRANSPORT_INTERLEAVED,
         {Ok(), Describe(kVideoSdp), setup, "Server: 200 fake\r\nCSeq: {cseq}\r\n\r\n"},
         2,
         "RTSP SOCKET : PLAY RECEIVE ERROR (reply without a status)"},
        {"tunnel GET",
         TRANSPORT_HTTP_TUNNEL,
         {"Server: 200 fake\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"},
         2,
         "RTSP SOCKET : HTTP GET ERROR (reply without a status)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(c.replies, "no-status");
        ASSERT_TRUE(camera.Ready());
        CRtspSession session("kelvarostine", Fast());
        EXPECT_EQ(session.ConnectSequence(Con(camera.Port()), c.mode, "s"), 0);
        EXPECT_FALSE(session.ReaderRunning());
        EXPECT_EQ(session.Error().Code(), c.code);
        EXPECT_EQ(session.Error().Text(), c.text);
        session.Close();
    }
}

TEST(SequenceScript, TunnelGetChallengeIsAnsweredOnANewConnection) {
    Camera camera(
        std::vector<std::string>{
            "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n",
            "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"},
        "tunnel-401");
    CRtspSession session("kelvarostine", Fast());
    // Nothing answers the tunnelled OPTIONS here; what matters is how the tunnel opened.
    session.ConnectSequence(Con(camera.Port(), "admin", "pw"), TRANSPORT_HTTP_TUNNEL, "live");
    std::string log = camera.Log();
    size_t first = log.find("=== REQUEST 1 CONN 1\n");
    size_t second = log.find("=== REQUEST 2 CONN 2\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    std::string get1 = log.substr(first, second - first);
    std::string get2 = log.substr(second);
    EXPECT_EQ(get1.find("GET /live HTTP/1.0\r\n"), 21u);
    EXPECT_EQ(get1.find("Authorization"), std::string::npos);
    EXPECT_NE(get2.find("GET /live HTTP/1.0\r\nAuthorization: Basic YWRtaW46cHc=\r\n"),
              std::string::npos);
    auto cookie = [](const std::string& text) {
        size_t at = text.find("x-sessioncookie: ");
        return at == std::string::npos ? std::string() : text.substr(at + 17, 23);
    };
    EXPECT_EQ(cookie(get1).size(), 23u);
    EXPECT_EQ(cookie(get1), cookie(get2));
    EXPECT_NE(get2.find("Accept: application/x-rtsp-tunnelled\r\n"), std::string::npos);
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_EQ(session.Error().Text(), "RTSP SOCKET : OPTIONS RECEIVE ERROR");
}

// A tunnel camera by hand, keeping the header of each request: the first GET is refused with the
// given challenge lines, the second opens the tunnel, the POST is only read (the scripted peer
// would wait for the body its Content-Length announces).
class TunnelCamera {
public:
    explicit TunnelCamera(std::string challenge)
        : m_challenge(std::move(challenge)), m_thread([this] { Serve(); }) {}
    ~TunnelCamera() { Headers(); }
    int Port() const { return m_listener.Port(); }
    // Once the client is done.
    std::vector<std::string> Headers() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_headers;
    }

private:
    void Serve() {
        std::vector<platform::UniqueFd> connections;
        const std::string replies[] = {
            "HTTP/1.0 401 Unauthorized\r\n" + m_challenge + "\r\n",
            "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n", ""};
        for (const std::string& reply : replies) {
            platform::UniqueFd fd = m_listener.Accept();
            if (!fd.Valid()) {
                return;
            }
            const std::string head = testing_support::ReadRequestHead(fd.Get(), 5000);
            m_headers.push_back(head.substr(0, head.find("\r\n\r\n")));
            testing_support::Write(fd.Get(), reply);
            connections.push_back(std::move(fd));
        }
    }

    testing_support::LoopbackListener m_listener;
    std::string m_challenge;
    std::vector<std::string> m_headers;
    std::thread m_thread;
};

// Both halves of the tunnel answer Digest wherever the GET's 401 offers it: beside Basic on one
// line, or on a line folded onto the next. Never the password in clear.
TEST(SequenceScript, TunnelAnswersDigestOfferedBesideBasic) {
    const std::pair<const char*, std::string> cases[] = {
        {"one line",
         "WWW-Authenticate: Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n1\"\r\n"},
        {"folded",
         "WWW-Authenticate: Basic realm=\"cam\",\r\n Digest realm=\"cam\",\r\n\tnonce=\"n1\"\r\n"},
    };
    for (const auto& [name, challenge] : cases) {
        SCOPED_TRACE(name);
        TunnelCamera camera(challenge);
        CRtspSession session("kelvarostine", Fast());
        // Nothing answers the tunnelled OPTIONS: what matters is how the tunnel opened.
        session.ConnectSequence(Con(camera.Port(), "admin", "pw"), TRANSPORT_HTTP_TUNNEL, "live");
        const std::vector<std::string> headers = camera.Headers();
        ASSERT_EQ(headers.size(), 3u);
        EXPECT_EQ(headers[0].find("Authorization"), std::string::npos) << headers[0];
        for (const auto& [index, method] :
             {std::pair<size_t, const char*>{1, "GET"}, {2, "POST"}}) {
            EXPECT_EQ(headers[index].rfind(std::string(method) + " /live HTTP/1.0\r\n", 0), 0u);
            EXPECT_NE(
                headers[index].find(
                    "\r\nAuthorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n1\", "
                    "uri=\"/live\", response=\"" +
                    DigestResponse("admin", "cam", "pw", "n1", method, "/live") + "\"\r\n"),
                std::string::npos)
                << headers[index];
            EXPECT_EQ(headers[index].find("Basic"), std::string::npos) << headers[index];
        }
    }
}

// Two listeners on consecutive ports: the camera's own RTP and RTCP connections.
struct TcpMediaPorts {
    std::unique_ptr<testing_support::LoopbackListener> rtp;
    platform::UniqueFd rtpFd, rtcpFd;
    uint16_t first = 0;
    TcpMediaPorts() {
        for (int attempt = 0; attempt < 50 && first == 0; ++attempt) {
            platform::UniqueFd a(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            platform::UniqueFd b(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (::bind(a.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                continue;
            }
            ::getsockname(a.Get(), reinterpret_cast<sockaddr*>(&address), &length);
            uint16_t port = ntohs(address.sin_port);
            if (port == 65535) {
                continue;
            }
            address.sin_port = htons(static_cast<uint16_t>(port + 1));
            if (::bind(b.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                continue;
            }
            ::listen(a.Get(), 2);
            ::listen(b.Get(), 2);
            rtpFd = std::move(a);
            rtcpFd = std::move(b);
            first = port;
        }
    }
    platform::UniqueFd Accept(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            return {};
        }
        return platform::UniqueFd(::accept(fd, nullptr, nullptr));
    }
};

TEST(SequenceScript, OwnTcpConnectionsCarryTheMedia) {
    TcpMediaPorts ports;
    ASSERT_NE(ports.first, 0);
    // server_port S-(S+1): RTP goes to S+1, RTCP to S+2.
    const uint16_t serverPort = static_cast<uint16_t>(ports.first - 1);
    Camera camera(
        std::vector<std::string>{
            Ok(), Describe(kAudioSdp),
            Ok("Session: 9\r\nTransport: RTP/AVP;unicast;client_port=0-0;server_port=" +
               std::to_string(serverPort) + "-" + std::to_string(serverPort + 1) + "\r\n"),
            Ok()},
        "own-tcp");
    NoticeHost host;
    CRtspSession session("kelvarostine", Fast(), host.Targets());
    std::thread accepter([&] {
        platform::UniqueFd rtp = ports.Accept(ports.rtpFd.Get());
        platform::UniqueFd rtcp = ports.Accept(ports.rtcpFd.Get());
        ASSERT_TRUE(rtp.Valid() && rtcp.Valid());
        rtcp.Reset();  // the camera drops RTCP: media must go on, without spinning
        for (uint16_t i = 0; i < 20; ++i) {
            uint8_t packet[12 + 160] = {};
            rtp::WriteRtpHeader(packet, 0, false, static_cast<uint16_t>(i + 1), 160u * i, 0x55);
            ASSERT_EQ(::send(rtp.Get(), packet, sizeof packet, MSG_NOSIGNAL),
                      (ssize_t)sizeof packet);
            // One packet per read, as cameras write them: the stream has no framing, so the
            // next goes only once this one is through (a loaded machine may read two at once).
            host.WaitUntil([&] { return host.Count(kFourCCG711) > i; }, 5s);
        }
        std::this_thread::sleep_for(300ms);
    });
    ASSERT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_TCP, "s"), 1)
        << session.Error().Text();
    accepter.join();
    host.WaitUntil([&] { return host.Count(kFourCCG711) >= 20; }, 10s);
    EXPECT_EQ(host.Count(kFourCCG711), 20u);
    EXPECT_NE(camera.Log().find("client_port=0-0"), std::string::npos);
    session.Close();
}

TEST(SequenceScript, OwnTcpRefusedMakesPlayFail) {
    const uint16_t closed = testing_support::ClosedPort();
    Camera camera(
        std::vector<std::string>{
            Ok(), Describe(kAudioSdp),
            Ok("Session: 9\r\nTransport: RTP/AVP;unicast;server_port=" +
               std::to_string(closed - 1) + "-" + std::to_string(closed) + "\r\n"),
            Ok()},
        "own-tcp-refused");
    CRtspSession session("kelvarostine", Fast());
    EXPECT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_TCP, "s"), 0);
    // The camera answered every request: the error names the media connection that failed.
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_EQ(session.Error().Text(), "RTP over TCP : CONNECT ERROR 127.0.0.1:" +
                                          std::to_string(closed) + " (Connection refused)");
    session.Close();
}

// A medium whose session cannot be made fails the connect with the host's fixed text; behind it
// the session keeps which medium and why.
TEST(SequenceScript, MediaSessionFailureKeepsTheMediumAndReason) {
    Camera camera(
        std::vector<std::string>{
            Ok(), Describe(kAudioSdp),
            Ok("Session: 9\r\nTransport: RTP/AVP;multicast;destination=group.invalid;"
               "port=5000-5001\r\n"),
            Ok()},
        "media-session-failure");
    CRtspSession session("kelvarostine", Fast());
    EXPECT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_MULTICAST, "s"), 0);
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_EQ(session.Error().Text(),
              "RTSP SOCKET : PLAY RECEIVE ERROR (audio: group address is not dotted IPv4)");
    const Error last = session.Error().Last();
    EXPECT_EQ(last.step, streaming::Step::kMediaSession);
    EXPECT_EQ(last.reason, "audio: group address is not dotted IPv4");
    // No reader to report a loss later over this reason, and no PLAY into nothing.
    EXPECT_FALSE(session.ReaderRunning());
    EXPECT_EQ(camera.Count("PLAY rtsp://"), 0u);
    session.Close();
}

void OnAsyncResult(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    auto* session = static_cast<CRtspSession*>(user);
    if (session->Result(info->word[0] ? 1 : 0) && info->word[0]) {
        session->Play();
    }
}

RtspTimings ForRealServer() {
    RtspTimings t = Fast();
    // The server prepares its pipeline on the first DESCRIBE, and a loaded machine may keep a
    // reply from it for seconds: the waits are the library's own.
    t.replyWaitMs = 10000;
    t.bodyWaitMs = 10000;
    t.transport.tcpConnectMs = 10000;
    return t;
}

TEST(SequenceScript, ConnectCloseCyclesLeaveNothingBehind) {
    auto camera = std::make_unique<PeerProcess>(
        "camsim.py", std::vector<std::string>{"--port", "0", "--mount", "/cam=h264+pcmu",
                                              "--lifetime", "600", "--unshared"});
    ASSERT_TRUE(camera->Ready());
    // Clients joining and leaving a shared pipeline this fast can abort or wedge GStreamer's
    // server, so each has its own. One session plays throughout beside the cycles.
    CRtspSession anchor("kelvarostine", ForRealServer());
    ASSERT_EQ(anchor.ConnectSequence(Con(camera->Port()), TRANSPORT_INTERLEAVED, "cam"), 1);
    std::this_thread::sleep_for(100ms);
    const size_t fds = testing_support::FolderEntries("/proc/self/fd");
    const size_t threads = testing_support::ThreadCount();
    CON_OBJ con = Con(camera->Port());
    con.timeout = 10;
    for (int i = 0; i < 200; ++i) {
        const uint32_t mode = i % 3 == 0 ? TRANSPORT_UDP : TRANSPORT_INTERLEAVED;
        auto session = std::make_unique<CRtspSession>("kelvarostine", ForRealServer());
        ASYNC_CON_OBJ record{};  // the host keeps it until the connect thread has ended
        if (i % 2 == 0) {
            ASSERT_EQ(session->ConnectSequence(con, mode, "cam"), 1)
                << i << ": " << session->Error().Code() << " " << session->Error().Text();
        } else {
            record.token = session.get();
            record.callback.user = session.get();
            record.callback.fn1 = &OnAsyncResult;
            ASSERT_EQ(session->ConnectSequence(con, mode, "cam", &record), 1);
            // Close at a different moment each time: during connect, OPTIONS, DESCRIBE, PLAY.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7 * 3));
        }
        session->Close();
        session.reset();
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(testing_support::FolderEntries("/proc/self/fd"), fds);
    EXPECT_EQ(testing_support::ThreadCount(), threads);
    anchor.Close();
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

// The client's interleaved frames the camera logged: channel and bytes.
std::vector<std::pair<int, std::string>> Frames(const std::string& log) {
    std::vector<std::pair<int, std::string>> frames;
    for (size_t at = log.find("=== FRAME "); at != std::string::npos;
         at = log.find("=== FRAME ", at + 1)) {
        const int channel = std::atoi(log.c_str() + at + 10);
        const size_t start = log.find('\n', at) + 1;
        const size_t next = log.find("\n=== ", start);
        frames.emplace_back(
            channel,
            log.substr(start, next == std::string::npos ? log.size() - start - 1 : next - start));
    }
    return frames;
}

TEST(SequenceScript, TalkbackThroughTheRtspConnection) {
    const std::string sdp = "v=0\r\ns=x\r\ni=ba:2\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n";
    // The camera's grant: an empty receiver report and the APP reply with status 7, sent on
    // the audio medium's RTCP channel once the stream plays.
    const std::string grant =
        "2404001c"
        "80c90001"
        "00000009"
        "8fcc0004"
        "00000009"
        "49435641"
        "00a00004"
        "00000007";
    using testing_support::ScriptStep;
    Camera camera(
        std::vector<ScriptStep>{
            {Ok(), "", ""},
            {Describe(sdp), "", ""},
            {Ok("Session: 5\r\nTransport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n"), "", ""},
            {Ok(), "", ""},
            {"", "", "\"raw\": true, \"delay_ms\": 300, \"hex\": \"" + grant + "\""},
        },
        "talkback", {"--log-frames"});
    NoticeHost host;
    CRtspSession session("kelvarostine", Fast(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_INTERLEAVED, "s"), 1)
        << session.Error().Text();
    session.TwowayOnOff(true);
    std::vector<uint8_t> voice(3000, 0x55);
    EXPECT_EQ(session.TwowaySend(voice), 1);
    // Nothing answers the switch or the voice: wait until the camera has read all of it.
    const std::string app("\x8f\xcc\x00\x04", 4);
    EXPECT_TRUE(camera.WaitForLog(
        [&](const std::string& log) {
            size_t audio = 0;
            bool switched = false;
            for (const auto& [channel, bytes] : Frames(log)) {
                audio += channel == 3 && bytes.size() >= 12 + 112 ? 1 : 0;
                switched = switched || (channel == 4 && bytes.find(app) != std::string::npos);
            }
            return audio >= 3 && switched;
        },
        "the back-channel switch and three whole voice frames"));
    host.WaitUntil([&] { return host.Count(2) > 0; }, testing_support::kPeerLogWait);
    session.Close();

    std::vector<StreamFrameInfo> replies;
    for (const StreamFrameInfo& info : host.Notices()) {
        if (info.word[0] == 2) {
            replies.push_back(info);
        }
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].word[1], 2u);  // the description's two-way mode
    EXPECT_EQ(replies[0].word[3], 7u);
    const uint32_t ssrc = replies[0].word[2];

    std::vector<std::string> audio;
    bool switched = false;
    for (const auto& [channel, bytes] : Frames(camera.Log())) {
        if (channel == 3) {
            audio.push_back(bytes);
        }
        // The switch: an APP packet named ICVA from our SSRC asking for the back channel.
        size_t at = bytes.find(app);
        if (channel == 4 && at != std::string::npos && bytes.size() >= at + 20) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
            EXPECT_EQ(uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7],
                      ssrc);
            EXPECT_EQ(bytes.substr(at + 8, 12),
                      std::string("ICVA\x00\xa0\x00\x01\x0c\x00\x00\x00", 12));
            switched = true;
        }
    }
    EXPECT_TRUE(switched);
    ASSERT_EQ(audio.size(), 3u);
    const size_t sizes[] = {1444, 1444, 112};
    for (size_t i = 0; i < 3; ++i) {
        auto header = rtp::ParseRtpHeader(
            std::span(reinterpret_cast<const uint8_t*>(audio[i].data()), audio[i].size()));
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->payloadLength, sizes[i]);
        EXPECT_EQ(header->marker, i == 2);
        EXPECT_EQ(header->payloadType, 96);
        EXPECT_EQ(header->ssrc, ssrc);
    }
}

// One interleaved frame on channel, as hex for a raw step: an RTP packet with this payload.
std::string InterleavedHex(uint8_t channel, uint8_t payloadType, uint16_t sequence,
                           uint32_t timestamp, uint32_t ssrc, const std::string& payload) {
    const size_t length = 12 + payload.size();
    std::vector<uint8_t> frame = {'$', channel, static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length)};
    frame.resize(4 + length);
    rtp::WriteRtpHeader(frame.data() + 4, payloadType, false, sequence, timestamp, ssrc);
    std::copy(payload.begin(), payload.end(), frame.begin() + 16);
    std::string hex;
    char digits[3];
    for (uint8_t byte : frame) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// Over the RTSP connection there is no sender to check, but a medium still takes only its
// payload type and the SSRC the SETUP reply announced: a second stream on the channel, or
// packets of another payload type under the stream's SSRC, never become frames.
TEST(SequenceScript, InterleavedMediumTakesOnlyItsPayloadTypeAndSsrc) {
    constexpr uint32_t kStream = 0x0000CAFE;
    constexpr uint32_t kOther = 0x00000BAD;
    const std::string voice(160, '\x7f');
    std::string other = "NOT-THE-STREAM:";
    while (other.size() < 160) {
        other += other;
    }
    other.resize(160);
    std::string media;
    for (uint16_t n = 1; n <= 20; ++n) {
        media += InterleavedHex(3, 0, n, 160u * n, kStream, voice);
        media += InterleavedHex(3, 0, n, 999u * n, kOther, other);
        media += InterleavedHex(3, 8, static_cast<uint16_t>(n + 500), 160u * n, kStream, other);
    }
    using testing_support::ScriptStep;
    Camera camera(
        std::vector<ScriptStep>{
            {Ok(), "", ""},
            {Describe(kAudioSdp), "", ""},
            {Ok("Session: 6\r\nTransport: RTP/AVP/TCP;unicast;interleaved=3-4;ssrc=CAFE\r\n"), "",
             ""},
            {Ok(), "", ""},
            {"", "", "\"raw\": true, \"delay_ms\": 300, \"hex\": \"" + media + "\""},
        },
        "two-streams");
    NoticeHost host;
    CRtspSession session("kelvarostine", Fast(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_INTERLEAVED, "s"), 1)
        << session.Error().Text();
    EXPECT_TRUE(host.WaitUntil([&] { return host.FrameCount(kClassAudio) >= 20; }));
    std::this_thread::sleep_for(300ms);  // anything further would have come by now
    session.Close();
    const std::vector<testing_host::Frame> audio = host.Frames(kClassAudio);
    ASSERT_EQ(audio.size(), 20u);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].timestamp, 160u * (i + 1));
        EXPECT_EQ(std::string(audio[i].bytes.begin(), audio[i].bytes.end()), voice) << i;
    }
}

// A camera that sends on a channel its SETUP reply did not name: nothing is taken, and the lost
// stream's reason says where the frames went.
TEST(SequenceScript, FramesOnAnUnnamedChannelAreNamedWhenTheStreamStarves) {
    const std::string voice(160, '\x7f');
    std::string media;
    for (uint16_t n = 1; n <= 20; ++n) {
        media += InterleavedHex(7, 0, n, 160u * n, 0xCAFE, voice);
    }
    using testing_support::ScriptStep;
    Camera camera(
        std::vector<ScriptStep>{
            {Ok(), "", ""},
            {Describe(kAudioSdp), "", ""},
            {Ok("Session: 6\r\nTransport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n"), "", ""},
            {Ok(), "", ""},
            {"", "", "\"raw\": true, \"delay_ms\": 100, \"hex\": \"" + media + "\""},
        },
        "stray-channel");
    NoticeHost host;
    RtspTimings timings = Fast();
    timings.silenceLimitMs = 1000;
    timings.transport.interleaved.headerWaitMs = 30000;  // the starving decides, not the silence
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera.Port()), TRANSPORT_INTERLEAVED, "s"), 1)
        << session.Error().Text();
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(0) >= 1; }, 10s));
    const std::string text = session.Error().Text();
    EXPECT_TRUE(text.starts_with("RTSP SOCKET : PLAY RECEIVE ERROR (no media taken for ")) << text;
    EXPECT_NE(text.find(": 20 frames on channel 7, which no medium was set up on)"),
              std::string::npos)
        << text;
    EXPECT_EQ(host.FrameCount(kClassAudio), 0u);
    session.Close();
}

}  // namespace
}  // namespace streaming

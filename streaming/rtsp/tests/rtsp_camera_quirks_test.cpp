// Whole connect sequences against replies recorded from cameras and strict servers: where the
// requests go, which session and Digest uri they carry, and what a reply that does not answer
// the request does to the sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "streaming/common/authenticator.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/loopback_listener.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

using namespace std::chrono_literals;
using testing_host::Con;
using testing_host::Reply;
using testing_host::RequestLines;
using testing_support::ScriptedPeer;
using Step = testing_support::ScriptStep;

std::string Sdp(const std::string& sessionLines) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n" + sessionLines +
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
           "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
}

const Step kOptionsOk =
    Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nPublic: DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
Step Describe(const std::string& base, const std::string& sessionLines) {
    return Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Base: " + base +
                     "\r\nContent-Type: application/sdp\r\n",
                 Sdp(sessionLines));
}
Step SetupReply(const std::string& session, const std::string& transport) {
    return Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: " + session +
                 "\r\nTransport: " + transport + "\r\n");
}
const Step kVideoInterleaved = SetupReply("9;timeout=60", "RTP/AVP/TCP;unicast;interleaved=0-1");
const Step kAudioInterleaved = SetupReply("9;timeout=60", "RTP/AVP/TCP;unicast;interleaved=2-3");
const Step kOk = Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n");

// The value of a header line of request n, or "" when it has none.
std::string HeaderOf(const ScriptedPeer& peer, size_t n, const std::string& name) {
    const auto requests = peer.Requests();
    if (n >= requests.size()) {
        return "";
    }
    const std::string& text = requests[n];
    const size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + name.size() + 4;
    return text.substr(start, text.find("\r\n", start) - start);
}

// PLAY and TEARDOWN go to the aggregate control URL when the description names one; every
// request goes to an absolute URL, however the base was written.
TEST(RtspCameraQuirks, RequestsGoWhereTheDescriptionSays) {
    const std::string base = "rtsp://127.0.0.1/Streaming/Channels/101/";
    struct Case {
        const char* name;
        std::string contentBase;
        std::string sessionLines;
        std::string setupBase;
        std::string aggregate;
    };
    const std::vector<Case> cases = {
        {"absolute aggregate control", base,
         "a=control:" + base + "?transportmode=unicast&profile=Profile_1\r\n", base,
         base + "?transportmode=unicast&profile=Profile_1"},
        {"relative aggregate control", base, "a=control:all\r\n", base, base + "all"},
        {"aggregate control '*'", base, "a=control:*\r\n", base, base},
        {"no aggregate control", base, "", base, base},
        {"base without a scheme", "127.0.0.1:554/stream0/", "", "rtsp://127.0.0.1:554/stream0/",
         "rtsp://127.0.0.1:554/stream0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer({kOptionsOk, Describe(c.contentBase, c.sessionLines), kVideoInterleaved,
                           kAudioInterleaved, kOk, kOk},
                          "aggregate");
        ASSERT_TRUE(peer.Ready());
        testing_host::NoticeHost host;
        CRtspSession session("kelvarostine", testing_host::FastTimings(), host.Targets());
        ASSERT_EQ(session.ConnectSequence(Con(peer.Port()), TRANSPORT_INTERLEAVED, "live"), 1)
            << session.Error().Text();
        session.Close();
        ASSERT_TRUE(peer.WaitForRequests(6));
        const auto lines = RequestLines(peer);
        const std::vector<std::string> expected = {
            "SETUP " + c.setupBase + "trackID=1 RTSP/1.0",
            "SETUP " + c.setupBase + "trackID=2 RTSP/1.0",
            "PLAY " + c.aggregate + " RTSP/1.0",
            "TEARDOWN " + c.aggregate + " RTSP/1.0",
        };
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
    }
}

// A camera that answers each SETUP with a session of its own expects the first on every later
// request.
TEST(RtspCameraQuirks, TheFirstSessionIsKeptForTheRestOfTheSequence) {
    ScriptedPeer peer(
        {kOptionsOk, Describe("rtsp://127.0.0.1/s/", ""),
         SetupReply("231970;timeout=60", "RTP/AVP/TCP;unicast;interleaved=0-1"),
         SetupReply("231980;timeout=60", "RTP/AVP/TCP;unicast;interleaved=2-3"), kOk, kOk},
        "two-sessions");
    ASSERT_TRUE(peer.Ready());
    testing_host::NoticeHost host;
    CRtspSession session("kelvarostine", testing_host::FastTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(peer.Port()), TRANSPORT_INTERLEAVED, "live"), 1);
    EXPECT_EQ(session.SessionId(), "231970");
    EXPECT_EQ(session.KeepAliveSeconds(), 60);
    session.Close();
    ASSERT_TRUE(peer.WaitForRequests(6));
    EXPECT_EQ(HeaderOf(peer, 3, "Session"), "231970");  // the second SETUP
    EXPECT_EQ(HeaderOf(peer, 4, "Session"), "231970");  // PLAY
    EXPECT_EQ(HeaderOf(peer, 5, "Session"), "231970");  // TEARDOWN
}

// Digest's uri is the Request-URI of the request it authorises, and the challenge answered on
// the way leaves no error behind.
TEST(RtspCameraQuirks, DigestUriIsEachRequestsOwnUrl) {
    const std::string challenge =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
        "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\"\r\n";
    const std::string base = "rtsp://127.0.0.1/s/";
    ScriptedPeer peer({kOptionsOk, Reply(challenge), Describe(base, "a=control:agg\r\n"),
                       kVideoInterleaved, kAudioInterleaved, kOk, kOk},
                      "digest-uri");
    ASSERT_TRUE(peer.Ready());
    testing_host::NoticeHost host;
    CRtspSession session("kelvarostine", testing_host::FastTimings(), host.Targets());
    ASSERT_EQ(
        session.ConnectSequence(Con(peer.Port(), "admin", "secret"), TRANSPORT_INTERLEAVED, "live"),
        1)
        << session.Error().Text();
    EXPECT_EQ(session.Error().Code(), 0u);
    EXPECT_EQ(session.Error().Text(), "");
    session.Close();
    ASSERT_TRUE(peer.WaitForRequests(7));
    const std::string presentation = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
    struct Expected {
        size_t request;
        const char* method;
        std::string uri;
    };
    for (const Expected& e :
         {Expected{2, "DESCRIBE", presentation}, Expected{3, "SETUP", base + "trackID=1"},
          Expected{4, "SETUP", base + "trackID=2"}, Expected{5, "PLAY", base + "agg"},
          Expected{6, "TEARDOWN", base + "agg"}}) {
        SCOPED_TRACE(e.method);
        const std::string response =
            DigestResponse("admin", "cam", "secret", "abc123", e.method, e.uri);
        EXPECT_EQ(HeaderOf(peer, e.request, "Authorization"),
                  "Digest username=\"admin\", realm=\"cam\", nonce=\"abc123\", uri=\"" + e.uri +
                      "\", response=\"" + response + "\"");
    }
}

// A SETUP answered with another transport than asked fails with its error, instead of a PLAY
// that reports success and then receives nothing.
TEST(RtspCameraQuirks, SetupAnsweredWithAnotherTransportFails) {
    struct Case {
        const char* name;
        uint32_t mode;
        std::string transport;
    };
    const std::vector<Case> cases = {
        {"UDP to an interleaved request", TRANSPORT_INTERLEAVED,
         "RTP/AVP;unicast;client_port=10000-10001;server_port=6970-6971"},
        // Without channels it plays on those asked for (rtsp_keep_alive_peer_test.cpp); channels
        // no frame header can carry are another transport.
        {"interleaved on channels past 255", TRANSPORT_INTERLEAVED,
         "RTP/AVP/TCP;unicast;interleaved=300-301"},
        {"no Transport line to an interleaved request", TRANSPORT_INTERLEAVED, ""},
        {"interleaved to a UDP request", TRANSPORT_UDP, "RTP/AVP/TCP;unicast;interleaved=0-1"},
    };
    testing_host::UseOwnPortRange();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Step setup = c.transport.empty()
                               ? Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 9\r\n")
                               : SetupReply("9", c.transport);
        ScriptedPeer peer({kOptionsOk, Describe("rtsp://127.0.0.1/s/", ""), setup, kOk},
                          "transport-mismatch");
        ASSERT_TRUE(peer.Ready());
        testing_host::NoticeHost host;
        CRtspSession session("kelvarostine", testing_host::FastTimings(), host.Targets());
        EXPECT_EQ(session.ConnectSequence(Con(peer.Port()), c.mode, "live"), 0);
        EXPECT_EQ(session.Error().Code(), 2u);
        EXPECT_EQ(session.Error().Text(), "RTSP SOCKET : SETUP RECEIVE ERROR");
        EXPECT_FALSE(session.ReaderRunning());
        auto lines = RequestLines(peer);
        ASSERT_EQ(lines.size(), 3u);  // no PLAY
        EXPECT_EQ(lines[2].rfind("SETUP ", 0), 0u);
    }
}

// A PLAY whose media cannot be received fails with an error, never with 0 "".
TEST(RtspCameraQuirks, PlayWithoutMediaLeavesItsError) {
    const uint16_t closed = testing_support::ClosedPort();
    ScriptedPeer peer(
        {kOptionsOk, Describe("rtsp://127.0.0.1/s/", ""),
         SetupReply("9", "RTP/AVP;unicast;client_port=0-0;server_port=" +
                             std::to_string(closed - 1) + "-" + std::to_string(closed)),
         SetupReply("9", "RTP/AVP;unicast;client_port=0-0;server_port=" +
                             std::to_string(closed - 1) + "-" + std::to_string(closed)),
         kOk, kOk},
        "play-no-media");
    ASSERT_TRUE(peer.Ready());
    testing_host::NoticeHost host;
    CRtspSession session("kelvarostine", testing_host::FastTimings(), host.Targets());
    EXPECT_EQ(session.ConnectSequence(Con(peer.Port()), TRANSPORT_TCP, "live"), 0);
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_EQ(session.Error().Text(), "RTP over TCP : CONNECT ERROR 127.0.0.1:" +
                                          std::to_string(closed) + " (Connection refused)");
}

}  // namespace
}  // namespace streaming

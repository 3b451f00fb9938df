// The RTSP session against a scripted peer, for what no real server does on request: challenges
// on OPTIONS, endless 401s, silence, half replies, odd headers. The peer logs every request so
// the texts are checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trace/notepad_trace.h"

#include "streaming/common/authenticator.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/loopback_listener.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

// Every request must end with this exact line; the session's constructor name is what appears in
// it.
const std::string kUa = "User-Agent: kelvarostine (Streaming Media v2009.05.01)\r\n";

using testing_host::Con;
using testing_host::FastTimings;
using testing_host::Reply;
using testing_support::ScriptedPeer;
using Step = testing_support::ScriptStep;

// Two media with relative control attributes, track1 and track2, which are resolved against the
// DESCRIBE reply's Content-Base; the audio uses static payload type 0 with no rtpmap line.
const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\ni=ba:2\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:track2\r\n";

// Shorthand for the host-facing error text, used in failure messages and in exact comparisons.
std::string ErrorText(const CRtspSession& session) {
    return session.Error().Text();
}

// The peer answers requests strictly in the order of its steps, one step per request, filling
// {cseq} from the request it answers; the requests it logs are compared whole at the end.
TEST(RtspScript, FullSequenceTextsAreByteExact) {
    ScriptedPeer peer(
        {
            // A body on an OPTIONS reply must be consumed, or DESCRIBE reads it as its reply.
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\npublic: DESCRIBE, SETUP, GET_PARAMETER\r\n",
                  "hello"),
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Base: rtsp://127.0.0.1/base/\r\n"
                  "Content-Type: application/sdp\r\n",
                  kSdp),
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 5A7F;timeout=60\r\n"
                  "Transport: RTP/AVP;unicast;client_port=10000-10001;server_port=6970-6971;"
                  "source=127.0.0.1\r\n"),
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 5A7F;timeout=60\r\n"
                  "Transport: RTP/AVP;unicast;client_port=10002-10003;server_port=6972-6973\r\n"),
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nDate: Sat, 12 Dec 2026 10:00:00 GMT\r\n"),
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"),
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"),
        },
        "full");
    ASSERT_TRUE(peer.Ready());
    CRtspSession session("kelvarostine", FastTimings());
    // These ports appear verbatim as client_port=10000-10001 and 10002-10003 in the two SETUP
    // requests below.
    session.SetClientPorts(0, 10000, 10001);
    session.SetClientPorts(1, 10002, 10003);
    ASSERT_EQ(session.Connect(Con(peer.Port()), TRANSPORT_UDP, "live.sdp"), 1);
    ASSERT_EQ(session.SendOptions(), 1) << ErrorText(session);
    // The reply spells the header name in lower case, so it is matched without regard to case, and
    // only its value is kept.
    EXPECT_EQ(session.Public(), "DESCRIBE, SETUP, GET_PARAMETER");
    ASSERT_EQ(session.SendDescribe(), 1) << ErrorText(session);
    // Content-Base replaced the connect URL, so every later request, SETUP included, is built on
    // the base.
    EXPECT_EQ(session.Url(), "rtsp://127.0.0.1/base/");
    // The id is taken without its ;timeout=60 parameter, which goes to KeepAliveSeconds instead.
    EXPECT_EQ(session.SessionId(), "5A7F");
    EXPECT_EQ(session.KeepAliveSeconds(), 60);
    // The address comes from the source parameter of the first SETUP's Transport line.
    EXPECT_EQ(session.ServerAddress(0), "127.0.0.1");
    // Each medium keeps the first of its server_port pair as its server port: 6970 for video, 6972
    // for audio.
    EXPECT_EQ(session.ServerPort(0), 6970);
    EXPECT_EQ(session.ServerPort(1), 6972);
    ASSERT_NE(session.MediaSession(), nullptr);
    EXPECT_EQ(session.MediaSession()->TwoWayMode(), 2u);
    const CMediaSubSession* video = session.MediaSession()->FindMedium(0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->ServerRtpPort(), 6970);
    EXPECT_EQ(video->ServerRtcpPort(), 6971);
    EXPECT_EQ(video->ClientPort(), 10000);
    EXPECT_EQ(video->KeepAliveSeconds(), 60);
    ASSERT_EQ(session.SendPlay(), 1) << ErrorText(session);
    // The Date header of the PLAY reply is kept verbatim.
    EXPECT_EQ(session.Date(), "Sat, 12 Dec 2026 10:00:00 GMT");
    ASSERT_EQ(session.SendGetParameter(), 1) << ErrorText(session);
    EXPECT_EQ(session.SendTeardown(), 1);
    // Code 0 after a run in which no request was refused or failed.
    EXPECT_EQ(session.Error().Code(), 0u);

    const std::string base = "rtsp://127.0.0.1/base/";
    // CSeq counts 1 to 7, one per request; only DESCRIBE sends Accept; the first SETUP has no
    // Session line because no id exists yet, and the second carries the id without its timeout;
    // PLAY, GET_PARAMETER and TEARDOWN target the base itself, which already ends in '/'.
    const std::vector<std::string> expected = {
        "OPTIONS rtsp://127.0.0.1:" + std::to_string(peer.Port()) +
            "/live.sdp RTSP/1.0\r\nCSeq: 1\r\n" + kUa + "\r\n",
        "DESCRIBE rtsp://127.0.0.1:" + std::to_string(peer.Port()) +
            "/live.sdp RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" + kUa + "\r\n",
        "SETUP " + base +
            "track1 RTSP/1.0\r\nCSeq: 3\r\n"
            "Transport: RTP/AVP;unicast;client_port=10000-10001\r\n" +
            kUa + "\r\n",
        "SETUP " + base +
            "track2 RTSP/1.0\r\nCSeq: 4\r\nSession: 5A7F\r\n"
            "Transport: RTP/AVP;unicast;client_port=10002-10003\r\n" +
            kUa + "\r\n",
        "PLAY " + base + " RTSP/1.0\r\nCSeq: 5\r\nSession: 5A7F\r\nrange: npt=0.000-\r\n" + kUa +
            "\r\n",
        "GET_PARAMETER " + base + " RTSP/1.0\r\nCSeq: 6\r\nSession: 5A7F\r\n" + kUa + "\r\n",
        "TEARDOWN " + base + " RTSP/1.0\r\nCSeq: 7\r\nSession: 5A7F\r\n" + kUa + "\r\n",
    };
    // TEARDOWN's reply is not waited for: the peer may not have read it yet.
    ASSERT_TRUE(peer.WaitForRequests(expected.size()));
    EXPECT_EQ(peer.Requests(), expected);
}

// A 401 on OPTIONS is answered by sending OPTIONS again with credentials, so SendOptions returns 1
// after two requests.
TEST(RtspScript, DigestChallengeOnOptionsIsAnsweredAndStaysRecorded) {
    ScriptedPeer peer(
        {
            Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                  "WWW-Authenticate: Digest realm=\"cam realm\", nonce=\"abc123\"\r\n"),
            Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"),
        },
        "digest-options");
    ASSERT_TRUE(peer.Ready());
    CRtspSession session("kelvarostine", FastTimings());
    ASSERT_EQ(session.Connect(Con(peer.Port(), "admin", "pw"), TRANSPORT_INTERLEAVED, "s"), 1);
    EXPECT_EQ(session.SendOptions(), 1);
    // The first reply's error is still what GetError reports.
    EXPECT_EQ(session.Error().Code(), 401u);
    EXPECT_EQ(ErrorText(session), "RTSP/1.0 401 Unauthorized");
    // The 200 that finally answered carried no Public header, so nothing is kept.
    EXPECT_FALSE(session.Public().has_value());

    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/s";
    // The second OPTIONS takes CSeq 2; the Authorization line repeats realm and nonce as the
    // challenge gave them, uses the full request URL as uri, and has the response computed for
    // method OPTIONS with the password pw.
    EXPECT_EQ(requests[1],
              "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 2\r\n" +
                  "Authorization: Digest username=\"admin\", realm=\"cam realm\", "
                  "nonce=\"abc123\", uri=\"" +
                  url + "\", response=\"" +
                  DigestResponse("admin", "cam realm", "pw", "abc123", "OPTIONS", url) + "\"\r\n" +
                  kUa + "\r\n");
}

// Whoever answers for the camera cannot have the password in clear by offering Basic: not first
// in a 401 that also offers Digest, and not after Digest was asked for.
TEST(RtspScript, BasicIsNeverAnsweredWhereDigestWasOffered) {
    const std::string basic = "WWW-Authenticate: Basic realm=\"cam\"\r\n";
    const std::string digest = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\"\r\n";
    const std::string clear = "Authorization: Basic YWRtaW46cHc=";  // admin:pw
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Step refused = Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + basic);
    // Four ways Basic can appear next to Digest: listed first in the same 401, offered alone in
    // 401s that follow a Digest challenge, sharing one header line with Digest, and on a
    // continuation line that starts with a space.
    const Case cases[] = {
        {"basic listed before digest",
         {Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + basic + digest),
          Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n")}},
        {"basic after digest",
         {Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + digest), refused, refused}},
        {"basic and digest on one line",
         {Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                "WWW-Authenticate: Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n1\"\r\n"),
          Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n")}},
        {"digest on a folded line",
         {Reply(
              "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
              "WWW-Authenticate: Basic realm=\"cam\",\r\n Digest realm=\"cam\", nonce=\"n1\"\r\n"),
          Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer per case, so its request log and Count cover only that case.
        ScriptedPeer peer(c.steps, "no-basic");
        ASSERT_TRUE(peer.Ready());
        CRtspSession session("kelvarostine", FastTimings());
        ASSERT_EQ(session.Connect(Con(peer.Port(), "admin", "pw"), TRANSPORT_INTERLEAVED, "s"), 1);
        // The return value differs between cases and is not checked; only what was sent matters.
        session.SendOptions();
        // The first request carries no credentials and the second is the answer to the first
        // challenge, so at least two must have arrived.
        ASSERT_TRUE(peer.WaitForRequests(2));
        const auto requests = peer.Requests();
        // Every request after the first must answer with Digest, whatever the later 401s offer.
        for (size_t i = 1; i < requests.size(); ++i) {
            EXPECT_NE(requests[i].find("Authorization: Digest username=\"admin\""),
                      std::string::npos)
                << requests[i];
        }
        // Count looks for the clear Basic line in every logged request of this peer.
        EXPECT_EQ(peer.Count(clear), 0u) << peer.Log();
    }
}

// A camera that locks an account after a few failed logins counts every refused Authorization
// line: a refused one goes out again only with something new (a new nonce, or one called stale),
// within the two repeats the whole sequence shares.
TEST(RtspScript, RefusedCredentialsAreNotSentAgainAlike) {
    const auto challenge = [](const std::string& offer) {
        return Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: " + offer +
                     "\r\n");
    };
    // Twelve copies are more than the two connects of one case consume, so the peer never runs out
    // of steps.
    const auto same = [](const Step& step) { return std::vector<Step>(12, step); };
    std::vector<Step> fresh;  // a new nonce in every challenge
    for (int i = 1; i <= 12; ++i) {
        fresh.push_back(challenge("Digest realm=\"cam\", nonce=\"n" + std::to_string(i) + "\""));
    }
    std::vector<Step> stale = same(challenge("Digest realm=\"cam\", nonce=\"n1\", stale=true"));
    // Only the very first challenge has no stale flag; every one after it calls the nonce n1
    // stale.
    stale.front() = challenge("Digest realm=\"cam\", nonce=\"n1\"");
    // The first connect uses four steps, three OPTIONS and one DESCRIBE, so index 4 is where the
    // second connect starts, and it again meets a plain challenge before the stale ones.
    stale[4] = stale.front();  // the second connect's first challenge
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t requests;  // OPTIONS sent in one connect
        size_t lines;     // of them with an Authorization line
    };
    // Basic and an unchanged Digest nonce allow one credentialed OPTIONS after the bare one (2
    // requests, 1 line); a new or stale nonce earns one more go (3 requests, 2 lines).
    const Case cases[] = {
        {"basic", same(challenge("Basic realm=\"cam\"")), 2, 1},
        {"digest", same(challenge("Digest realm=\"cam\", nonce=\"n1\"")), 2, 1},
        {"digest with a new nonce in every challenge", fresh, 3, 2},
        {"digest whose nonce is called stale", stale, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.steps, "refused-401");
        ASSERT_TRUE(peer.Ready());
        size_t seen = 0;
        // Both connects talk to the same peer, so steps and the request log continue across them;
        // seen marks where the current connect's requests begin.
        for (int connect = 1; connect <= 2; ++connect) {
            SCOPED_TRACE(connect);
            CRtspSession session("kelvarostine", FastTimings());
            ASSERT_EQ(session.Connect(Con(peer.Port(), "admin", "bad"), TRANSPORT_INTERLEAVED, "s"),
                      1);
            EXPECT_EQ(session.SendOptions(), 0);
            EXPECT_EQ(session.Error().Code(), 401u);
            EXPECT_EQ(ErrorText(session), "RTSP/1.0 401 Unauthorized");
            const auto requests = peer.Requests();
            ASSERT_EQ(requests.size(), seen + c.requests);
            // A new session starts without credentials, so its first request carries no
            // Authorization line.
            EXPECT_EQ(requests[seen].find("Authorization"), std::string::npos);
            const auto lines = std::count_if(
                requests.begin() + static_cast<long>(seen), requests.end(), [](auto& request) {
                    return request.find("\r\nAuthorization: ") != std::string::npos;
                });
            EXPECT_EQ(static_cast<size_t>(lines), c.lines);
            // The challenge is kept for DESCRIBE, which goes out once: nothing new comes back,
            // or the repeats are used up.
            EXPECT_EQ(session.SendDescribe(), 0);
            // Exactly one more request: DESCRIBE is sent once with the kept challenge and is not
            // retried.
            EXPECT_EQ(peer.Requests().size(), seen + c.requests + 1);
            seen = peer.Requests().size();
        }
    }
}

// A connect that fails says why in the error the host reads, with a code and a text: a reply
// without a status line, a camera that closes the connection after its 401, a challenge larger
// than the response buffer.
TEST(RtspScript, AFailedConnectSaysWhy) {
    // Answers OPTIONS so that the failure under test falls on DESCRIBE.
    const Step optionsOk = Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n");
    const std::string challenge =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"cam\", "
        "nonce=\"n1\"\r\n";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string starts;  // the text, or its start when the system's words follow
        std::string ends;
    };
    // A step given as three strings is the reply head, the body and the peer's options; "RTSP/1.0
    // OK" has no status code, and the oversized case puts a nonce of 21000 bytes in a second
    // WWW-Authenticate line.
    const std::vector<Case> cases = {
        {"options reply without a status",
         {{"RTSP/1.0 OK\r\nCSeq: {cseq}\r\n\r\n", "", ""}},
         "RTSP SOCKET : OPTIONS RECEIVE ERROR (reply without a status)",
         ""},
        {"describe reply without a status",
         {optionsOk, {"RTSP/1.0 OK\r\nCSeq: {cseq}\r\n\r\n", "", ""}},
         "RTSP SOCKET : DESCRIBE RECEIVE ERROR (reply without a status)",
         ""},
        {"a 401, then the connection closed",
         {optionsOk, {challenge + "\r\n", "", "\"close\": true"}},
         "RTSP SOCKET : DESCRIBE RECEIVE ERROR (",
         " after a 401)"},
        {"a challenge larger than the response buffer",
         {optionsOk, Reply(challenge + "WWW-Authenticate: Digest realm=\"cam\", nonce=\"" +
                           std::string(21000, 'x') + "\"\r\n")},
         "RTSP SOCKET : DESCRIBE RECEIVE ERROR (header larger than the response buffer)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.steps, "says-why");
        ASSERT_TRUE(peer.Ready());
        CRtspSession session("kelvarostine", FastTimings());
        // ConnectSequence runs the requests in turn and returns 0 at the first that fails, leaving
        // that failure as the error.
        EXPECT_EQ(
            session.ConnectSequence(Con(peer.Port(), "admin", "pw"), TRANSPORT_INTERLEAVED, "s"),
            0);
        // Code 2 marks a receive failure in any of these cases, whatever the status of the last
        // reply.
        EXPECT_EQ(session.Error().Code(), 2u);
        const std::string text = ErrorText(session);
        // The text must begin with starts and end with ends; between them the system's own words
        // may appear.
        EXPECT_EQ(text.substr(0, c.starts.size()), c.starts) << text;
        // The size check comes first so that substr is never asked for a start past the end of the
        // text, which would throw.
        EXPECT_TRUE(text.size() >= c.ends.size() + c.starts.size() &&
                    text.substr(text.size() - c.ends.size()) == c.ends)
            << text;
    }
}

// Each case picks the request to send through a member pointer, so DESCRIBE cases send no OPTIONS
// first and the first step answers DESCRIBE.
TEST(RtspScript, ReceiveFailures) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int (CRtspSession::*request)();
        std::string error;
        bool stillOpen;
    };
    // Unused by the cases below, which give each failing request its own first step.
    const Step optionsOk = Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n");
    // stillOpen tells whether the peer ended the connection: after a timeout, an empty body or an
    // oversized body the socket stays open, and after the peer's close it does not.
    const std::vector<Case> cases = {
        {"silent peer",
         {{"", "", "\"silent\": true"}},
         &CRtspSession::SendOptions,
         "RTSP SOCKET : OPTIONS RECEIVE ERROR",
         true},
        {"reply dribbled a byte at a time past its wait",
         {{"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nPublic: DESCRIBE, SETUP\r\n\r\n", "",
           "\"dribble_ms\": 100"}},
         &CRtspSession::SendOptions,
         "RTSP SOCKET : OPTIONS RECEIVE ERROR",
         true},
        {"half a reply then close",
         {{"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", "", "\"close\": true"}},
         &CRtspSession::SendDescribe,
         "RTSP SOCKET : DESCRIBE RECEIVE ERROR",
         false},
        {"describe without body",
         {Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Length: 0\r\n")},
         &CRtspSession::SendDescribe,
         "RTSP SOCKET : DESCRIBE SDP RECEIVE ERROR",
         true},
        {"describe body cut short",
         {{"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Length: 400\r\n\r\n", "v=0\r\n",
           "\"close\": true"}},
         &CRtspSession::SendDescribe,
         "RTSP SOCKET : DESCRIBE SDP RECEIVE ERROR",
         false},
        {"describe body larger than the response buffer",
         {Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", std::string(20001, 'x'))},
         &CRtspSession::SendDescribe,
         "RTSP SOCKET : DESCRIBE SDP RECEIVE ERROR",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.steps, "failure");
        ASSERT_TRUE(peer.Ready());
        CRtspSession session("kelvarostine", FastTimings());
        ASSERT_EQ(session.Connect(Con(peer.Port()), TRANSPORT_INTERLEAVED, "s"), 1);
        auto start = std::chrono::steady_clock::now();
        // The call goes through the member pointer chosen by the case.
        EXPECT_EQ((session.*c.request)(), 0);
        // Ended by the short waits: falling back to the defaults would take all of one.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(RtspTimings{}.replyWaitMs) * 4 / 5);
        // Code 2 for every receive failure, whether the reply never came, came too slowly, was cut
        // short or had an unusable body.
        EXPECT_EQ(session.Error().Code(), 2u);
        EXPECT_EQ(ErrorText(session), c.error);
        EXPECT_EQ(session.ReceiveConnection().IsOpen(), c.stillOpen);
    }
}

// The host reads its fixed code and text; the session keeps the whole failure, and the trace
// shows it (step, peer, status, reason) without the credentials or the digest sent.
TEST(RtspScript, FailureKeepsStepPeerAndReasonAndTracesNoSecret) {
    // code and text are what the host reads; status is the RTSP status of the last reply, 0 when
    // none arrived; reason is checked only when it is not empty.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        unsigned long code;
        std::string text;
        unsigned status;
        std::string reason;  // "" when the status says it
    };
    const Step challenge = Reply(
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
        "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\"\r\n");
    // In each case the first OPTIONS is challenged with Digest and the failure falls on the
    // credentialed second one.
    const std::vector<Case> cases = {
        {"refused after the digest",
         {challenge, Reply("RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n")},
         404,
         "RTSP/1.0 404 Not Found",
         404,
         ""},
        {"silent after the digest",
         {challenge, {"", "", "\"silent\": true"}},
         2,
         "RTSP SOCKET : OPTIONS RECEIVE ERROR",
         0,
         "timed out"},
        {"closed after the digest",
         {challenge, {"", "", "\"close\": true"}},
         2,
         "RTSP SOCKET : OPTIONS RECEIVE ERROR (closed by the peer after a 401)",
         0,
         "closed by the peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.steps, "failure-value");
        ASSERT_TRUE(peer.Ready());
        std::vector<std::string> lines;
        std::mutex linesMutex;
        // Every trace line written while the hook lives is collected; the hook and the checks
        // below both take linesMutex before touching lines.
        platform::ScopedTraceHook hook([&](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        });
        CRtspSession session("kelvarostine", FastTimings());
        ASSERT_EQ(
            session.Connect(Con(peer.Port(), "admin", "s3cret-pw"), TRANSPORT_INTERLEAVED, "s"), 1);
        EXPECT_EQ(session.SendOptions(), 0);
        EXPECT_EQ(session.Error().Code(), c.code);
        EXPECT_EQ(ErrorText(session), c.text);

        // Last gives the whole failure: which step, which peer host and port, the status, and a
        // reason in words.
        const streaming::Error last = session.Error().Last();
        EXPECT_EQ(last.step, streaming::Step::kOptions);
        EXPECT_EQ(last.host, "127.0.0.1");
        EXPECT_EQ(last.port, peer.Port());
        EXPECT_EQ(last.status, c.status);
        if (!c.reason.empty()) {
            EXPECT_NE(last.reason.find(c.reason), std::string::npos) << last.reason;
        }

        const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/s";
        // Computed exactly as the session computes it, so its absence from every line shows the
        // sent digest is not traced.
        const std::string digest =
            DigestResponse("admin", "cam", "s3cret-pw", "n0nce", "OPTIONS", url);
        std::lock_guard lock(linesMutex);
        const std::string where = "RTSP OPTIONS 127.0.0.1:" + std::to_string(peer.Port());
        bool described = false;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
            EXPECT_EQ(line.find(digest), std::string::npos) << line;
            // A line describes the failure when it names the step and peer and also the status
            // text, when a reply came, or the reason, when none did.
            if (line.find(where) != std::string::npos &&
                line.find(c.status != 0 ? c.text : c.reason) != std::string::npos) {
                described = true;
            }
        }
        EXPECT_TRUE(described) << "no trace line names " << where;
    }
}

TEST(RtspScript, SendOnClosedConnectionIsAFailure) {
    // The peer's only step closes the connection without a reply.
    ScriptedPeer peer(std::vector<Step>{{"", "", "\"close\": true"}}, "closed-send");
    ASSERT_TRUE(peer.Ready());
    CRtspSession session("kelvarostine", FastTimings());
    ASSERT_EQ(session.Connect(Con(peer.Port()), TRANSPORT_INTERLEAVED, "s"), 1);
    EXPECT_EQ(session.SendOptions(), 0);
    EXPECT_EQ(ErrorText(session), "RTSP SOCKET : OPTIONS RECEIVE ERROR");
    // Nothing is open any more: the next request fails as a failure, not a success.
    EXPECT_EQ(session.SendDescribe(), 0);
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_EQ(ErrorText(session), "RTSP SOCKET : DESCRIBE RECEIVE ERROR");
}

// A description the library can take nothing from: PLAY fails before it is sent, and says why.
TEST(RtspScript, ADescriptionWithNoUsableMediumSaysSo) {
    // Only a medium the library does not receive: nothing is left to set up.
    const std::string sdp =
        "v=0\r\ns=x\r\nm=text 0 RTP/AVP 98\r\na=rtpmap:98 t140/1000\r\na=control:t\r\n";
    // OPTIONS and DESCRIBE succeed; the description's only medium is text, which leaves nothing to
    // set up.
    ScriptedPeer peer({Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"),
                       Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", sdp)},
                      "no-medium");
    ASSERT_TRUE(peer.Ready());
    CRtspSession session("kelvarostine", FastTimings());
    EXPECT_EQ(session.ConnectSequence(Con(peer.Port()), TRANSPORT_INTERLEAVED, "s"), 0);
    EXPECT_EQ(session.Error().Code(), 2u);
    // The failure is reported under PLAY, the step that had nothing to start.
    EXPECT_EQ(ErrorText(session),
              "RTSP SOCKET : PLAY RECEIVE ERROR (no medium in the description)");
    EXPECT_EQ(peer.Requests().size(), 2u);  // OPTIONS and DESCRIBE: no SETUP, no PLAY
}

TEST(RtspScript, SetupFailuresOfVideoAndAudio) {
    // Video on static payload type 26 and audio on 8, with relative controls v and a.
    const std::string sdp =
        "v=0\r\ns=x\r\nm=video 0 RTP/AVP 26\r\na=control:v\r\nm=audio 0 RTP/AVP "
        "8\r\na=control:a\r\n";
    const Step describe = Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", sdp);
    // The accepted SETUP reply names Session 77 and interleaved channels 1 and 2.
    const Step ok = Reply(
        "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 77\r\n"
        "Transport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n");
    const Step refused = Reply("RTSP/1.0 461 Unsupported Transport\r\nCSeq: {cseq}\r\n");
    {
        SCOPED_TRACE("audio refused: its medium is dropped, DESCRIBE succeeds");
        // DESCRIBE runs the SETUPs, so its three steps answer DESCRIBE, the video SETUP and the
        // audio SETUP.
        ScriptedPeer peer({describe, ok, refused}, "audio-refused");
        ASSERT_TRUE(peer.Ready());
        CRtspSession session("kelvarostine", FastTimings());
        ASSERT_EQ(session.Connect(Con(peer.Port()), TRANSPORT_INTERLEAVED, "s"), 1);
        EXPECT_EQ(session.SendDescribe(), 1);
        EXPECT_TRUE(session.Wanted(0));
        EXPECT_FALSE(session.Wanted(1));
        // DESCRIBE returns 1, but the audio SETUP's 461 stays the recorded error.
        EXPECT_EQ(session.Error().Code(), 461u);
        // Video keeps the channels its accepted SETUP reply gave.
        EXPECT_EQ(session.MediaSession()->FindMedium(0)->RtpChannel(), 1);
    }
    {
        SCOPED_TRACE("video refused: DESCRIBE fails with SETUP's error");
        ScriptedPeer peer({describe, refused}, "video-refused");
        ASSERT_TRUE(peer.Ready());
        CRtspSession session("kelvarostine", FastTimings());
        ASSERT_EQ(session.Connect(Con(peer.Port()), TRANSPORT_INTERLEAVED, "s"), 1);
        EXPECT_EQ(session.SendDescribe(), 0);
        EXPECT_EQ(session.Error().Code(), 461u);
        EXPECT_EQ(ErrorText(session), "RTSP/1.0 461 Unsupported Transport");
        EXPECT_EQ(peer.Requests().size(), 2u);  // no audio SETUP after a failed video one
    }
}

TEST(RtspScript, ConnectionTextWithLineBreakIsRefused) {
    ScriptedPeer peer(std::vector<Step>{}, "line-break");
    ASSERT_TRUE(peer.Ready());
    CRtspSession session("kelvarostine", FastTimings());
    // The path is checked for CR or LF before anything is sent; code 1 is the connect error.
    EXPECT_EQ(session.Connect(Con(peer.Port()), TRANSPORT_INTERLEAVED, "s\r\nX-Evil: 1"), 0);
    EXPECT_EQ(session.Error().Code(), 1u);
    EXPECT_EQ(ErrorText(session),
              "RTSP SOCKET : CONNECT ERROR (line break in the connection's text)");
    // A line break in the user name is refused the same way.
    CON_OBJ con = Con(peer.Port(), "admin\r\nX: y", "pw");
    EXPECT_EQ(session.Connect(con, TRANSPORT_INTERLEAVED, "s"), 0);
    // Neither refused connect reached the peer with a request.
    EXPECT_TRUE(peer.Requests().empty());
}

TEST(RtspScript, ClosedPortIsConnectError) {
    CRtspSession session("kelvarostine", FastTimings());
    // A port with nothing listening, so the connect is refused rather than left to run out its
    // time.
    CON_OBJ con = Con(testing_support::ClosedPort());
    // With a 30-second timeout, returning well under 10 seconds shows the refusal ended the
    // connect, not the timer.
    con.timeout = 30;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Connect(con, TRANSPORT_INTERLEAVED, "s"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not 30
    EXPECT_EQ(session.Error().Code(), 1u);
    // A refused connect gives the bare connect text, with no reason in parentheses.
    EXPECT_EQ(ErrorText(session), "RTSP SOCKET : CONNECT ERROR");
}

}  // namespace
}  // namespace streaming

// The RTSP session when the host or the camera misbehaves: a CLOSE from another thread in the
// middle of a synchronous connect, and a camera that freezes without closing its connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "platform/net/unique_fd.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/media/fourcc.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

using namespace std::chrono_literals;
using testing_host::Con;
using testing_host::NoticeHost;
using testing_support::ScriptedPeer;
using Step = testing_support::ScriptStep;

using testing_host::Reply;

Step Delayed(Step step, int ms) {
    step.extra = "\"delay_ms\": " + std::to_string(ms);
    return step;
}

const std::string kVideoSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";

const Step kOptionsOk = Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nPublic: DESCRIBE, SETUP\r\n");
const Step kDescribeOk = Reply(
    "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Base: rtsp://127.0.0.1/s/\r\n"
    "Content-Type: application/sdp\r\n",
    kVideoSdp);
const Step kSetupInterleavedOk = Reply(
    "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 77\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
const Step kPlayOk = Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n");

// A host's only way out of a connect that hangs is CLOSE from another thread: it must make the
// connect fail at once, free nothing under it, and leave no reader behind.
TEST(RtspSessionFaults, CloseFromAnotherThreadEndsASynchronousConnect) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t requestsBeforeClose;  // the request left waiting for its reply
    };
    const int kLate = 4000;
    const std::vector<Case> cases = {
        {"OPTIONS unanswered", {{"", "", "\"silent\": true"}}, 1},
        {"DESCRIBE answered late", {kOptionsOk, Delayed(kDescribeOk, kLate)}, 2},
        {"SETUP answered late", {kOptionsOk, kDescribeOk, Delayed(kSetupInterleavedOk, kLate)}, 3},
        {"PLAY answered late",
         {kOptionsOk, kDescribeOk, kSetupInterleavedOk, Delayed(kPlayOk, kLate)},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.steps, "close-race");
        ASSERT_TRUE(peer.Ready());
        NoticeHost host;
        RtspTimings timings;  // the real 5-s reply wait: only an abort ends it early
        CRtspSession session("kelvarostine", timings, host.Targets());
        auto connect = std::async(std::launch::async, [&] {
            return session.ConnectSequence(Con(peer.Port(), "", "", false), TRANSPORT_INTERLEAVED,
                                           "s");
        });
        ASSERT_TRUE(peer.WaitForRequests(c.requestsBeforeClose));
        const auto start = std::chrono::steady_clock::now();
        session.Close();
        EXPECT_FALSE(session.ReaderRunning());
        ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(connect.get(), 0);
        // Far sooner than the reply wait the connect would otherwise sit out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
        EXPECT_FALSE(session.ReaderRunning());
        EXPECT_EQ(session.MediaSession(), nullptr);
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(host.Notices().empty());
    }
}

// The same at whatever point the close happens to land, against a camera that answers.
TEST(RtspSessionFaults, CloseAtAnyPointOfAConnectIsClean) {
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ScriptedPeer peer({Delayed(kOptionsOk, 10), Delayed(kDescribeOk, 10),
                           Delayed(kSetupInterleavedOk, 10), Delayed(kPlayOk, 10)},
                          "close-anywhere");
        ASSERT_TRUE(peer.Ready());
        NoticeHost host;
        CRtspSession session("kelvarostine", testing_host::FastTimings(), host.Targets());
        std::atomic<int> result{-1};
        std::thread connect([&] {
            result = session.ConnectSequence(Con(peer.Port(), "", "", false), TRANSPORT_INTERLEAVED,
                                             "s");
        });
        // A close before the connect has begun only ends the previous use of the object, and
        // the connect then plays: the close must land once the camera has the first request.
        EXPECT_TRUE(peer.WaitForRequests(1));  // not ASSERT: the thread must be joined
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        session.Close();
        EXPECT_FALSE(session.ReaderRunning());
        connect.join();
        EXPECT_FALSE(session.ReaderRunning());
        // A connect that finished before the close played and was closed; none plays now.
        if (result == 1) {
            EXPECT_EQ(session.MediaSession(), nullptr);
        }
    }
}

// An RTP packet to the client's port, as the camera would send it.
void SendRtp(uint16_t port, uint16_t sequence) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    uint8_t packet[112] = {};
    rtp::WriteRtpHeader(packet, 96, true, sequence, 3000u * sequence, 0xCAFE);
    packet[12] = 0x41;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd.Get(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// In UDP the RTSP connection is quiet while media flow; a camera that freezes without closing
// it, and whose session has no time-out to keep alive, is noticed by the silence of both.
TEST(RtspSessionFaults, FrozenCameraInUdpIsReportedLostOnce) {
    testing_host::UseOwnPortRange();
    ScriptedPeer peer(
        {kOptionsOk,
         kDescribeOk,
         Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 78\r\n"
               "Transport: RTP/AVP;unicast;client_port=0-1;server_port=6970-6971\r\n"),
         kPlayOk,
         {"", "", "\"silent\": true"}},
        "frozen-udp");
    ASSERT_TRUE(peer.Ready());
    NoticeHost host;
    RtspTimings timings = testing_host::FastTimings();
    timings.silenceLimitMs = 600;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(peer.Port(), "", "", false), TRANSPORT_UDP, "s"), 1)
        << session.Error().Text();
    ASSERT_TRUE(session.PortGroup());
    const uint16_t videoPort = *session.PortGroup();

    // Media flowing for over twice the limit keep the stream alive.
    for (uint16_t sequence = 1; sequence <= 30; ++sequence) {
        SendRtp(videoPort, sequence);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(host.Count(0), 0u);
    EXPECT_GT(host.Count(kFourCCH264), 0u);

    // Then the camera freezes: one loss notice, well within a generous bound.
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(0) >= 1; }, 8s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.Count(0), 1u);
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_TRUE(
        session.Error().Text().starts_with("RTSP SOCKET : PLAY RECEIVE ERROR (no media taken for "))
        << session.Error().Text();
    session.Close();
    EXPECT_EQ(host.Count(0), 1u);
}

// Interleaved media that stop while the connection stays open: the stream is lost, and the host
// reads why.
TEST(RtspSessionFaults, SilentInterleavedCameraIsLostWithItsReason) {
    ScriptedPeer peer(
        {kOptionsOk, kDescribeOk, kSetupInterleavedOk, kPlayOk, {"", "", "\"silent\": true"}},
        "silent-interleaved");
    ASSERT_TRUE(peer.Ready());
    NoticeHost host;
    RtspTimings timings = testing_host::FastTimings();
    timings.transport.interleaved.headerWaitMs = 500;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(peer.Port(), "", "", false), TRANSPORT_INTERLEAVED, "s"),
              1)
        << session.Error().Text();
    EXPECT_EQ(session.Error().Code(), 0u);
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(0) >= 1; }, 8s));
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_TRUE(
        session.Error().Text().starts_with("RTSP SOCKET : PLAY RECEIVE ERROR (no data for "))
        << session.Error().Text();
    session.Close();
    EXPECT_EQ(host.Count(0), 1u);
}

// In UDP the keep-alive's reply is read as it comes, not waited for: an answered keep-alive
// (body and all) keeps the stream, and so does a refused or unanswered one: it is traced, a
// refused method gives way to the next at once, an unanswered one is sent again. Only the media
// or the connection end the stream.
TEST(RtspSessionFaults, UdpKeepAliveRepliesDecideTheNextKeepAlive) {
    testing_host::UseOwnPortRange();
    struct Case {
        const char* name;
        Step third;        // the answer to the third keep-alive
        const char* next;  // the request after it
        const char* trace;
    };
    const Case cases[] = {
        {"unanswered",
         {"", "", "\"silent\": true"},
         "SET_PARAMETER rtsp://",
         "keep-alive SET_PARAMETER unanswered\r\n"},
        {"refused", Reply("RTSP/1.0 454 Session Not Found\r\nCSeq: {cseq}\r\n"),
         "GET_PARAMETER rtsp://",
         "keep-alive SET_PARAMETER refused: RTSP/1.0 454 Session Not Found\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex tracesMutex;
        std::vector<std::string> traces;
        platform::ScopedTraceHook hook([&](std::string_view line) {
            std::lock_guard lock(tracesMutex);
            traces.emplace_back(line);
        });
        // timeout=2: a keep-alive every second.
        ScriptedPeer peer({Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"),  // OPTIONS
                           kDescribeOk,
                           Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 80;timeout=2\r\n"
                                 "Transport: RTP/AVP;unicast;client_port=0-1;"
                                 "server_port=6970-6971\r\n"),
                           kPlayOk,
                           Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: text/plain\r\n",
                                 "a body the reader skips\r\n\r\n"),
                           Delayed(Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"), 100), c.third,
                           Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n")},
                          "udp-keepalive");
        ASSERT_TRUE(peer.Ready());
        NoticeHost host;
        RtspTimings timings = testing_host::FastTimings();
        timings.replyWaitMs = 2000;
        timings.silenceLimitMs = 60000;  // no media here: only the keep-alives are judged
        CRtspSession session("kelvarostine", timings, host.Targets());
        ASSERT_EQ(session.ConnectSequence(Con(peer.Port(), "", "", false), TRANSPORT_UDP, "s"), 1)
            << session.Error().Text();
        // The third keep-alive goes out only after the second's reply was read.
        ASSERT_TRUE(peer.WaitForRequests(8));
        const std::vector<std::string> lines = testing_host::RequestLines(peer);
        EXPECT_EQ(lines[6].rfind("SET_PARAMETER rtsp://", 0), 0u);
        EXPECT_EQ(lines[7].rfind(c.next, 0), 0u) << lines[7];
        EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
        EXPECT_EQ(host.Count(1), 0u) << "a keep-alive's reply taken for other data";
        EXPECT_TRUE(session.ReaderRunning());
        EXPECT_EQ(session.Error().Code(), 0u) << session.Error().Text();
        session.Close();
        EXPECT_EQ(host.Count(0), 0u);
        std::lock_guard lock(tracesMutex);
        EXPECT_EQ(std::count(traces.begin(), traces.end(), c.trace), 1);
    }
}

// The client ports a SETUP names belong to the session from the moment it picks them: another
// socket on the machine (an ephemeral port of any program) must not take one before PLAY, or
// the medium plays without its port.
TEST(RtspSessionFaults, ClientPortsStayHeldBetweenSetupAndPlay) {
    testing_host::UseOwnPortRange();
    ScriptedPeer peer(
        {kOptionsOk, kDescribeOk,
         Delayed(Reply("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 79\r\n"
                       "Transport: RTP/AVP;unicast;client_port=0-1;server_port=6970-6971\r\n"),
                 1500),
         kPlayOk},
        "held-ports");
    ASSERT_TRUE(peer.Ready());
    NoticeHost host;
    RtspTimings timings = testing_host::FastTimings();
    timings.replyWaitMs = 20000;  // the SETUP reply comes late on purpose
    CRtspSession session("kelvarostine", timings, host.Targets());
    std::future<int> connected = std::async(std::launch::async, [&] {
        return session.ConnectSequence(Con(peer.Port(), "", "", false), TRANSPORT_UDP, "s");
    });
    ASSERT_TRUE(peer.WaitForRequests(3));
    const std::string setup = peer.Requests().at(2);
    const size_t at = setup.find("client_port=");
    ASSERT_NE(at, std::string::npos) << setup;
    const auto rtpPort = static_cast<uint16_t>(std::stoi(setup.substr(at + 12)));

    // What any other program would do in the meantime.
    for (uint16_t port : {rtpPort, static_cast<uint16_t>(rtpPort + 1)}) {
        platform::UniqueFd other(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        EXPECT_NE(::bind(other.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << "port " << port << " was free before PLAY";
    }
    ASSERT_EQ(connected.get(), 1) << session.Error().Text();
    for (uint16_t sequence = 1; sequence <= 30 && host.Count(kFourCCH264) == 0; ++sequence) {
        SendRtp(rtpPort, sequence);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) > 0; }, 8s));
    session.Close();
}

}  // namespace
}  // namespace streaming

// Cameras as the field has them, played from the scripted camera (tools/camsim/rtpcam.py): one
// that drops a session no request has refreshed for its timeout, whatever keep-alive it takes,
// and SETUP replies that leave out server_port= or interleaved=, or write the SSRC as 0x hex.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "streaming/media/fourcc.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/peer_process.h"
#include "testing/rtp_camera.h"

namespace streaming {
namespace {

// Set before any test takes a UDP port group.
const bool kOwnPortRange = (testing_host::UseOwnPortRange(), true);

using namespace std::chrono_literals;
using testing_host::Con;
using testing_host::NoticeHost;
using testing_host::ServerTimings;

size_t Lines(const std::string& text, const std::string& start) {
    return testing_host::LogLines(text, start);
}

struct KeepAliveCase {
    const char* name;
    uint32_t mode;
    std::vector<std::string> camera;  // rtpcam's options beside --drop-sessions
    // The Session without a timeout: what the client takes the camera's drop time to be (the
    // camera drops at --drop-after), so the case runs in seconds rather than minutes.
    int defaultTimeoutS;
    std::chrono::seconds play;  // several of the camera's drop times
    const char* answered;       // the keep-alive the camera answered 200, as its log says
    friend void PrintTo(const KeepAliveCase& c, std::ostream* out) { *out << c.name; }
};

class KeepAlive : public ::testing::TestWithParam<KeepAliveCase> {};

// The camera drops the session once no request naming it has had a 200 for its timeout: the
// stream plays on for several timeouts' worth, the host is told of no loss, and the camera
// dropped nothing.
TEST_P(KeepAlive, KeepsTheSessionPlaying) {
    const KeepAliveCase& c = GetParam();
    const std::string log = testing_support::TempPath(std::string("keepalive-") + c.name + ".log");
    std::vector<std::string> options = {"--drop-sessions", "--log", log, "--lifetime", "120"};
    options.insert(options.end(), c.camera.begin(), c.camera.end());
    auto camera = testing_support::RtpCamera(options);
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    RtspTimings timings = ServerTimings();
    timings.defaultSessionTimeoutS = c.defaultTimeoutS;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), c.mode, "cam"), 1)
        << session.Error().Text();
    ASSERT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 10; }, 20s));
    // Watched for as long as the case says; the camera's log tells of a drop at once.
    const auto end = std::chrono::steady_clock::now() + c.play;
    while (std::chrono::steady_clock::now() < end &&
           Lines(testing_support::ReadFile(log), "drop ") == 0 && host.Count(0) == 0) {
        std::this_thread::sleep_for(200ms);
    }
    // Still playing: more pictures come.
    const size_t before = host.Count(kFourCCH264);
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= before + 25; }, 15s))
        << host.Count(kFourCCH264) - before << " frames after " << c.play.count() << " s";
    const std::string events = testing_support::ReadFile(log);
    EXPECT_EQ(Lines(events, "drop "), 0u) << events;
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
    EXPECT_GE(Lines(events, std::string("keep-alive ") + c.answered + " 200"), 1u) << events;
    session.Close();
}

const std::string kNoParameterMethods = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN";

INSTANTIATE_TEST_SUITE_P(
    Cameras, KeepAlive,
    ::testing::Values(
        // RFC 2326's 60 s, shortened on both sides: the camera drops after 8 s, the client takes
        // the default to be 6 s.
        KeepAliveCase{"NoTimeoutUdp",
                      TRANSPORT_UDP,
                      {"--session-timeout", "none", "--drop-after", "8"},
                      6,
                      20s,
                      "SET_PARAMETER"},
        KeepAliveCase{"NoTimeoutInterleaved",
                      TRANSPORT_INTERLEAVED,
                      {"--session-timeout", "none", "--drop-after", "8"},
                      6,
                      20s,
                      "SET_PARAMETER"},
        KeepAliveCase{"PublicWithoutParameterMethodsUdp",
                      TRANSPORT_UDP,
                      {"--session-timeout", "6", "--public", kNoParameterMethods},
                      60,
                      15s,
                      "OPTIONS"},
        KeepAliveCase{"PublicWithoutParameterMethodsInterleaved",
                      TRANSPORT_INTERLEAVED,
                      {"--session-timeout", "6", "--public", kNoParameterMethods},
                      60,
                      15s,
                      "OPTIONS"},
        KeepAliveCase{"SetParameterRefusedUdp",
                      TRANSPORT_UDP,
                      {"--session-timeout", "6", "--refuse", "SET_PARAMETER=501"},
                      60,
                      15s,
                      "GET_PARAMETER"},
        KeepAliveCase{"SetParameterRefusedInterleaved",
                      TRANSPORT_INTERLEAVED,
                      {"--session-timeout", "6", "--refuse", "SET_PARAMETER=501"},
                      60,
                      15s,
                      "GET_PARAMETER"},
        KeepAliveCase{"BothParameterMethodsRefusedUdp",
                      TRANSPORT_UDP,
                      {"--session-timeout", "10", "--refuse", "SET_PARAMETER=501", "--refuse",
                       "GET_PARAMETER=405"},
                      60,
                      22s,
                      "OPTIONS"},
        // A 2-s timeout: the camera drops just short of 3 s (a keep-alive every 3 s loses it),
        // which leaves a busy machine slack over the 1-s pace.
        KeepAliveCase{"Timeout2Udp",
                      TRANSPORT_UDP,
                      {"--session-timeout", "2", "--drop-after", "2.8"},
                      60,
                      8s,
                      "SET_PARAMETER"},
        KeepAliveCase{"Timeout2Interleaved",
                      TRANSPORT_INTERLEAVED,
                      {"--session-timeout", "2", "--drop-after", "2.8"},
                      60,
                      8s,
                      "SET_PARAMETER"}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuirkCase {
    const char* name;
    uint32_t mode;
    std::vector<std::string> camera;
    friend void PrintTo(const QuirkCase& c, std::ostream* out) { *out << c.name; }
};

class SetupReplyQuirk : public ::testing::TestWithParam<QuirkCase> {};

// SETUP replies as some cameras write them: the stream plays, and the host is told of no loss.
TEST_P(SetupReplyQuirk, Plays) {
    const QuirkCase& c = GetParam();
    auto camera = testing_support::RtpCamera(c.camera);
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), c.mode, "cam"), 1)
        << session.Error().Text();
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 50; }, 20s))
        << host.Count(kFourCCH264) << " frames; " << session.Error().Text();
    session.Close();
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, SetupReplyQuirk,
    ::testing::Values(
        // Media come from the camera's address, from whatever port.
        QuirkCase{"NoServerPort", TRANSPORT_UDP, {"--no-server-port"}},
        // The camera sends from another address and other ports than it named: only the SSRC
        // it announced says the packets are its own.
        QuirkCase{"HexSsrcFromAnotherAddress",
                  TRANSPORT_UDP,
                  {"--ssrc", "0x6f7c", "--ssrc-0x", "--source-address", "127.0.0.2",
                   "--rtp-from-other-port"}},
        // The frames come on the channels asked for.
        QuirkCase{"NoInterleavedChannels", TRANSPORT_INTERLEAVED, {"--no-interleaved"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streaming

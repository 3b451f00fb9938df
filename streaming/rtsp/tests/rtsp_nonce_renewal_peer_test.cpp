// Cameras that ask for Digest on every request and renew their nonce while a client plays (the
// scripted camera, tools/camsim/rtpcam.py), and one that answers a keep-alive under the CSeq of
// the request before it. The camera drops a session no request has refreshed for its timeout,
// so a keep-alive it refused shows as a drop.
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

using testing_host::LogLines;

// The status of the last "teardown" line of the camera's log, empty when none.
std::string LastTeardown(const std::string& events) {
    const size_t at = events.rfind("\nteardown ");
    if (at == std::string::npos) {
        return {};
    }
    return events.substr(at + 10, events.find('\n', at + 1) - at - 10);
}

struct RenewalCase {
    const char* name;
    uint32_t mode;
    std::vector<std::string> camera;  // rtpcam's options beside the drop and the credentials
    std::chrono::seconds play;        // watched for a drop this long (several drop times)
    size_t renewals;                  // the camera renewed its nonce at least this often
    const char* answered;             // a keep-alive the camera answered 200, or none
    // The camera asks for credentials: the TEARDOWN is waited for, and accepted. (Without
    // them it is barely waited for, and the camera may not read it before the close.)
    bool digest = true;
    friend void PrintTo(const RenewalCase& c, std::ostream* out) { *out << c.name; }
};

class NonceRenewal : public ::testing::TestWithParam<RenewalCase> {};

// The stream plays on through every renewal, the camera drops nothing, refuses at most one
// request per renewal (the one that still carried the old nonce), and accepts the TEARDOWN.
TEST_P(NonceRenewal, PlaysOnAndTearsDown) {
    const RenewalCase& c = GetParam();
    const std::string log = testing_support::TempPath(std::string("renewal-") + c.name + ".log");
    // The session lapses 2.8 s after its last 200, and keep-alives go every second.
    std::vector<std::string> options = {"--drop-sessions",
                                        "--session-timeout",
                                        "2",
                                        "--drop-after",
                                        "2.8",
                                        "--log",
                                        log,
                                        "--lifetime",
                                        "120"};
    options.insert(options.end(), c.camera.begin(), c.camera.end());
    auto camera = testing_support::RtpCamera(options);
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    RtspTimings timings = ServerTimings();
    // A loaded machine's camera may take long to answer the TEARDOWN; the wait ends with it.
    timings.teardownRenewWaitMs = 5000;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port(), "user", "pass"), c.mode, "cam"), 1)
        << session.Error().Text();
    ASSERT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 10; }, 20s));
    const auto end = std::chrono::steady_clock::now() + c.play;
    while (std::chrono::steady_clock::now() < end &&
           LogLines(testing_support::ReadFile(log), "drop ") == 0 && host.Count(0) == 0) {
        std::this_thread::sleep_for(200ms);
    }
    const size_t before = host.Count(kFourCCH264);
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= before + 25; }, 15s))
        << host.Count(kFourCCH264) - before << " frames after " << c.play.count() << " s";
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
    session.Close();
    if (c.digest) {
        // A refused TEARDOWN is logged before the one that follows it.
        testing_support::WaitUntil(
            [&] { return LastTeardown(testing_support::ReadFile(log)) == "200"; }, 5s);
    }
    const std::string events = testing_support::ReadFile(log);
    EXPECT_EQ(LogLines(events, "drop "), 0u) << events;
    const size_t renewals = LogLines(events, "renew ");
    // Each refused Authorization line is one failed login to a camera that locks accounts.
    const size_t refused = LogLines(events, "auth ", " refused ");
    EXPECT_GE(renewals, c.renewals) << events;
    EXPECT_LE(refused, renewals) << events;
    EXPECT_EQ(LogLines(events, "auth ", "refused wrong"), 0u) << events;
    EXPECT_EQ(LogLines(events, "auth ", "refused unknown-nonce"), 0u) << events;
    if (c.answered != nullptr) {
        EXPECT_GE(LogLines(events, std::string("keep-alive ") + c.answered + " 200"), 1u) << events;
    }
    if (c.digest) {
        EXPECT_EQ(LastTeardown(events), "200") << events;
    }
}

// Cases over UDP, interleaved and the HTTP tunnel; with and without qop and stale=TRUE.
INSTANTIATE_TEST_SUITE_P(
    Cameras, NonceRenewal,
    ::testing::Values(
        RenewalCase{"WhilePlayingUdp",
                    TRANSPORT_UDP,
                    {"--auth", "digest", "--nonce-life", "1.5"},
                    8s,
                    2,
                    "SET_PARAMETER"},
        RenewalCase{"WhilePlayingUdpQopWithoutStale",
                    TRANSPORT_UDP,
                    {"--auth", "digest", "--qop", "--no-stale", "--nonce-life", "1.5"},
                    8s,
                    2,
                    "SET_PARAMETER"},
        RenewalCase{"WhilePlayingInterleavedQop",
                    TRANSPORT_INTERLEAVED,
                    {"--auth", "digest", "--qop", "--nonce-life", "1.5"},
                    8s,
                    2,
                    "SET_PARAMETER"},
        RenewalCase{"WhilePlayingInterleavedWithoutStale",
                    TRANSPORT_INTERLEAVED,
                    {"--auth", "digest", "--no-stale", "--nonce-life", "1.5"},
                    8s,
                    2,
                    "SET_PARAMETER"},
        RenewalCase{"WhilePlayingTunnel",
                    TRANSPORT_HTTP_TUNNEL,
                    {"--auth", "digest", "--qop", "--nonce-life", "1.5"},
                    8s,
                    2,
                    "SET_PARAMETER"},
        RenewalCase{
            "AtSetup", TRANSPORT_UDP, {"--auth", "digest", "--renew-at", "SETUP"}, 3s, 1, nullptr},
        RenewalCase{"AtPlay",
                    TRANSPORT_INTERLEAVED,
                    {"--auth", "digest", "--qop", "--renew-at", "PLAY"},
                    3s,
                    1,
                    nullptr},
        RenewalCase{"AtTeardownUdp",
                    TRANSPORT_UDP,
                    {"--auth", "digest", "--renew-at", "TEARDOWN"},
                    3s,
                    1,
                    nullptr},
        RenewalCase{"AtTeardownInterleaved",
                    TRANSPORT_INTERLEAVED,
                    {"--auth", "digest", "--no-stale", "--renew-at", "TEARDOWN"},
                    3s,
                    1,
                    nullptr},
        // Two cameras reported in the field answer SET_PARAMETER 400 under the CSeq before it:
        // the next keep-alive method takes over before the session lapses.
        RenewalCase{"SetParameter400UnderThePreviousCSeqUdp",
                    TRANSPORT_UDP,
                    {"--off-by-one", "SET_PARAMETER=400"},
                    8s,
                    0,
                    "GET_PARAMETER",
                    false},
        RenewalCase{"SetParameter400UnderThePreviousCSeqInterleaved",
                    TRANSPORT_INTERLEAVED,
                    {"--off-by-one", "SET_PARAMETER=400"},
                    8s,
                    0,
                    "GET_PARAMETER",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streaming

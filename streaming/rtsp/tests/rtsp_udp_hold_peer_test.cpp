// Over UDP a video frame waits for late packets a bounded time whatever the frame rate: a slow
// camera's first picture comes long before it has sent a window's worth of frames, and every
// frame a camera sent before it fell silent or said BYE reaches the host.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "streaming/media/fourcc.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/command_output.h"
#include "testing/peer_process.h"
#include "testing/rtp_camera.h"

namespace streaming {
namespace {

// Set before any test takes a UDP port group.
const bool kOwnPortRange = (testing_host::UseOwnPortRange(), true);

using namespace std::chrono_literals;
using testing_host::Con;
using testing_host::Frame;
using testing_host::NoticeHost;
using testing_host::ServerTimings;

// The camera's log line once its stream has ended after all its frames.
std::string EndLine(const std::string& log) {
    const std::string text = testing_support::ReadFile(log);
    const size_t at = text.find("end ");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// Two frames a second, ten in all (the last 4.5 s after the first): the first picture comes
// while the camera is still sending, and all ten come.
TEST(UdpHold, ASlowCamerasFirstPictureComesWhileItSends) {
    const std::string log = testing_support::TempPath("udp-hold-2fps.log");
    auto camera = testing_support::RtpCamera({"--fps", "2", "--frames", "10", "--log", log});
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1)
        << session.Error().Text();
    const auto played = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 1; }, 20s))
        << "no picture; camera log:\n"
        << testing_support::ReadFile(log);
    const auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - played)
                             .count();
    RecordProperty("first_frame_ms", static_cast<int>(firstMs));
    EXPECT_EQ(EndLine(log), "") << "the first picture came only after the camera's last frame, "
                                << firstMs << " ms after PLAY";
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 10; }, 20s))
        << host.Count(kFourCCH264) << " of 10 frames";
    session.Close();
    EXPECT_EQ(host.Count(kFourCCH264), 10u);
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
}

class UdpStreamEnd : public ::testing::TestWithParam<bool> {};

// A camera at 25 frames a second sends 60 frames, then falls silent (or says BYE): the host gets
// all 60, one after the other, none held back for packets that never come.
TEST_P(UdpStreamEnd, DeliversEveryFrameSent) {
    const bool bye = GetParam();
    const std::string log =
        testing_support::TempPath(std::string("udp-hold-end-") + (bye ? "bye" : "silent") + ".log");
    std::vector<std::string> options = {"--frames", "60", "--log", log};
    if (bye) {
        options.push_back("--bye-at-end");
    }
    auto camera = testing_support::RtpCamera(options);
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1)
        << session.Error().Text();
    ASSERT_TRUE(host.WaitUntil([&] { return EndLine(log) != ""; }, 20s));
    EXPECT_TRUE(EndLine(log).ends_with(" 60")) << EndLine(log);
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 60; }, 20s))
        << host.Count(kFourCCH264) << " of the 60 frames sent";
    session.Close();
    const std::vector<Frame> video = host.Frames(kClassVideo);
    EXPECT_EQ(video.size(), 60u);
    for (size_t i = 1; i < video.size(); ++i) {
        EXPECT_EQ(video[i].timestamp - video[i - 1].timestamp, 90000u / 25) << "frame " << i;
    }
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
}

INSTANTIATE_TEST_SUITE_P(Ends, UdpStreamEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bye" : "Silence"; });

}  // namespace
}  // namespace streaming

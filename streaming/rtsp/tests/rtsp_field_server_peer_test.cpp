// Servers as they are met in the field: a camera that changes its SSRC in the middle of a
// session, a sender left over from an earlier session that is already sending when PLAY goes
// out, a stream whose every packet is dropped, and (in namespaces the test runs in) a server
// with two addresses that sends from the one the client did not connect to.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trace/notepad_trace.h"
#include "streaming/media/fourcc.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtp_sprayer.h"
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
using testing_host::Sprayer;
using testing_support::PeerProcess;

constexpr int kFps = 25;
constexpr uint32_t kFrameStep = 90000 / kFps;
// The timestamps the scripted camera starts its streams at, far apart: a frame's timestamp tells
// which stream it came from.
constexpr uint32_t kCameraTs = 1000000;
constexpr uint32_t kStaleTs = 3000000000u;

// What ffmpeg makes of the video frames the host got, one after another: its complaints, and
// how many pictures it decoded.
struct Decoded {
    std::string errors;
    size_t pictures = 0;
};

Decoded DecodeFrames(const std::vector<Frame>& frames, const std::string& name) {
    const std::string path = testing_support::TempPath(name + ".h264");
    {
        std::ofstream out(path, std::ios::binary);
        for (const Frame& frame : frames) {
            out.write(reinterpret_cast<const char*>(frame.bytes.data()),
                      static_cast<std::streamsize>(frame.bytes.size()));
        }
    }
    Decoded decoded;
    int status = 0;
    decoded.errors = testing_support::CaptureOutput(
        "ffmpeg -v error -f h264 -i '" + path + "' -f null - 2>&1", status);
    const std::string count = testing_support::CaptureOutput(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 -f h264 '" +
            path + "'",
        status);
    decoded.pictures = static_cast<size_t>(std::strtoul(count.c_str(), nullptr, 10));
    return decoded;
}

std::unique_ptr<PeerProcess> ScriptedCamera(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--ts", std::to_string(kCameraTs)});
    return testing_support::RtpCamera(std::move(extra));
}

std::string ModeName(uint32_t mode) {
    return mode == TRANSPORT_UDP ? "Udp" : mode == TRANSPORT_INTERLEAVED ? "Interleaved" : "Other";
}

struct SwitchCase {
    uint32_t mode;
    const char* change;  // how the camera changes its SSRC
    friend void PrintTo(const SwitchCase& c, std::ostream* out) {
        *out << ModeName(c.mode) << " " << c.change;
    }
};

std::string SwitchName(const ::testing::TestParamInfo<SwitchCase>& info) {
    std::string change = info.param.change;
    change.erase(std::remove(change.begin(), change.end(), '-'), change.end());
    return ModeName(info.param.mode) + "_" + change;
}

class CameraChangesItsSsrc : public ::testing::TestWithParam<SwitchCase> {};

// The camera changes its SSRC 1.5 s into the stream: the stream follows it, every picture goes
// on and decodes, and the host is told of no loss.
TEST_P(CameraChangesItsSsrc, AndThePictureGoesOn) {
    const SwitchCase& c = GetParam();
    const std::string log = testing_support::TempPath("switch-" + SwitchName({c, 0}) + ".log");
    std::mutex tracesMutex;
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(tracesMutex);
        traces.emplace_back(line);
    });
    auto camera = ScriptedCamera({"--switch", std::string(c.change) + "@1.5", "--log", log});
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), c.mode, "cam"), 1)
        << session.Error().Text();
    // 4.4 s of pictures: a stream that stopped at the change has 37 or so.
    const size_t wanted = 110;
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= wanted; }, 20s))
        << host.Count(kFourCCH264) << " frames; camera log:\n"
        << testing_support::ReadFile(log);
    session.Close();
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
    {
        // The moment's silence would follow a restart too: the BYE must be what was heard.
        std::lock_guard lock(tracesMutex);
        const auto byes = std::count_if(traces.begin(), traces.end(), [](const std::string& line) {
            return line.find("said BYE") != std::string::npos;
        });
        EXPECT_EQ(byes, std::string(c.change) == "restart-bye" ? 1 : 0);
    }
    const std::vector<Frame> video = host.Frames(kClassVideo);
    ASSERT_GE(video.size(), wanted);
    const Decoded decoded = DecodeFrames(video, "switch-" + SwitchName({c, 0}));
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.pictures, video.size());
    // One picture after the other: none lost at the change.
    size_t steps = 0;
    for (size_t i = 1; i < video.size(); ++i) {
        steps += video[i].timestamp - video[i - 1].timestamp == kFrameStep;
    }
    const size_t changes = std::string(c.change) == "continue" ? 0 : 1;
    EXPECT_EQ(steps + changes, video.size() - 1) << "frames out of step";
}

INSTANTIATE_TEST_SUITE_P(Modes, CameraChangesItsSsrc,
                         ::testing::Values(SwitchCase{TRANSPORT_UDP, "continue"},
                                           SwitchCase{TRANSPORT_UDP, "restart"},
                                           SwitchCase{TRANSPORT_UDP, "restart-bye"},
                                           SwitchCase{TRANSPORT_INTERLEAVED, "continue"},
                                           SwitchCase{TRANSPORT_INTERLEAVED, "restart"}),
                         SwitchName);

// A sender left over at the camera's address, on another port, is already sending when PLAY
// goes out, and the camera announces no SSRC: the stream is the camera's own, from its server
// port, and not one frame of the other reaches the host.
TEST(StaleSender, BeforePlayDoesNotTakeTheStream) {
    auto camera = ScriptedCamera({"--no-ssrc", "--stale-sender", "--stale-h264",
                                  testing_support::RtpCameraH264("smptebars"), "--stale-ts",
                                  std::to_string(kStaleTs), "--play-delay-ms", "300"});
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1)
        << session.Error().Text();
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 50; }, 15s))
        << host.Count(kFourCCH264) << " frames";
    session.Close();
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
    const std::vector<Frame> video = host.Frames(kClassVideo);
    const auto stale = std::count_if(video.begin(), video.end(), [](const Frame& frame) {
        return frame.timestamp - kCameraTs > 90000u * 60;
    });
    EXPECT_EQ(stale, 0) << "frames of the stale sender among " << video.size();
    EXPECT_EQ(DecodeFrames(video, "stale-sender").errors, "");
}

// How a camera's description and stream disagree on the parameter sets.
enum class Sets { kNoSets, kOtherSets, kSizeChange };

struct SetsCase {
    uint32_t mode;
    Sets sets;
};

std::string SetsCaseName(const SetsCase& c) {
    const char* names[] = {"NoSets", "OtherSets", "SizeChange"};
    return names[static_cast<int>(c.sets)] + ("_" + ModeName(c.mode));
}

// rtpcam's options for a case; the size change comes 2 s into the stream.
std::vector<std::string> SetsCamera(Sets sets) {
    const std::string& large = testing_support::RtpCameraH264("testsrc", "640x480");
    switch (sets) {
        case Sets::kNoSets:  // Base64 of bytes that are no parameter sets, as one camera sends
            return {"--sprop", "EjRWeA==,q83v"};
        case Sets::kOtherSets:  // valid sets, of another picture size
            return {"--sprop-h264", large};
        case Sets::kSizeChange:
            return {"--h264", large, "--then-h264", testing_support::RtpCameraH264() + "@2"};
    }
    return {};
}

class DescriptionSets : public ::testing::TestWithParam<SetsCase> {};

// The description's sets are not the stream's: the stream's own sets, in band before each key
// frame, are taken, every key frame is delivered as one from the first on, and every frame
// decodes. After a size change the frames are at the new size, key frames first.
TEST_P(DescriptionSets, TheStreamsOwnSetsGiveKeyFrames) {
    const SetsCase& c = GetParam();
    auto camera = ScriptedCamera(SetsCamera(c.sets));
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), c.mode, "cam"), 1)
        << session.Error().Text();
    // The file has a key frame a second; the size change comes 2 s into the stream.
    const auto keys = [&] {
        const std::vector<Frame> video = host.Frames(kClassVideo);
        return std::count_if(video.begin(), video.end(),
                             [](const Frame& frame) { return frame.kind == 1; });
    };
    EXPECT_TRUE(host.WaitUntil([&] { return keys() >= 5; }, 30s))
        << keys() << " key frames of " << host.Count(kFourCCH264);
    session.Close();
    EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
    const std::vector<Frame> video = host.Frames(kClassVideo);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().kind, 1u);
    const std::string name = "sets-" + SetsCaseName(c);
    const Decoded decoded = DecodeFrames(video, name);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.pictures, video.size());
    if (c.sets != Sets::kSizeChange) {
        return;
    }
    // One run of pictures at each size, the second beginning with a key frame.
    int status = 0;
    const std::string sizes = testing_support::CaptureOutput(
        "ffprobe -v error -show_entries frame=width,height,key_frame -of csv=p=0 -f h264 '" +
            testing_support::TempPath(name + ".h264") + "' | uniq -c | awk '{print $2}'",
        status);
    EXPECT_NE(sizes.find("1,640,480\n"), std::string::npos) << sizes;
    EXPECT_NE(sizes.find("1,320,240\n0,320,240\n1,320,240\n"), std::string::npos) << sizes;
    EXPECT_EQ(sizes.find("320,240\n1,640"), std::string::npos) << sizes;
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptionSets,
                         ::testing::Values(SetsCase{TRANSPORT_UDP, Sets::kNoSets},
                                           SetsCase{TRANSPORT_UDP, Sets::kOtherSets},
                                           SetsCase{TRANSPORT_UDP, Sets::kSizeChange},
                                           SetsCase{TRANSPORT_INTERLEAVED, Sets::kNoSets},
                                           SetsCase{TRANSPORT_INTERLEAVED, Sets::kOtherSets},
                                           SetsCase{TRANSPORT_INTERLEAVED, Sets::kSizeChange}),
                         [](const auto& info) { return SetsCaseName(info.param); });

class StarvedStream : public ::testing::TestWithParam<uint32_t> {};

// Packets keep coming, none of them the stream's (a payload type the description does not
// name): the stream is lost once the silence limit has passed, and the host reads why.
TEST_P(StarvedStream, IsLostWithItsCause) {
    auto camera = ScriptedCamera({"--switch", "payload-type@1"});
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    RtspTimings timings = ServerTimings();
    timings.silenceLimitMs = 1500;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), GetParam(), "cam"), 1)
        << session.Error().Text();
    ASSERT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 10; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.WaitUntil([&] { return host.Count(0) >= 1; }, 10s));
    // The limit from the last frame, with room for a loaded machine; never as long as the
    // connection lasts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(session.Error().Code(), 2u);
    const std::string text = session.Error().Text();
    EXPECT_TRUE(text.starts_with("RTSP SOCKET : PLAY RECEIVE ERROR (no media taken for ")) << text;
    EXPECT_NE(text.find(" packets dropped, payload type 97, not the medium's 96)"),
              std::string::npos)
        << text;
    session.Close();
    EXPECT_EQ(host.Count(0), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, StarvedStream,
                         ::testing::Values(TRANSPORT_UDP, TRANSPORT_INTERLEAVED),
                         [](const auto& info) { return ModeName(info.param); });

// In the namespaces tools/netns/pair-run makes: the server's host has a second address,
// 198.51.100.3, and the client connects to it; replies to the client leave from the first,
// 198.51.100.1. A third address of the client's own host stands in for an intruder.
class MultiHomedServer : public ::testing::Test {
protected:
    static constexpr const char* kReached = "198.51.100.3";
    static constexpr const char* kIntruder = "198.51.100.4";

    void SetUp() override {
        const char* inside = std::getenv("CAMSUITE_NETNS");
        if (!inside || std::string(inside) != "1") {
            GTEST_SKIP() << "runs only inside the namespaces tools/netns/pair-run makes";
        }
        const char* peer = std::getenv("CAMSUITE_PEER_NETNS");
        ASSERT_NE(peer, nullptr);
        // The second run of a repeated test finds them there.
        int status = 0;
        testing_support::CaptureOutput(
            "ip -n " + std::string(peer) + " addr add " + kReached + "/24 dev va 2>&1", status);
        testing_support::CaptureOutput("ip addr add " + std::string(kIntruder) + "/32 dev lo 2>&1",
                                       status);
    }

    // Plays from the server at kReached over UDP while an intruder sprays the stream's ports.
    void PlaysDespiteTheIntruder(PeerProcess& server, const std::string& path) {
        ASSERT_TRUE(server.Ready());
        std::vector<std::string> traces;
        std::mutex tracesMutex;
        platform::ScopedTraceHook hook([&](std::string_view line) {
            std::lock_guard lock(tracesMutex);
            traces.emplace_back(line);
        });
        NoticeHost host;
        CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
        CON_OBJ con = Con(server.Port());
        std::strcpy(con.host, kReached);
        ASSERT_EQ(session.ConnectSequence(con, TRANSPORT_UDP, path.c_str()), 1)
            << session.Error().Text();
        ASSERT_TRUE(session.PortGroup());
        const uint16_t first = *session.PortGroup();
        Sprayer intruder(kIntruder, {{first, 96, 0x0BADCAFE}}, "198.51.100.2");
        EXPECT_TRUE(host.WaitUntil([&] { return host.Count(kFourCCH264) >= 50; }, 15s))
            << host.Count(kFourCCH264) << " frames: " << [&] {
                   std::lock_guard lock(tracesMutex);
                   std::string all;
                   for (const auto& line : traces) {
                       all += line;
                   }
                   return all;
               }();
        intruder.Stop();
        session.Close();
        EXPECT_EQ(host.Count(0), 0u) << session.Error().Text();
        const std::vector<Frame> video = host.Frames(kClassVideo);
        for (const Frame& frame : video) {
            ASSERT_EQ(std::search(frame.bytes.begin(), frame.bytes.end(), Sprayer::kPattern.begin(),
                                  Sprayer::kPattern.end()),
                      frame.bytes.end())
                << "the intruder's bytes in a frame";
        }
        EXPECT_EQ(DecodeFrames(video, "multi-homed").errors, "");
        std::lock_guard lock(tracesMutex);
        const std::string dropped = "RTP from " + std::string(kIntruder) + ":" +
                                    std::to_string(intruder.Port()) +
                                    " dropped: not the camera's address\r\n";
        EXPECT_EQ(std::count(traces.begin(), traces.end(), dropped), 1);
    }
};

// GStreamer's RTSP server on every address of its host names server_port= and ssrc=.
TEST_F(MultiHomedServer, SendingFromItsOtherAddressPlays) {
    PeerProcess server("camsim.py", {"--port", "0", "--address", "0.0.0.0", "--mount", "/cam=h264",
                                     "--lifetime", "60"});
    PlaysDespiteTheIntruder(server, "cam");
}

// A server that announces no SSRC: its server_port= alone says it is the camera.
TEST_F(MultiHomedServer, SendingFromItsOtherAddressWithoutSsrcPlays) {
    auto server = ScriptedCamera({"--no-ssrc", "--address", kReached, "--source-address",
                                  std::getenv("CAMSUITE_PEER_ADDRESS")});
    PlaysDespiteTheIntruder(*server, "cam");
}

}  // namespace
}  // namespace streaming

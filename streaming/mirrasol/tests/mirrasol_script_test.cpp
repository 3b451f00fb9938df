// Where the older library's sequence differs from Tolvane's, against a scripted camera: the
// audio medium is required, keep-alives need a Public header, and nothing is sent on CLOSE.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streaming/common/media_frame_header.h"
#include "streaming/mirrasol/mirrasol_session.h"
#include "testing/rtp_camera.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

using namespace std::chrono_literals;
using Camera = testing_support::ScriptedPeer;

std::string Ok(const std::string& extra = "") {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + extra + "\r\n";
}

std::string Describe(const std::string& sdp) {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

const std::string kVideo =
    "v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n";
const std::string kVideoAudio = kVideo + "m=audio 0 RTP/AVP 0\r\na=control:a\r\n";
const std::string kSetupVideo =
    Ok("Session: 42;timeout=6\r\nTransport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n");
const std::string kSetupAudio =
    Ok("Session: 42;timeout=6\r\nTransport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n");

RtspTimings Fast() {
    RtspTimings t;
    t.replyWaitMs = 2000;
    t.bodyWaitMs = 2000;
    return t;
}

struct Outcome {
    int result;
    unsigned long code;
    std::string text;
    int useAudio;
};

Outcome ConnectTo(Camera& camera, CMirrasolSession& session) {
    session.SetViewer();
    Outcome outcome{};
    outcome.result =
        session.Connect("127.0.0.1", static_cast<unsigned>(camera.Port()), "u", "p", "s");
    char text[256];
    session.GetError(&outcome.code, text);
    outcome.text = text;
    outcome.useAudio = session.UseAudio();
    return outcome;
}

TEST(MirrasolSequence, AudioIsRequiredWhenDescribed) {
    struct Case {
        const char* name;
        std::vector<testing_support::ScriptStep> steps;
        Outcome expected;
    };
    const auto step = [](const std::string& reply) {
        return testing_support::ScriptStep{reply, "", ""};
    };
    const Case cases[] = {
        {"VideoAlone",
         {step(Ok()), step(Describe(kVideo)), step(kSetupVideo), step(Ok())},
         {1, 0, "", 0}},
        {"AudioSetupRefused",
         {step(Ok()), step(Describe(kVideoAudio)), step(kSetupVideo),
          step("RTSP/1.0 453 Not Enough Bandwidth\r\nCSeq: {cseq}\r\n\r\n")},
         {0, 453, "RTSP/1.0 453 Not Enough Bandwidth", 1}},
        {"VideoSetupUnanswered",
         {step(Ok()), step(Describe(kVideoAudio)), {"", "", "\"close\": true"}},
         {0, 2, "RTSP SOCKET : SETUP VIDEO RECEIVE ERROR", 1}},
        {"AudioSetupUnanswered",
         {step(Ok()), step(Describe(kVideoAudio)), step(kSetupVideo), {"", "", "\"close\": true"}},
         {0, 2, "RTSP SOCKET : SETUP VIDEO RECEIVE ERROR", 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(c.steps, "mirrasol-audio");
        ASSERT_TRUE(camera.Ready());
        CMirrasolSession session(nullptr, nullptr, Fast());
        const Outcome outcome = ConnectTo(camera, session);
        EXPECT_EQ(outcome.result, c.expected.result);
        EXPECT_EQ(outcome.code, c.expected.code);
        EXPECT_EQ(outcome.text, c.expected.text);
        EXPECT_EQ(outcome.useAudio, c.expected.useAudio);
    }
}

TEST(MirrasolSequence, LaterSetupNamesTheSessionAndCloseSendsNothing) {
    Camera camera(std::vector<std::string>{Ok("Public: OPTIONS, DESCRIBE, SETUP, PLAY\r\n"),
                                           Describe(kVideoAudio), kSetupVideo, kSetupAudio, Ok()},
                  "mirrasol-close");
    ASSERT_TRUE(camera.Ready());
    CMirrasolSession session(nullptr, nullptr, Fast());
    ASSERT_EQ(ConnectTo(camera, session).result, 1);
    ASSERT_TRUE(camera.WaitForRequests(5));
    const std::vector<std::string> requests = camera.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_NE(requests[2].find("User-Agent: Mirrasol (Streaming Media v2009.05.01)"),
              std::string::npos);
    EXPECT_EQ(requests[2].find("Session:"), std::string::npos);
    EXPECT_NE(requests[3].find("Transport: RTP/AVP/TCP;unicast;interleaved=3-4"),
              std::string::npos);
    EXPECT_NE(requests[3].find("Session: 42"), std::string::npos);
    session.Close();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(camera.Requests().size(), 5u);
    EXPECT_EQ(camera.Count("TEARDOWN"), 0u);
}

TEST(MirrasolSequence, KeepAlivesOnlyWithAPublicHeader) {
    struct Case {
        const char* name;
        std::string publicLine;
        const char* expected;  // nullptr: none at all
    };
    const Case cases[] = {
        {"NoPublicHeader", "", nullptr},
        {"SetParameterListed", "Public: OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n",
         "SET_PARAMETER"},
        {"OnlyGetParameter", "Public: OPTIONS, GET_PARAMETER\r\n", "GET_PARAMETER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // timeout=6: a keep-alive every second.
        Camera camera(
            std::vector<std::string>{Ok(c.publicLine), Describe(kVideo), kSetupVideo, Ok()},
            "mirrasol-keepalive");
        ASSERT_TRUE(camera.Ready());
        CMirrasolSession session(nullptr, nullptr, Fast());
        ASSERT_EQ(ConnectTo(camera, session).result, 1);
        if (c.expected == nullptr) {
            std::this_thread::sleep_for(2500ms);  // the time two keep-alives would take
            EXPECT_EQ(camera.Count("_PARAMETER rtsp://"), 0u);
        } else {
            EXPECT_TRUE(camera.WaitForCount(std::string(c.expected) + " rtsp://", 2));
        }
        session.Close();
    }
}

// The picture size each video frame's header carries, with its key mark.
struct SizeLog {
    std::mutex mutex;
    std::vector<std::string> runs;  // "key WxH" or "WxH", one per run of alike frames

    static void OnMedia(void* user, void*, void* data, void* length, void*) {
        auto* self = static_cast<SizeLog*>(user);
        if (*static_cast<int*>(length) < static_cast<int>(sizeof(MEDIA_FRAME_HEADER))) {
            return;
        }
        const MEDIA_FRAME_HEADER header = LoadFrameHeader(data);
        if (header.medium != 2) {
            return;
        }
        const std::string entry = (header.kind == 1 ? "key " : "") +
                                  std::to_string(header.widthOrRate) + "x" +
                                  std::to_string(header.heightOrFormat);
        std::lock_guard lock(self->mutex);
        if (self->runs.empty() || self->runs.back() != entry) {
            self->runs.push_back(entry);
        }
    }
    std::string Text() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const std::string& run : runs) {
            text += run + "\n";
        }
        return text;
    }
};

// The camera's picture size changes from 640x480 to 320x240 two seconds into the stream: the
// headers say the new size from the key frame that brings it on, and the stream goes on with
// key frames at the new size.
TEST(MirrasolSequence, PictureSizeChangeMidStreamReachesTheHeaders) {
    auto camera =
        testing_support::RtpCamera({"--h264", testing_support::RtpCameraH264("testsrc", "640x480"),
                                    "--then-h264", testing_support::RtpCameraH264() + "@2"});
    ASSERT_TRUE(camera->Ready());
    SizeLog log;
    CMirrasolSession session(&log, &SizeLog::OnMedia, Fast());
    session.SetViewer();
    ASSERT_EQ(session.Connect("127.0.0.1", static_cast<unsigned>(camera->Port()), "u", "p", "cam"),
              1);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const std::string wanted = "key 320x240\n320x240\nkey 320x240\n";
    while (log.Text().find(wanted) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    session.Close();
    const std::string runs = log.Text();
    EXPECT_TRUE(runs.starts_with("key 640x480\n640x480\n")) << runs;
    EXPECT_NE(runs.find("640x480\n" + wanted), std::string::npos) << runs;
}

// The camera goes on sending, but nothing it sends is the stream's (a payload type the
// description does not name): the older interface has no lost notice, so GETERROR says why
// frames stopped, once the silence limit has passed.
TEST(MirrasolSequence, AStarvedStreamIsInGetErrorWithItsCause) {
    auto camera = testing_support::RtpCamera({"--switch", "payload-type@1"});
    ASSERT_TRUE(camera->Ready());
    RtspTimings timings = Fast();
    timings.silenceLimitMs = 1500;
    CMirrasolSession session(nullptr, nullptr, timings);
    session.SetViewer();
    ASSERT_EQ(session.Connect("127.0.0.1", static_cast<unsigned>(camera->Port()), "u", "p", "cam"),
              1);
    unsigned long code = 0;
    char text[256] = {};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (code == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        session.GetError(&code, text);
    }
    EXPECT_EQ(code, 2u);
    const std::string error = text;
    EXPECT_TRUE(error.starts_with("RTSP SOCKET : PLAY RECEIVE ERROR (no media taken for "))
        << error;
    EXPECT_NE(error.find(" packets dropped, payload type 97, not the medium's 96)"),
              std::string::npos)
        << error;
    session.Close();
}

}  // namespace
}  // namespace streaming

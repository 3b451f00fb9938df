// Talk-back end to end: the microphone switch over the real camera connection to a scripted
// camera (interleaved RTSP, a back channel offered, free and granted on asking) with capture from a
// private sound server's 440 Hz sine source. The camera must receive mu-law frames holding the
// sine, none while muted, and none after the switch has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/core/cnet_parlow.h"
#include "control/core/talk_back_switch.h"
#include "testing/loopback_listener.h"
#include "testing/private_pulse.h"
#include "testing/scripted_peer.h"
#include "testing/test_process.h"

namespace control {
namespace {

using namespace std::chrono_literals;
using testing_support::ScriptStep;
using testing_support::WaitUntil;

std::string Ok(const std::string& extra = "") {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + extra + "\r\n";
}

std::string Describe(const std::string& sdp) {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The real connection, with what the switch did to it and in which state capture was then.
class Watched final : public Cnet_camera {
public:
    explicit Watched(Cnet_camera& inner) : m_inner(inner) {}
    uint32_t Open(const CAMERA_SETTINGS& s) override { return m_inner.Open(s); }
    void Close() override { m_inner.Close(); }
    uint32_t UpdateSettings(const CAMERA_SETTINGS& s) override { return m_inner.UpdateSettings(s); }
    const CameraStatusBlock* GetStatus() override { return m_inner.GetStatus(); }
    void SetTwoWay(int on) override {
        if (on == 0 && talk != nullptr) {
            capturingAtOff = talk->Capturing();
            encoderOpenAtOff = talk->EncoderOpen();
        }
        calls.push_back(on);
        m_inner.SetTwoWay(on);
    }
    int GetTwoWayState() override { return m_inner.GetTwoWayState(); }
    const TwoWayFormat* GetTwoWayFormat() override { return m_inner.GetTwoWayFormat(); }
    void SendTwoWayAudio(const MediaFrame& frame) override {
        ++sent;
        m_inner.SendTwoWayAudio(frame);
    }
    void SetOwner(CameraOwner* owner) override { m_inner.SetOwner(owner); }

    const TalkBackSwitch* talk = nullptr;
    std::vector<int> calls;
    std::atomic<size_t> sent{0};
    bool capturingAtOff = true;
    bool encoderOpenAtOff = false;

private:
    Cnet_camera& m_inner;
};

TEST(TalkBackPeer, TheCameraHearsTheSineUntilMutedAndNothingAfterTheEnd) {
    testing_support::PrivatePulse pulse;
    ASSERT_TRUE(pulse.Ready()) << pulse.Log();
    const std::string sdp = "v=0\r\ns=x\r\ni=ba:2\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n";
    // Once the stream plays, a receiver report and the back-channel reply saying it is free,
    // on the audio medium's RTCP channel.
    const std::string free =
        "2404001c"
        "80c90001"
        "00000009"
        "8fcc0004"
        "00000009"
        "49435641"
        "00a00004"
        "ffffffff";
    testing_support::ScriptedPeer camera(
        std::vector<ScriptStep>{
            {Ok(), "", ""},
            {Describe(sdp), "", ""},
            {Ok("Session: 5\r\nTransport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n"), "", ""},
            {Ok(), "", ""},
            {"", "", "\"raw\": true, \"delay_ms\": 200, \"hex\": \"" + free + "\""},
        },
        "talkback", {"--log-frames", "--grant-talkback"});
    ASSERT_TRUE(camera.Ready());

    CAMERA_SETTINGS settings;
    settings.enabled = 1;
    settings.name = "127.0.0.1(" + std::to_string(camera.Port()) + ")";
    settings.host = "127.0.0.1";
    settings.rtspPort = static_cast<uint32_t>(camera.Port());
    settings.webPort = testing_support::ClosedPort();
    settings.transport = TRANSPORT_INTERLEAVED;
    settings.wantAudio = 1;
    settings.streamNames = "s";
    Cnet_parlow parlow;
    Watched connection(parlow);
    ASSERT_EQ(connection.Open(settings), 1u);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return connection.GetStatus() != nullptr &&
                   connection.GetStatus()->active.load() != 0 && connection.GetTwoWayState() == 0;
        },
        20s))
        << "the back channel was never offered free";
    const TwoWayFormat* format = connection.GetTwoWayFormat();
    ASSERT_NE(format, nullptr);

    TalkBackSwitch talk;
    connection.talk = &talk;
    ASSERT_EQ(talk.SetUseMic(1, &connection, settings, nullptr), 0);
    EXPECT_EQ(connection.calls, std::vector<int>{1});
    ASSERT_TRUE(WaitUntil([&] { return connection.sent.load() >= 12; }, 20s));

    talk.SetMute(true);
    std::this_thread::sleep_for(200ms);  // a buffer being encoded as the mute came goes out
    const size_t atMute = connection.sent.load();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(connection.sent.load(), atMute);
    EXPECT_TRUE(talk.Capturing());
    talk.SetMute(false);
    ASSERT_TRUE(WaitUntil([&] { return connection.sent.load() >= atMute + 2; }, 20s));

    talk.End(&connection);
    EXPECT_FALSE(connection.capturingAtOff);
    EXPECT_TRUE(connection.encoderOpenAtOff);
    EXPECT_FALSE(talk.EncoderOpen());
    EXPECT_EQ(connection.calls, (std::vector<int>{1, 0}));
    const size_t atEnd = connection.sent.load();
    std::this_thread::sleep_for(300ms);
    connection.Close();
    ASSERT_TRUE(camera.WaitForCount("=== CLOSED", 1));

    const std::vector<std::string> frames = testing_support::LoggedFrames(camera.Log(), 3);
    // Nothing after the end; before it, only a buffer captured before the grant came back is
    // refused by the connection.
    EXPECT_LE(frames.size(), atEnd);
    EXPECT_GE(frames.size() + 2, atEnd);
    EXPECT_EQ(connection.sent.load(), atEnd);
    std::vector<int> samples;
    for (size_t i = 2; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), 12u + 1000u);
        EXPECT_EQ(static_cast<uint8_t>(frames[i][1]) & 0x7F, 96);
        for (size_t k = 12; k < frames[i].size(); ++k) {
            samples.push_back(testing_support::MuLawToLinear(static_cast<uint8_t>(frames[i][k])));
        }
    }
    ASSERT_FALSE(samples.empty());
    size_t crossings = 0;
    int peak = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
        peak = std::max(peak, std::abs(samples[i]));
    }
    EXPECT_NEAR(crossings / 2.0 * 8000.0 / static_cast<double>(samples.size()), 440.0, 22.0);
    EXPECT_GT(peak, 2000);
}

}  // namespace
}  // namespace control

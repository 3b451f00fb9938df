// Talk-back from a private sound server's 440 Hz sine source (never the user's microphone) to a
// scripted connection: each 2,000-byte capture buffer leaves as one mu-law frame whose audio is
// the sine, a mute stops the frames but not the capture, and nothing is sent once the switch
// has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "control/core/talk_back_switch.h"
#include "testing/private_pulse.h"
#include "testing/test_process.h"

namespace control {
namespace {

using testing_support::PrivatePulse;
using testing_support::ThreadCount;
using testing_support::WaitUntil;

// G.711 mu-law expansion, written from the standard, apart from the codec under test.
int MuLawToLinear(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return (code & 0x80) != 0 ? -magnitude : magnitude;
}

class BackChannel final : public Cnet_camera {
public:
    uint32_t Open(const CAMERA_SETTINGS&) override { return 1; }
    void Close() override {}
    uint32_t UpdateSettings(const CAMERA_SETTINGS&) override { return 0; }
    const CameraStatusBlock* GetStatus() override { return nullptr; }
    void SetTwoWay(int) override {}
    int GetTwoWayState() override { return 0; }
    const TwoWayFormat* GetTwoWayFormat() override { return &m_format; }
    void SendTwoWayAudio(const uint8_t* frame) override {
        MEDIA_FRAME_HEADER header;
        std::memcpy(&header, frame, sizeof header);
        std::lock_guard lock(m_mutex);
        m_headers.push_back(header);
        m_payloads.emplace_back(frame + sizeof header, frame + sizeof header + header.length);
    }
    void SetOwnerCallback(const cb_struct*) override {}

    size_t Frames() {
        std::lock_guard lock(m_mutex);
        return m_payloads.size();
    }
    std::vector<std::vector<uint8_t>> Payloads() {
        std::lock_guard lock(m_mutex);
        return m_payloads;
    }
    std::vector<MEDIA_FRAME_HEADER> Headers() {
        std::lock_guard lock(m_mutex);
        return m_headers;
    }

private:
    TwoWayFormat m_format{1, 8000, 16, kFourCcG711, 1};
    std::mutex m_mutex;
    std::vector<MEDIA_FRAME_HEADER> m_headers;
    std::vector<std::vector<uint8_t>> m_payloads;
};

TEST(MicrophonePeer, TheSineReachesTheBackChannelAsMuLawAndMuteOnlyStopsSending) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.Ready()) << pulse.Log();
    const size_t threadsBefore = ThreadCount();
    BackChannel camera;
    {
        TalkBackSwitch talk;
        CAMERA_SETTINGS settings;
        settings.name = "cam";
        ASSERT_EQ(talk.SetUseMic(1, &camera, settings, nullptr), 0);
        ASSERT_TRUE(WaitUntil([&] { return camera.Frames() >= 10; }));

        talk.SetMute(true);
        const size_t atMute = camera.Frames();
        // One more may have been encoding as the mute came.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LE(camera.Frames(), atMute + 1);
        EXPECT_TRUE(talk.Capturing());
        const size_t muted = camera.Frames();
        talk.SetMute(false);
        ASSERT_TRUE(WaitUntil([&] { return camera.Frames() >= muted + 2; }));

        talk.End(&camera);
        EXPECT_FALSE(talk.Capturing());
        const size_t atEnd = camera.Frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(camera.Frames(), atEnd);
    }
    for (const MEDIA_FRAME_HEADER& header : camera.Headers()) {
        EXPECT_EQ(header.kind, 1);
        EXPECT_EQ(header.medium, 1);
        EXPECT_EQ(header.fourcc, kFourCcG711);
        EXPECT_EQ(header.length, 1000u);
    }
    // Skip the first frames: the source's start may be silence.
    std::vector<int> samples;
    const auto payloads = camera.Payloads();
    for (size_t i = 2; i < payloads.size(); ++i) {
        for (uint8_t code : payloads[i]) {
            samples.push_back(MuLawToLinear(code));
        }
    }
    ASSERT_FALSE(samples.empty());
    size_t crossings = 0;
    int peak = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
        peak = std::max(peak, std::abs(samples[i]));
    }
    const double hz = crossings / 2.0 * 8000.0 / static_cast<double>(samples.size());
    EXPECT_NEAR(hz, 440.0, 22.0);
    EXPECT_GT(peak, 2000);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore; }));
}

}  // namespace
}  // namespace control

// The microphone facade and the mixer watch on a private sound server (a null sink and a 440 Hz
// sine source as the default source), never the user's.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "testing/private_pulse.h"
#include "testing/test_process.h"
#include "viewer/core/mic_capture.h"
#include "viewer/core/mixer_watch.h"
#include "viewer/core/tests/received_buffers.h"

namespace viewer {
namespace {

using testing_support::PrivatePulse;
using testing_support::SetSinkVolume;
using testing_support::SetSourceVolume;
using testing_support::SinkVolume;
using testing_support::SourceVolume;
using testing_support::WaitUntil;

// A sine changes sign twice per cycle, so the result is crossings/2 cycles over
// samples.size()/rate seconds. For example, 880 crossings in 8000 samples at 8000 Hz give 440 Hz.
double Frequency(const std::vector<double>& samples, int rate) {
    size_t crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
    }
    return static_cast<double>(crossings) / 2.0 * rate / static_cast<double>(samples.size());
}

class MicPeerTest : public ::testing::Test {
protected:
    // Every test needs the private server running. If it is not, the assertion prints the server's
    // log.
    void SetUp() override { ASSERT_TRUE(m_pulse.Ready()) << m_pulse.Log(); }
    PrivatePulse m_pulse;
};

TEST_F(MicPeerTest, CapturesTheSineInEighthSecondBuffersUntilStopped) {
    struct Case {
        int rate, bits;
        size_t bytes;
    };
    // Each expected size is an eighth of a second of mono samples: 8000*2/8 = 2000, 16000*2/8 =
    // 4000 and 8000*1/8 = 1000 bytes.
    const Case cases[] = {{8000, 16, 2000}, {16000, 16, 4000}, {8000, 8, 1000}};
    for (const Case& c : cases) {
        // Compared at the end to show that every thread the facade started is gone after it is
        // destroyed.
        const size_t threadsBefore = testing_support::ThreadCount();
        Received got;
        {
            CMicCapture mic;
            mic.SetCallback(&got, &Received::Sink);
            mic.SetFormat(1, c.rate, c.bits);
            ASSERT_EQ(mic.Start(true), 1) << c.rate;
            ASSERT_TRUE(WaitUntil([&] { return got.Count() >= 10; })) << c.rate;
            ASSERT_EQ(mic.Start(false), 1);
            const size_t atStop = got.Count();
            EXPECT_FALSE(mic.Capturing());
            // Started again, it captures again.
            ASSERT_EQ(mic.Start(true), 1);
            ASSERT_TRUE(WaitUntil([&] { return got.Count() >= atStop + 2; }));
        }
        const size_t atEnd = got.Count();
        // Held while reading, because the sink adds buffers under the same mutex.
        std::lock_guard lock(got.mutex);
        std::vector<double> samples;
        for (const auto& b : got.buffers) {
            ASSERT_EQ(b.size(), c.bytes) << c.rate << " Hz " << c.bits << " bits";
        }
        // The first buffers may hold what the server had before the stream ran.
        for (size_t n = 3; n < got.buffers.size(); ++n) {
            const auto& b = got.buffers[n];
            // 8-bit samples are unsigned, with 128 as silence. 16-bit samples are signed
            // little-endian, low byte first.
            if (c.bits == 8) {
                for (uint8_t v : b) {
                    samples.push_back(static_cast<double>(v) - 128.0);
                }
            } else {
                for (size_t i = 0; i + 1 < b.size(); i += 2) {
                    samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
                }
            }
        }
        double peak = 0;
        for (double s : samples) {
            peak = std::max(peak, std::abs(s));
        }
        // Rules out a capture that is present but nearly silent.
        EXPECT_GT(peak, c.bits == 8 ? 8.0 : 2000.0);
        EXPECT_NEAR(Frequency(samples, c.rate), 440.0, 440.0 * 0.05) << c.rate;
        EXPECT_EQ(got.buffers.size(), atEnd);
        EXPECT_TRUE(WaitUntil([&] { return testing_support::ThreadCount() == threadsBefore; }));
    }
}

TEST_F(MicPeerTest, MixerWatchFindsBothLinesAndLeavesTheirLevels) {
    // Known levels are set first, so the watch's readings can be checked and shown to be unchanged
    // by Init.
    ASSERT_TRUE(SetSinkVolume("13107"));
    ASSERT_TRUE(SetSourceVolume("19661"));
    const std::string sinkBefore = SinkVolume();
    const std::string sourceBefore = SourceVolume();
    MixerWatch watch;
    watch.Init();
    ASSERT_NE(watch.Output(), nullptr);
    ASSERT_NE(watch.Input(), nullptr);
    EXPECT_EQ(watch.SpeakerLevel(), 13107);
    EXPECT_EQ(watch.Input()->GetCurrent(), 19661);
    EXPECT_EQ(SinkVolume(), sinkBefore);
    EXPECT_EQ(SourceVolume(), sourceBefore);
    // Watched, not remembered: a change made elsewhere shows.
    ASSERT_TRUE(SetSinkVolume("32768"));
    EXPECT_EQ(watch.SpeakerLevel(), 32768);
    // After Release no line is held, and the level reads -1.
    watch.Release();
    EXPECT_EQ(watch.Output(), nullptr);
    EXPECT_EQ(watch.SpeakerLevel(), -1);
}

TEST_F(MicPeerTest, WithoutASoundServerNothingIsHeldOrStarted) {
    // PULSE_SERVER is pointed at a socket that does not exist, so every connection fails. The
    // saved value is put back at the end so later code talks to the private server again.
    const std::string saved = m_pulse.Server();
    ::setenv("PULSE_SERVER", "unix:/nonexistent/camsuite-no-server", 1);
    MixerWatch watch;
    watch.Init();
    EXPECT_EQ(watch.Output(), nullptr);
    EXPECT_EQ(watch.Input(), nullptr);
    CMicCapture mic;
    mic.SetFormat(1, 8000, 16);
    EXPECT_EQ(mic.Start(true), 0);
    EXPECT_FALSE(mic.Capturing());
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
}  // namespace viewer

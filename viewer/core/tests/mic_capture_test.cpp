// The microphone facade and the mixer watch over the platform's fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/fake_capture.h"
#include "platform/audio/fake_mixer.h"
#include "viewer/core/mic_capture.h"
#include "viewer/core/mixer_watch.h"
#include "viewer/core/tests/received_buffers.h"

namespace viewer {
namespace {

using platform::audio::FakeCapture;
using platform::audio::FakeMixer;
using platform::audio::LineKind;

// Each call hands out the same shared fake, so the test keeps its own pointer to drive the device
// and inspect it.
CaptureOpener OpenerOf(const std::shared_ptr<FakeCapture>& fake) {
    return [fake]() -> std::shared_ptr<platform::audio::CaptureDevice> { return fake; };
}

// Each buffer holds an eighth of a second of the format.
TEST(MicCapture, BuffersHoldAnEighthOfASecond) {
    struct Case {
        int channels, rate, bits;
        size_t bytes;  // 0: refused
    };
    // Accepted sizes are rate*channels*bits/8/8. For 11025 Hz that is 2756.25, truncated to 2756.
    // The rows with 0 are formats the facade must refuse.
    const Case cases[] = {
        {1, 8000, 16, 2000}, {1, 16000, 16, 4000}, {1, 8000, 8, 1000}, {1, 11025, 16, 2756},
        {2, 8000, 16, 0},    {1, 8000, 12, 0},     {1, 0, 16, 0},      {0, 8000, 16, 0},
        {1, -8000, 16, 0},   {1, INT_MAX, 16, 0},  {1, 8004, 16, 0},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<FakeCapture>();
        Received got;
        CMicCapture mic(OpenerOf(fake));
        mic.SetCallback(&got, &Received::Sink);
        mic.SetFormat(c.channels, c.rate, c.bits);
        const std::string name = std::to_string(c.channels) + "ch " + std::to_string(c.rate) +
                                 " Hz " + std::to_string(c.bits) + " bits";
        // For a refused format, Start returns 0 and the device is never started.
        if (c.bytes == 0) {
            EXPECT_EQ(mic.Start(true), 0) << name;
            EXPECT_FALSE(mic.Capturing()) << name;
            EXPECT_FALSE(fake->Running()) << name;
            continue;
        }
        ASSERT_EQ(mic.Start(true), 1) << name;
        EXPECT_TRUE(mic.Capturing());
        // Deliver pushes buffers through the running device. It reports false once the device has
        // stopped.
        ASSERT_TRUE(fake->Deliver(3));
        // The running capture is left as it was; the stop that follows still returns 1.
        EXPECT_EQ(mic.Start(true), 0) << "a second start is refused";
        EXPECT_EQ(mic.Start(false), 1);
        EXPECT_FALSE(mic.Capturing());
        ASSERT_EQ(got.Count(), 3u) << name;
        for (const auto& b : got.buffers) {
            EXPECT_EQ(b.size(), c.bytes) << name;
        }
    }
}

TEST(MicCapture, StopJoinsAndAStartAfterItCapturesAgain) {
    auto fake = std::make_shared<FakeCapture>();
    Received got;
    CMicCapture mic(OpenerOf(fake));
    mic.SetCallback(&got, &Received::Sink);
    mic.SetFormat(1, 8000, 16);
    // A stop with nothing running returns 0.
    EXPECT_EQ(mic.Start(false), 0) << "stop while not capturing is refused";
    ASSERT_EQ(mic.Start(true), 1);
    ASSERT_TRUE(fake->Deliver(2));
    ASSERT_EQ(mic.Start(false), 1);
    EXPECT_FALSE(fake->Running());
    // A stopped device delivers nothing, so the count stays at 2 before the restart.
    EXPECT_FALSE(fake->Deliver(1));
    ASSERT_EQ(mic.Start(true), 1);
    ASSERT_TRUE(fake->Deliver(2));
    // One device start for each successful Start(true).
    EXPECT_EQ(fake->StartsTried(), 2);
    ASSERT_EQ(got.Count(), 4u);
    // The fake's counter runs on across the restart: nothing was lost or delivered twice.
    std::vector<uint16_t> samples;
    // Each buffer holds 1000 samples of 16 bits, so four buffers give 4000 samples. Sample i must
    // equal i across both runs.
    for (const auto& b : got.buffers) {
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
            samples.push_back(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
        }
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], static_cast<uint16_t>(i));
    }
}

// A start the device refuses leaves nothing running and the next start may succeed.
TEST(MicCapture, RefusedStartLeavesNothingOpen) {
    auto fake = std::make_shared<FakeCapture>();
    // Only the next start is refused; the one after it succeeds.
    fake->RefuseStarts(1);
    Received got;
    CMicCapture mic(OpenerOf(fake));
    mic.SetCallback(&got, &Received::Sink);
    mic.SetFormat(1, 8000, 16);
    EXPECT_EQ(mic.Start(true), 0);
    EXPECT_FALSE(mic.Capturing());
    // The failed start left nothing that a stop could end.
    EXPECT_EQ(mic.Start(false), 0);
    ASSERT_EQ(mic.Start(true), 1);
    ASSERT_TRUE(fake->Deliver(1));
    EXPECT_EQ(got.Count(), 1u);

    // An opener that yields no device makes Start return 0.
    CMicCapture noDevice([] { return std::shared_ptr<platform::audio::CaptureDevice>(); });
    noDevice.SetFormat(1, 8000, 16);
    EXPECT_EQ(noDevice.Start(true), 0);
    EXPECT_FALSE(noDevice.Capturing());
}

// The facade goes only after a delivery in progress has returned, and none comes after.
TEST(MicCapture, FacadeOutlivesADeliveryInProgress) {
    // The sink blocks inside the callback until the test opens the gate, holding a delivery in
    // progress. Its wait releases the mutex so the test thread can take it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
        bool returned = false;
        int calls = 0;
        static void Sink(void* user, const uint8_t*, uint32_t) {
            auto* g = static_cast<Gate*>(user);
            std::unique_lock lock(g->mutex);
            ++g->calls;
            g->entered = true;
            g->changed.notify_all();
            g->changed.wait(lock, [g] { return g->open; });
            g->returned = true;
        }
    } gate;
    auto fake = std::make_shared<FakeCapture>();
    auto mic = std::make_unique<CMicCapture>(OpenerOf(fake));
    mic->SetCallback(&gate, &Gate::Sink);
    mic->SetFormat(1, 8000, 16);
    ASSERT_EQ(mic->Start(true), 1);
    // Runs on its own thread because Deliver stays inside the sink until the gate opens.
    std::thread deliver([&] { fake->Deliver(1); });
    {
        std::unique_lock lock(gate.mutex);
        // Destruction begins only once the callback is known to be running.
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    std::atomic<bool> destroyed{false};
    // Runs on its own thread because the destructor is expected to block until the callback
    // returns.
    std::thread destroy([&] {
        mic.reset();
        destroyed = true;
    });
    // The pause gives a destructor that did not wait time to finish. destroyed still being false
    // shows that it is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed.load());
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    // Opening the gate lets the callback return, and only then can the destructor finish.
    destroy.join();
    deliver.join();
    std::lock_guard lock(gate.mutex);
    EXPECT_TRUE(gate.returned);
    // A single call shows that no delivery reached the sink after destruction began.
    EXPECT_EQ(gate.calls, 1);
    EXPECT_FALSE(fake->Running());
}

TEST(MicCapture, ReplacedCallbackIsNotCalled) {
    auto fake = std::make_shared<FakeCapture>();
    Received first;
    Received second;
    CMicCapture mic(OpenerOf(fake));
    mic.SetFormat(1, 8000, 16);
    ASSERT_EQ(mic.Start(true), 1);
    // A delivery with no callback set is dropped, not kept for later, as the count of 1 for first
    // confirms.
    ASSERT_TRUE(fake->Deliver(1));  // no callback yet
    mic.SetCallback(&first, &Received::Sink);
    ASSERT_TRUE(fake->Deliver(1));
    mic.SetCallback(&second, &Received::Sink);
    ASSERT_TRUE(fake->Deliver(2));
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 2u);
}

// Builds a one-channel fake line whose single value is the given level. The last field marks the
// line as a microphone.
FakeMixer::Line Line(LineKind kind, const char* name, int64_t value, bool microphone = false) {
    FakeMixer::Line line;
    line.line = {kind, name, 1, 0, 65535, 65536, false, microphone};
    line.values.assign(1, value);
    return line;
}

// The watch finds the speaker line and the first microphone, changes no level and lets go of
// every mixer handle when released.
TEST(MixerWatchTest, HoldsTheLinesItFindsAndChangesNothing) {
    struct Case {
        const char* name;
        FakeMixer::Script script;
        bool output;
        bool input;
        int32_t speakerLevel;
    };
    // A nullopt leaves that side of the mixer absent.
    auto script = [](std::optional<FakeMixer::Line> output,
                     std::optional<std::vector<FakeMixer::Line>> sources) {
        FakeMixer::Script s;
        s.output = std::move(output);
        s.sources = std::move(sources);
        return s;
    };
    FakeMixer::Script none;
    none.noDevice = true;
    // A speaker level of -1 is expected whenever there is no output line.
    const Case cases[] = {
        {"speakers and a microphone",
         script(Line(LineKind::kOutput, "speakers", 1234),
                std::vector{Line(LineKind::kSource, "line in", 10),
                            Line(LineKind::kSource, "mic", 20, true),
                            Line(LineKind::kSource, "mic 2", 30, true)}),
         true, true, 1234},
        {"no microphone among the sources",
         script(Line(LineKind::kOutput, "speakers", 7),
                std::vector{Line(LineKind::kSource, "line in", 10)}),
         true, false, 7},
        {"no recording side", script(Line(LineKind::kOutput, "speakers", 0), std::nullopt), true,
         false, 0},
        {"microphone only",
         script(std::nullopt, std::vector{Line(LineKind::kSource, "mic", 20, true)}), false, true,
         -1},
        {"no mixer", none, false, false, -1},
    };
    for (const Case& c : cases) {
        auto mixer = FakeMixer::Make(c.script);
        // The opener captures the shared fake, so the fake lives as long as the watch's opener.
        MixerWatch watch([mixer] { return mixer->Open(); });
        watch.Init();
        EXPECT_EQ(watch.Output() != nullptr, c.output) << c.name;
        EXPECT_EQ(watch.Input() != nullptr, c.input) << c.name;
        EXPECT_EQ(watch.SpeakerLevel(), c.speakerLevel) << c.name;
        if (c.input) {
            // The first microphone, at index 1 of the sources.
            EXPECT_EQ(watch.Input()->GetCurrent(), 20) << c.name;
        }
        // No recorded set and no mute show that Init only reads.
        EXPECT_TRUE(mixer->Sets().empty()) << c.name;
        EXPECT_FALSE(mixer->Muted(LineKind::kOutput, "speakers")) << c.name;
        watch.Release();
        // Every handle is returned, including in the cases where a line was missing.
        EXPECT_EQ(mixer->OpenHandles(), 0u) << c.name;
        EXPECT_EQ(watch.SpeakerLevel(), -1);
    }
}

// The level is read from the mixer each time, so a change made elsewhere is seen.
TEST(MixerWatchTest, SpeakerLevelFollowsTheMixer) {
    FakeMixer::Script s;
    s.output = Line(LineKind::kOutput, "speakers", 100);
    auto mixer = FakeMixer::Make(s);
    MixerWatch watch([mixer] { return mixer->Open(); });
    watch.Init();
    ASSERT_EQ(watch.SpeakerLevel(), 100);
    // A second handle on the same fake acts as another client. Its SetVolume changes the state the
    // watch reads.
    auto other = mixer->Open();
    ASSERT_NE(other, nullptr);
    const auto line = other->OutputLine();
    ASSERT_TRUE(line);
    ASSERT_TRUE(other->SetVolume(*line, 4321));
    EXPECT_EQ(watch.SpeakerLevel(), 4321);
}

}  // namespace
}  // namespace viewer

// The real backends against a private sound server (never the user's): what a buffer plays
// comes out of the null sink's monitor unchanged, volumes read back with pactl, and no thread
// outlives a device or a failed connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/audio/half_writer.h"
#include "platform/audio/pulse_mixer.h"
#include "platform/audio/pulse_playback.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/test_process.h"

namespace platform::audio {
namespace {

using testing_support::CommandOutput;
using testing_support::FolderEntries;
using testing_support::PrivatePulse;
using testing_support::PulseRecorder;
using testing_support::WaitUntil;

size_t Threads() {
    return testing_support::ThreadCount();
}

// Distinct 16-bit samples in a fixed order: any drop, repeat or reorder breaks the match.
std::vector<uint8_t> Ramp(size_t samples) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < samples; ++i) {
        const auto value = static_cast<uint16_t>(i * 7 + 1);
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

bool RecorderConnected() {
    auto outputs = CommandOutput("pactl list short source-outputs");
    return outputs && !outputs->empty();
}

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pulse.Ready()) << m_pulse.Log(); }
    PrivatePulse m_pulse;
};

TEST_F(PulseAudioTest, PlayedHalvesComeOutOfTheSinkMonitorInOrder) {
    const std::string path = testing_support::TempPath("monitor.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "s16le", path);
    ASSERT_TRUE(recorder.Started());
    ASSERT_TRUE(WaitUntil(RecorderConnected));

    // Quarter-second halves: a loaded machine may keep the refilling thread waiting that long.
    const uint32_t chunk = 4000;
    const std::vector<uint8_t> pcm = Ramp(16000);  // two seconds, eight halves
    {
        auto device = OpenPulsePlayback("camsuite test");
        ASSERT_NE(device, nullptr);
        auto buffer = device->CreateBuffer({8000, 16}, 2 * chunk);
        ASSERT_NE(buffer, nullptr);
        auto events = std::make_shared<EventSet>(3);
        ASSERT_TRUE(buffer->SetNotifications(
            events, {{chunk - 1, 0}, {2 * chunk - 1, 1}, {NotifyPosition::kOffsetStop, 2}}));
        ASSERT_TRUE(buffer->Fill(0, 2 * chunk, 0));
        ASSERT_TRUE(buffer->Play());
        HalfWriter writer;
        writer.Start(*buffer, chunk);
        // Each half is refilled once it has been taken, as the player does it (the device's
        // progress picks the half, the notification only wakes); two more rounds of silence let
        // the last half through before the stop.
        size_t written = 0;
        for (int round = 0; written < pcm.size() + 2 * chunk; ++round) {
            auto half = events->WaitAnyFor(std::chrono::seconds(5));
            ASSERT_TRUE(half.has_value() && *half < 2) << "round " << round;
            const std::optional<uint32_t> at = writer.Next(*buffer, 0);
            if (!at) {
                continue;
            }
            writer.Filled();
            if (written < pcm.size()) {
                ASSERT_TRUE(buffer->Write(*at, {pcm.data() + written, chunk}));
            } else {
                ASSERT_TRUE(buffer->Fill(*at, chunk, 0));
            }
            written += chunk;
        }
        // What the server holds ahead of the speaker is played before the recording ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        buffer->Stop();
        EXPECT_TRUE(events->IsSet(2)) << "the stop notification";
    }
    const std::vector<uint8_t> recorded = recorder.Stop();
    ASSERT_GE(recorded.size(), pcm.size());
    EXPECT_NE(std::search(recorded.begin(), recorded.end(), pcm.begin(), pcm.end()), recorded.end())
        << "recorded " << recorded.size() << " bytes without the played sequence";
}

TEST_F(PulseAudioTest, EightBitSamplesPlayAsWritten) {
    const std::string path = testing_support::TempPath("monitor8.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "u8", path);
    ASSERT_TRUE(WaitUntil(RecorderConnected));
    std::vector<uint8_t> pcm(8000);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<uint8_t>(1 + (i * 37) % 250);
    }
    const uint32_t half = 2000;  // a quarter of a second
    {
        auto device = OpenPulsePlayback("camsuite test");
        ASSERT_NE(device, nullptr);
        auto buffer = device->CreateBuffer({8000, 8}, 2 * half);
        ASSERT_NE(buffer, nullptr);
        auto events = std::make_shared<EventSet>(2);
        ASSERT_TRUE(buffer->SetNotifications(events, {{half - 1, 0}, {2 * half - 1, 1}}));
        ASSERT_TRUE(buffer->Fill(0, 2 * half, 128));
        ASSERT_TRUE(buffer->Play());
        for (size_t written = 0; written < pcm.size() + 2 * half; written += half) {
            auto taken = events->WaitAnyFor(std::chrono::seconds(5));
            ASSERT_TRUE(taken.has_value());
            if (written < pcm.size()) {
                ASSERT_TRUE(buffer->Write(*taken * half, {pcm.data() + written, half}));
            } else {
                ASSERT_TRUE(buffer->Fill(*taken * half, half, 128));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        buffer->Stop();
    }
    const std::vector<uint8_t> recorded = recorder.Stop();
    EXPECT_NE(std::search(recorded.begin(), recorded.end(), pcm.begin(), pcm.end()),
              recorded.end());
}

TEST_F(PulseAudioTest, NoThreadOutlivesADeviceOrAFailedConnection) {
    const size_t before = Threads();
    {
        auto device = OpenPulsePlayback("camsuite test");
        ASSERT_NE(device, nullptr);
        auto buffer = device->CreateBuffer({16000, 16}, 2048);
        ASSERT_NE(buffer, nullptr);
        ASSERT_TRUE(buffer->Play());
        // Nobody refills it: the loop plays on from its own memory, whatever the server asks.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(buffer->Playing());
        device.reset();  // the buffer keeps the connection until it goes
        buffer->Stop();
        EXPECT_FALSE(buffer->Playing());
        auto mixer = OpenPulseMixer("camsuite test");
        ASSERT_NE(mixer, nullptr);
    }
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before);

    const std::string nowhere = "unix:" + testing_support::TempPath("no-such-server");
    ::setenv("PULSE_SERVER", nowhere.c_str(), 1);
    EXPECT_EQ(OpenPulsePlayback("camsuite test"), nullptr);
    EXPECT_EQ(OpenPulseMixer("camsuite test"), nullptr);
    ::setenv("PULSE_SERVER", m_pulse.Server().c_str(), 1);
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before);
}

TEST_F(PulseAudioTest, MixerLinesAreTheDefaultSinkAndTheSourcesWithoutMonitors) {
    auto mixer = OpenPulseMixer("camsuite test");
    ASSERT_NE(mixer, nullptr);
    auto output = mixer->OutputLine();
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->name, PrivatePulse::kSink);
    EXPECT_EQ(output->channels, 1u);
    EXPECT_EQ(output->minimum, 0);
    EXPECT_EQ(output->maximum, 65536);
    auto sources = mixer->RecordingSources();
    ASSERT_TRUE(sources.has_value());
    ASSERT_EQ(sources->size(), 1u) << "the sink's monitor is no recording source";
    EXPECT_EQ(sources->front().name, PrivatePulse::kSource);
    EXPECT_TRUE(sources->front().microphone);

    ASSERT_TRUE(mixer->SetVolume(*output, 16384));
    EXPECT_EQ(mixer->GetVolume(*output), 16384);
    auto text = CommandOutput(std::string("pactl get-sink-volume ") + PrivatePulse::kSink);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("16384"), std::string::npos) << *text;
    ASSERT_TRUE(mixer->SetMute(*output, true));
    text = CommandOutput(std::string("pactl get-sink-mute ") + PrivatePulse::kSink);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("yes"), std::string::npos) << *text;

    EXPECT_FALSE(mixer->SetVolume(*output, -1));
    MixerLine gone = *output;
    gone.name = "no_such_sink";
    EXPECT_FALSE(mixer->SetVolume(gone, 100));
    EXPECT_EQ(mixer->GetVolume(gone), std::nullopt);
}

}  // namespace
}  // namespace platform::audio

// The sound player and the mixer watch on a private sound server (never the user's): what the
// player is given comes out of the null sink's monitor, in order, across an idle stop and a
// restart; the watch's levels read back with pactl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "control/core/dsound_player.h"
#include "control/core/mixer_watch.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/test_process.h"

namespace control {
namespace {

using testing_support::CommandOutput;
using testing_support::FolderEntries;
using testing_support::PrivatePulse;
using testing_support::PulseRecorder;
using testing_support::SetSinkVolume;
using testing_support::SetSourceVolume;
using testing_support::SinkVolume;
using testing_support::SourceVolume;
using testing_support::WaitUntil;

size_t Threads() {
    return testing_support::ThreadCount();
}

// Distinct 16-bit samples starting at first: a drop, repeat or reorder breaks the match.
std::vector<uint8_t> Ramp(size_t samples, unsigned first) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < samples; ++i) {
        const auto value = static_cast<uint16_t>(first + i * 7);
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

void PushInBlocks(CDSoundPlayer& player, const std::vector<uint8_t>& pcm, size_t blockBytes) {
    for (size_t at = 0; at < pcm.size(); at += blockBytes) {
        media::PcmBlock block;
        block.sampleRate = 8000;
        block.bitsPerSample = 16;
        block.samples = pcm.data() + at;
        block.byteCount = static_cast<uint32_t>(std::min(blockBytes, pcm.size() - at));
        player.Push(&block, 0);
    }
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// The player's stream, as the server sees it, is stopped (corked).
bool StreamStopped() {
    auto inputs = CommandOutput("pactl list sink-inputs");
    return inputs && inputs->find("Sink Input #") != std::string::npos &&
           inputs->find("Corked: yes") != std::string::npos;
}

class SoundPeerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pulse.Ready()) << m_pulse.Log(); }
    PrivatePulse m_pulse;
};

TEST_F(SoundPeerTest, PushedBlocksAreHeardInOrderAcrossAnIdleStopAndARestart) {
    const std::string path = testing_support::TempPath("player.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "s16le", path);
    ASSERT_TRUE(WaitUntil([] {
        auto outputs = CommandOutput("pactl list short source-outputs");
        return outputs && !outputs->empty();
    }));
    const size_t before = Threads();
    // Few idle rounds, so the buffer runs dry and stops within the test: enough that the stop
    // comes a half after the last block has left the server (it holds half a half ahead).
    SoundPlayerTiming timing;
    timing.idleRounds = 4;
    // The blocks are handed over faster than they play: without the live bound all are kept.
    timing.live.target = std::chrono::milliseconds(0);
    CDSoundPlayer player(CDSoundPlayer::DefaultDevice(), timing);
    ASSERT_EQ(player.Init(0), nullptr);

    // Blocks of about a second (the buffer is rebuilt between the two lengths, neither a
    // multiple of 1000 or 1024): the server reads a quarter of the buffer ahead, half a second,
    // so a loaded machine's stall of the sound threads leaves no hole in what is heard.
    const auto first = Ramp(16200, 1);
    const auto second = Ramp(17800, 30001);
    PushInBlocks(player, first, 16200);
    // Played whole, then silence, then the buffer stops (its stream is corked); the
    // connection's loop thread and the feeding thread are all that run meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Heard(first); }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitUntil(StreamStopped, std::chrono::seconds(60)));
    EXPECT_EQ(Threads(), before + 2);
    PushInBlocks(player, second, 17800);
    // The rebuilt stream is corked until it starts, however long that takes: the stop looked
    // for is the one after the block was heard.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Heard(second); }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitUntil(StreamStopped, std::chrono::seconds(60)));
    player.Stop();
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before);

    const std::vector<uint8_t> recorded = recorder.Stop();
    EXPECT_TRUE(Contains(recorded, first)) << "recorded " << recorded.size() << " bytes";
    EXPECT_TRUE(Contains(recorded, second)) << "recorded " << recorded.size() << " bytes";
}

TEST_F(SoundPeerTest, AStopWhilePlayingAndAFailedDeviceLeaveNoThread) {
    const size_t before = Threads();
    {
        CDSoundPlayer player;
        ASSERT_EQ(player.Init(0), nullptr);
        PushInBlocks(player, Ramp(16000, 1), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        player.Stop();
        EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before);
    }
    const std::string nowhere = "unix:" + testing_support::TempPath("no-such-server");
    ::setenv("PULSE_SERVER", nowhere.c_str(), 1);
    CDSoundPlayer player;
    EXPECT_STREQ(player.Init(0), "No sound output: the sound server cannot be reached");
    CMixerWatch watch;
    EXPECT_EQ(watch.Init(0), 1);
    EXPECT_EQ(watch.GetSpeakerPercent(), 0);
    ::setenv("PULSE_SERVER", m_pulse.Server().c_str(), 1);
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before);
}

TEST_F(SoundPeerTest, TheWatchTurnsBothLevelsUpAndSetsThemInPercent) {
    ASSERT_TRUE(SetSinkVolume("20%"));
    ASSERT_TRUE(SetSourceVolume("30%"));
    CMixerWatch watch;
    ASSERT_EQ(watch.Init(0), 1);
    EXPECT_NE(SinkVolume().find("65536 / 100%"), std::string::npos) << SinkVolume();
    EXPECT_NE(SourceVolume().find("65536 / 100%"), std::string::npos) << SourceVolume();
    EXPECT_EQ(watch.GetSpeakerPercent(), 100);
    EXPECT_EQ(watch.GetMicPercent(), 100);

    watch.SetSpeakerPercent(50);
    watch.SetMicPercent(25);
    EXPECT_NE(SinkVolume().find("32768 /  50%"), std::string::npos) << SinkVolume();
    EXPECT_NE(SourceVolume().find("16384 /  25%"), std::string::npos) << SourceVolume();
    EXPECT_EQ(watch.GetSpeakerPercent(), 50);
    EXPECT_EQ(watch.GetMicPercent(), 25);

    watch.SetSpeakerPercent(-20);
    watch.SetSpeakerPercent(250);
    EXPECT_NE(SinkVolume().find("32768 /  50%"), std::string::npos) << SinkVolume();
    // 19661 of 65536 is 30.0003 %: read from the server, not remembered.
    ASSERT_TRUE(SetSinkVolume("19661"));
    EXPECT_EQ(watch.GetSpeakerPercent(), 30);
}

}  // namespace
}  // namespace control

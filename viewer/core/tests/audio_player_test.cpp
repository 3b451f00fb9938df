// The viewer's loudspeaker on a fake sound card the test moves by hand: blocks heard in order,
// the buffer following each block's format, stereo mixed down, the idle stop, flush, start-up
// failures shown once, and Close while the feeding thread waits for the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/fake_playback.h"
#include "testing/fake_card_steps.h"
#include "testing/live_cases.h"
#include "testing/test_process.h"
#include "viewer/core/audio_player.h"

namespace viewer {
namespace {

using platform::audio::FakeSoundCard;
using platform::audio::PcmFormat;
using namespace platform::audio::testing;  // the card stepping and byte patterns
using Bytes = std::vector<uint8_t>;

class RecordingPrompt : public platform::Prompt {
public:
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

class PlayerRig {
public:
    explicit PlayerRig(AudioPlayerTiming timing = {})
        : m_player(
              m_prompt, [card = m_card] { return card->Open(); }, timing) {}

    FakeSoundCard& Card() { return *m_card; }
    CAudioPlayer& Player() { return m_player; }
    RecordingPrompt& Prompt() { return m_prompt; }

    void Push(uint32_t rate, uint32_t bits, const Bytes& bytes, bool flush = false,
              uint32_t channels = 1) {
        m_player.Push({rate, bits, static_cast<uint32_t>(bytes.size()), bytes.data(), channels},
                      flush);
    }
    // The newest buffer takes one half; true once the player has refilled it (or stopped).
    bool Step() { return StepHalf(*m_card); }
    bool WaitPlaying(size_t buffers = 1) {
        return platform::audio::testing::WaitPlaying(*m_card, buffers);
    }

private:
    std::shared_ptr<FakeSoundCard> m_card = FakeSoundCard::Make();
    RecordingPrompt m_prompt;
    CAudioPlayer m_player;
};

TEST(AudioPlayer, BlocksPlayInOrderEachWrittenIntoTheHalfJustTaken) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 1);
    EXPECT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 0) << "already open";
    const auto a = Pattern(1000, 1), b = Pattern(1000, 2), c = Pattern(2000, 3);
    rig.Push(8000, 16, a);
    rig.Push(8000, 16, b);
    rig.Push(8000, 16, c);
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rig.Step()) << i;
    }
    EXPECT_EQ(rig.Card().Played(), Concat({Bytes(2000, 0), a, b, c}));
    ASSERT_EQ(rig.Card().CreatedBuffers().size(), 1u);
    EXPECT_EQ(rig.Card().CreatedBuffers()[0].format, (PcmFormat{8000, 16}));
    EXPECT_TRUE(rig.Prompt().shown.empty());
}

struct FormatCase {
    const char* name;
    AudioPlayerConfig open;
    uint32_t rate, bits;
    size_t length;
    size_t buffers;  // buffers made in all, Open's included
    uint32_t bufferBytes;
    uint8_t silence;
};

class AudioPlayerFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AudioPlayerFormats, TheBufferFollowsTheBlockAndPlaysItWhole) {
    const FormatCase& c = GetParam();
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Open(c.open), 1);
    EXPECT_EQ(rig.Card().CreatedBuffers()[0].bytes, 2 * c.open.chunk);
    const auto block = Pattern(c.length, 5);
    rig.Push(c.rate, c.bits, block);
    ASSERT_TRUE(rig.WaitPlaying(c.buffers));
    const auto created = rig.Card().CreatedBuffers();
    EXPECT_EQ(created.back().format, (PcmFormat{c.rate, c.bits}));
    EXPECT_EQ(created.back().bytes, c.bufferBytes);
    const size_t halves = 2 + c.length / (c.bufferBytes / 2);
    for (size_t i = 0; i < halves; ++i) {
        ASSERT_TRUE(rig.Step()) << i;
    }
    EXPECT_EQ(rig.Card().Played(), Concat({Bytes(c.bufferBytes, c.silence), block}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioPlayerFormats,
    ::testing::Values(
        FormatCase{"multiple_of_the_chunk", {0, 8000, 16, 1000}, 8000, 16, 3000, 1, 2000, 0},
        FormatCase{"chunk_given_at_open", {0, 16000, 16, 1600}, 16000, 16, 3200, 1, 3200, 0},
        FormatCase{"length_1024s_new_rate", {0, 8000, 16, 1000}, 16000, 16, 2048, 2, 2048, 0},
        FormatCase{"length_of_its_own", {0, 8000, 16, 1000}, 8000, 16, 1600, 2, 3200, 0},
        FormatCase{"eight_bit_silence_is_128", {0, 8000, 16, 1000}, 8000, 8, 1000, 2, 2000, 128}),
    [](const auto& info) { return std::string(info.param.name); });

// Stereo from the decoder is mixed down to the mono buffer, never played at half speed.
TEST(AudioPlayer, StereoIsMixedDown) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 1);
    std::vector<int16_t> stereo;
    Bytes mono;
    for (int i = 0; i < 500; ++i) {
        const auto left = static_cast<int16_t>(i * 50);
        const auto right = static_cast<int16_t>(-i * 10);
        stereo.push_back(left);
        stereo.push_back(right);
        const auto mean = static_cast<int16_t>((left + right) / 2);
        mono.push_back(static_cast<uint8_t>(mean & 0xFF));
        mono.push_back(static_cast<uint8_t>(static_cast<uint16_t>(mean) >> 8));
    }
    Bytes bytes(stereo.size() * 2);
    std::memcpy(bytes.data(), stereo.data(), bytes.size());
    rig.Push(8000, 16, bytes, false, 2);
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    EXPECT_EQ(rig.Card().Played(), Concat({Bytes(2000, 0), mono}));
}

TEST(AudioPlayer, UnplayableBlocksAreDropped) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 1);
    const auto good = Pattern(1000, 1);
    rig.Push(0, 16, Pattern(1000, 2));
    rig.Push(8000, 0, Pattern(1000, 3));
    rig.Push(8000, 12, Pattern(1000, 4));
    rig.Push(8000, 16, Pattern(1000, 5), false, 0);
    rig.Push(8000, 16, Pattern(1, 6));
    rig.Push(8000, 16, Bytes(CAudioPlayer::kQueueBytes));
    rig.Push(8000, 16, good);
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    EXPECT_EQ(rig.Card().Played(), Concat({Bytes(2000, 0), good}));
}

TEST(AudioPlayer, SilenceThenAStopAfterTheLastBlockAndARestart) {
    AudioPlayerTiming timing;
    timing.idleRounds = 10;
    PlayerRig rig(timing);
    ASSERT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 1);
    rig.Push(8000, 16, Pattern(1000, 1));
    ASSERT_TRUE(rig.WaitPlaying());
    ASSERT_TRUE(rig.Step());
    const size_t blockWrites = rig.Card().PartWrites();
    ASSERT_NO_FATAL_FAILURE(StepUntilStopped(rig.Card(), blockWrites, 30u));
    // The rounds count the stop: one half of silence fewer.
    EXPECT_EQ(rig.Card().PartWrites() - blockWrites, 9u);
    const size_t heardBefore = rig.Card().Played().size();
    const auto next = Pattern(1000, 2);
    rig.Push(8000, 16, next);
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    EXPECT_EQ(PlayedSince(rig.Card(), heardBefore), Concat({Bytes(2000, 0), next}));
}

// A flush while blocks wait: they are dropped unplayed, the buffer is silenced, and the flushing
// block plays next.
TEST(AudioPlayer, FlushDropsWhatIsQueued) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 1);
    const auto a = Pattern(2000, 1), b = Pattern(1000, 2), c = Pattern(1000, 3),
               d = Pattern(1000, 4);
    rig.Push(8000, 16, a);
    rig.Push(8000, 16, b);
    rig.Push(8000, 16, c);
    ASSERT_TRUE(rig.WaitPlaying());
    ASSERT_TRUE(rig.Step());  // the first half of a goes in; the thread waits for the next half
    rig.Push(8000, 16, d, true);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    const auto played = rig.Card().Played();
    auto contains = [&](const Bytes& part) {
        return std::search(played.begin(), played.end(), part.begin(), part.end()) != played.end();
    };
    EXPECT_TRUE(contains(d));
    EXPECT_FALSE(contains(b));
    EXPECT_FALSE(contains(c));
    EXPECT_FALSE(contains(Bytes(a.begin() + 1000, a.end())));
}

TEST(AudioPlayer, CloseWhileTheThreadWaitsForTheDeviceJoinsIt) {
    PlayerRig rig;
    const size_t before = testing_support::ThreadCount();
    ASSERT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 1);
    rig.Push(8000, 16, Pattern(4000, 1));
    ASSERT_TRUE(rig.WaitPlaying());  // the cursor never moves: the thread waits
    rig.Player().Close();
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before)
        << testing_support::ThreadNames();
    EXPECT_FALSE(rig.Player().Running());
    rig.Push(8000, 16, Pattern(1000, 2));  // ignored once closed
    rig.Player().Destroy();
    EXPECT_EQ(rig.Card().LiveBuffers(), 0u);
    EXPECT_EQ(rig.Card().OpenDevices(), 0u);

    ASSERT_EQ(rig.Player().Open({0, 8000, 16, 1000}), 1) << "a destroyed player opens again";
    const auto block = Pattern(1000, 3);
    rig.Push(8000, 16, block);
    ASSERT_TRUE(rig.WaitPlaying(2));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    const auto played = rig.Card().Played();
    ASSERT_GE(played.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), played.end() - 1000));
}

TEST(AudioPlayer, StartUpFailuresAreShownOnceAndBlocksDropped) {
    struct Case {
        FakeSoundCard::Failures failures;
        AudioPlayerConfig open;
        const char* text;
    };
    const Case cases[] = {
        {{.open = true},
         {0, 8000, 16, 1000},
         "No sound output: the sound server cannot be reached"},
        {{.setFormat = true},
         {0, 8000, 16, 1000},
         "No sound output: the sound server refused the sound format"},
        {{}, {0, 8000, 0, 1000}, "No sound output: the sound server refused the sound format"},
        {{.createBuffer = true},
         {0, 8000, 16, 1000},
         "No sound output: the sound server gave no playback stream"},
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        rig.Card().SetFailures(c.failures);
        const size_t before = testing_support::ThreadCount();
        EXPECT_EQ(rig.Player().Open(c.open), 0);
        EXPECT_EQ(rig.Prompt().shown, std::vector<std::string>{c.text});
        EXPECT_FALSE(rig.Player().Running());
        rig.Push(8000, 16, Pattern(1000, 1));
        EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before)
            << testing_support::ThreadNames();
        EXPECT_EQ(rig.Card().LiveBuffers(), 0u);
    }
}

TEST(AudioPlayer, ALateBacklogIsDroppedOldestFirstInWholeChunks) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Open({}), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectALateBacklogDroppedOldestFirstInWholeChunks(rig));
}

// A feeding thread that wakes late, to two notifications at once with the device already inside
// the next half, fills the half after the device's and silences the rest of the one it is in:
// every block is heard whole, once and in order (filling by notification instead put the next
// block under the cursor, its start never heard, and played it before the one queued ahead).
TEST(AudioPlayer, ALateWakeNeverWritesUnderTheCursorNorReplaysAHalf) {
    // Without the live bound, so that all six blocks stay queued.
    AudioPlayerTiming unbounded;
    unbounded.live.target = std::chrono::milliseconds(0);
    PlayerRig rig(unbounded);
    ASSERT_EQ(rig.Player().Open({}), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectALateWakeHearsEveryBlockOnceInOrder(rig));
}

// Live sound stays near real time: past a stall whose audio then arrives at once, and over ten
// minutes of a sender whose clock runs fast, no block is heard later after it came than the
// target beyond the buffer, every block heard is heard once and in order, and what is left queued
// stays bounded.
class AudioPlayerLive : public ::testing::TestWithParam<LiveCase> {};

TEST_P(AudioPlayerLive, KeepsTheDelayNearRealTime) {
    const LiveCase& c = GetParam();
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Open({}), 1);
    const platform::audio::LiveSender sender(c.plan);
    platform::audio::SimulatedLiveRun run(
        rig.Card(), sender, [&](std::span<const uint8_t> samples, uint32_t rate) {
            rig.Player().Push({rate, 16, static_cast<uint32_t>(samples.size()), samples.data(), 1},
                              false);
        });
    ASSERT_TRUE(run.RunUntil(c.runUs)) << "the player stopped answering";
    // From when each block was sent: the first one after a stall was late before it came.
    const int64_t most = run.Meter().MaxWaitUs(0, c.runUs);
    EXPECT_GT(most, 0);
    EXPECT_LE(most, kLiveBoundUs) << "the delay grew past the target";
    EXPECT_EQ(run.Meter().Strays(), 0u) << "audio heard twice or out of order";
    // The record being played counts as waiting until the feeding thread lets it go, a moment
    // after its last write reached the card: what is left is judged once that round is over.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return rig.Player().WaitingUs() <= 220'000u; },
                                           std::chrono::seconds(1)))
        << "audio kept queued that will never be heard in time: " << rig.Player().WaitingUs()
        << " us";
    EXPECT_GT(rig.Player().DroppedUs(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioPlayerLive, ::testing::ValuesIn(LiveBoundCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace viewer

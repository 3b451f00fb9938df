#include "control/core/dsound_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/fake_playback.h"
#include "testing/fake_card_steps.h"
#include "testing/live_cases.h"
#include "testing/test_process.h"

namespace control {
namespace {

using platform::audio::FakeSoundCard;
using platform::audio::PcmFormat;
using namespace platform::audio::testing;  // the card stepping and byte patterns
using testing_support::WaitUntil;

size_t Threads() {
    return testing_support::ThreadCount();
}

// A player on a fake card whose cursor the test moves one notification interval at a time.
class PlayerRig {
public:
    explicit PlayerRig(SoundPlayerTiming timing = Fast())
        : m_player([card = m_card] { return card->Open(); }, timing) {}

    // The default rounds, with shorter polls while idle.
    static SoundPlayerTiming Fast() {
        SoundPlayerTiming timing;
        timing.idlePoll = std::chrono::milliseconds(1);
        return timing;
    }

    FakeSoundCard& Card() { return *m_card; }
    CDSoundPlayer& Player() { return m_player; }

    void Push(uint32_t rate, uint32_t bits, const std::vector<uint8_t>& bytes) {
        media::PcmBlock block;
        block.sampleRate = rate;
        block.bitsPerSample = bits;
        block.samples = bytes.data();
        block.byteCount = static_cast<uint32_t>(bytes.size());
        m_player.Push(&block, 0);
    }

    // The newest buffer takes one half; true once the player has refilled it (or stopped).
    bool Step() { return StepHalf(*m_card); }
    bool WaitPlaying(size_t buffers = 1) {
        return platform::audio::testing::WaitPlaying(*m_card, buffers);
    }

private:
    std::shared_ptr<FakeSoundCard> m_card = FakeSoundCard::Make();
    CDSoundPlayer m_player;
};

TEST(DSoundPlayer, BlocksPlayInOrderEachWrittenIntoTheHalfJustTaken) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    const auto a = Pattern(1000, 1), b = Pattern(1000, 2), c = Pattern(2000, 3);
    rig.Push(8000, 16, a);
    rig.Push(8000, 16, b);
    rig.Push(8000, 16, c);  // two chunks: fills two halves in turn
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rig.Step()) << i;
    }
    // The buffer starts silent; each block goes into the half the cursor has just left, so it
    // is heard one buffer later and never overwrites bytes not yet taken.
    const std::vector<uint8_t> silence(2000, 0);
    EXPECT_EQ(rig.Card().Played(), Concat({silence, a, b, c}));
    ASSERT_EQ(rig.Card().CreatedBuffers().size(), 1u) << "1000-byte blocks at 8 kHz, 16 bits";
    EXPECT_EQ(rig.Card().CreatedBuffers()[0].bytes, 2000u);
    EXPECT_EQ(rig.Card().CreatedBuffers()[0].format, (PcmFormat{8000, 16}));
}

struct FormatCase {
    const char* name;
    uint32_t rate;
    uint32_t bits;
    size_t length;
    size_t buffers;  // buffers made in all, Init's included
    PcmFormat format;
    uint32_t bufferBytes;
    uint8_t silence;
};

class DSoundPlayerFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DSoundPlayerFormats, TheBufferFollowsTheBlockAndPlaysItWhole) {
    const FormatCase& c = GetParam();
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    const auto block = Pattern(c.length, 5);
    rig.Push(c.rate, c.bits, block);
    ASSERT_TRUE(rig.WaitPlaying(c.buffers));
    const auto created = rig.Card().CreatedBuffers();
    EXPECT_EQ(created.back().format, c.format);
    EXPECT_EQ(created.back().bytes, c.bufferBytes);
    const size_t halves = 2 + c.length / (c.bufferBytes / 2);
    for (size_t i = 0; i < halves; ++i) {
        ASSERT_TRUE(rig.Step()) << i;
    }
    EXPECT_EQ(rig.Card().Played(), Concat({std::vector<uint8_t>(c.bufferBytes, c.silence), block}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DSoundPlayerFormats,
    ::testing::Values(
        FormatCase{"same_format_multiple_of_the_chunk", 8000, 16, 3000, 1, {8000, 16}, 2000, 0},
        FormatCase{"length_1024s_new_rate", 16000, 16, 2048, 2, {16000, 16}, 2048, 0},
        FormatCase{"length_of_its_own", 8000, 16, 1600, 2, {8000, 16}, 3200, 0},
        FormatCase{"new_rate_old_chunk", 11025, 16, 1000, 2, {11025, 16}, 2000, 0},
        FormatCase{"eight_bit_silence_is_128", 8000, 8, 1000, 2, {8000, 8}, 2000, 128},
        FormatCase{"short_eight_bit_block", 8000, 8, 160, 2, {8000, 8}, 320, 128}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DSoundPlayer, AfterTheLastBlockSilencePlaysFor199NotificationsThenStopsAndRestarts) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    rig.Push(8000, 16, Pattern(1000, 1));
    ASSERT_TRUE(rig.WaitPlaying());
    ASSERT_TRUE(rig.Step());  // the block goes in
    const size_t blockWrites = rig.Card().PartWrites();
    ASSERT_NO_FATAL_FAILURE(StepUntilStopped(rig.Card(), blockWrites, 300u));
    EXPECT_EQ(rig.Card().PartWrites() - blockWrites, 199u);

    const size_t heardBefore = rig.Card().Played().size();
    const auto next = Pattern(1000, 2);
    rig.Push(8000, 16, next);
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    EXPECT_EQ(PlayedSince(rig.Card(), heardBefore), Concat({std::vector<uint8_t>(2000, 0), next}))
        << "the restart plays a silent buffer before the block, nothing older";
}

TEST(DSoundPlayer, StopWhileTheThreadWaitsForANotificationEndsItAndReleasesTheDevice) {
    PlayerRig rig;
    const size_t before = Threads();
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    rig.Push(8000, 16, Pattern(4000, 1));
    ASSERT_TRUE(rig.WaitPlaying());  // the cursor never moves: the thread waits
    EXPECT_EQ(Threads(), before + 1);
    rig.Player().Stop();
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before);
    EXPECT_EQ(rig.Card().LiveBuffers(), 0u);
    EXPECT_EQ(rig.Card().OpenDevices(), 0u);
    rig.Push(8000, 16, Pattern(1000, 2));  // ignored once stopped

    ASSERT_EQ(rig.Player().Init(0), nullptr) << "a stopped player starts over";
    const auto block = Pattern(1000, 3);
    rig.Push(8000, 16, block);
    ASSERT_TRUE(rig.WaitPlaying(2));
    ASSERT_TRUE(rig.Step());
    ASSERT_TRUE(rig.Step());
    ASSERT_TRUE(rig.Step());
    const auto played = rig.Card().Played();
    ASSERT_GE(played.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), played.end() - 1000));
}

struct InitFailure {
    const char* name;
    FakeSoundCard::Failures failures;
    const char* text;
};

class DSoundPlayerInitFailures : public ::testing::TestWithParam<InitFailure> {};

TEST_P(DSoundPlayerInitFailures, ReportTheStepAndLeaveNothingRunning) {
    const InitFailure& c = GetParam();
    PlayerRig rig;
    rig.Card().SetFailures(c.failures);
    const size_t before = Threads();
    const char* error = rig.Player().Init(0);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.text);
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before);
    EXPECT_EQ(rig.Card().OpenDevices(), 0u);
    EXPECT_EQ(rig.Card().LiveBuffers(), 0u);
    rig.Push(8000, 16, Pattern(1000, 1));  // nothing to queue into
    rig.Card().SetFailures({});
    EXPECT_EQ(rig.Player().Init(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DSoundPlayerInitFailures,
    ::testing::Values(InitFailure{"open",
                                  {true, false, false, false, false},
                                  "No sound output: the sound server cannot be reached"},
                      InitFailure{"format",
                                  {false, true, false, false, false},
                                  "No sound output: the sound server refused the sound format"},
                      InitFailure{"buffer",
                                  {false, false, true, false, false},
                                  "No sound output: the sound server gave no playback stream"}),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks the buffer cannot play are dropped before they reach the queue: the thread stays, the
// buffer keeps its format, and the next good block plays whole.
struct BadBlock {
    const char* name;
    uint32_t rate;
    uint32_t bits;
    uint32_t byteCount;
    bool nullSamples;
};

class DSoundPlayerBadBlocks : public ::testing::TestWithParam<BadBlock> {};

TEST_P(DSoundPlayerBadBlocks, AreDroppedAndPlaybackGoesOn) {
    const BadBlock& c = GetParam();
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    const std::vector<uint8_t> small(64, 0x55);
    media::PcmBlock bad;
    bad.sampleRate = c.rate;
    bad.bitsPerSample = c.bits;
    bad.samples = c.nullSamples ? nullptr : small.data();
    bad.byteCount = c.byteCount;  // may claim far more than small holds: never read past it
    rig.Player().Push(&bad, 0);
    const auto good = Pattern(1000, 4);
    rig.Push(8000, 16, good);
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    EXPECT_EQ(rig.Card().Played(), Concat({std::vector<uint8_t>(2000, 0), good}));
    EXPECT_EQ(rig.Card().CreatedBuffers().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DSoundPlayerBadBlocks,
                         ::testing::Values(BadBlock{"no_rate", 0, 16, 64, false},
                                           BadBlock{"twelve_bits", 8000, 12, 64, false},
                                           BadBlock{"no_samples", 8000, 16, 64, true},
                                           BadBlock{"empty", 8000, 16, 0, false},
                                           BadBlock{"half_a_sample", 8000, 16, 1, false},
                                           BadBlock{"length_past_the_queue", 8000, 16, 0xFFFFFFF0u,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DSoundPlayer, AnOddSixteenBitBlockLosesItsHalfSampleNotItsAlignment) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    const auto a = Pattern(1001, 1), b = Pattern(1000, 2);
    rig.Push(8000, 16, a);
    rig.Push(8000, 16, b);
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    EXPECT_EQ(rig.Card().Played(),
              Concat({std::vector<uint8_t>(2000, 0), {a.begin(), a.begin() + 1000}, b}));
    EXPECT_EQ(rig.Card().CreatedBuffers().size(), 1u);
}

TEST(DSoundPlayer, AFullQueueDropsNewBlocksAndKeepsTheQueuedOnesInOrder) {
    // Only a player without the live bound lets its queue fill up.
    SoundPlayerTiming unbounded = PlayerRig::Fast();
    unbounded.live.target = std::chrono::milliseconds(0);
    PlayerRig rig(unbounded);
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    std::vector<std::vector<uint8_t>> blocks;
    for (unsigned k = 0; k < 140; ++k) {
        blocks.push_back(Pattern(1000, k));
        rig.Push(8000, 16, blocks.back());  // nothing plays yet: the queue fills up
    }
    ASSERT_TRUE(rig.WaitPlaying());
    for (int i = 0; i < 2 + 140; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    const auto played = rig.Card().Played();
    size_t heard = 0;
    while (heard < blocks.size() &&
           std::equal(blocks[heard].begin(), blocks[heard].end(),
                      played.begin() + 2000 + static_cast<ptrdiff_t>(heard * 1000))) {
        ++heard;
    }
    // 128,000 bytes hold 126 records of 1,000 bytes and their heads; the rest were dropped.
    EXPECT_GE(heard, 120u);
    EXPECT_LT(heard, 140u);
    EXPECT_TRUE(std::all_of(played.begin() + 2000 + static_cast<ptrdiff_t>(heard * 1000),
                            played.end(), [](uint8_t byte) { return byte == 0; }))
        << "after the queued blocks only silence: nothing dropped is heard, nothing twice";

    const auto later = Pattern(1000, 200);
    rig.Push(8000, 16, later);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(rig.Step());
    }
    const auto end = rig.Card().Played();
    EXPECT_NE(std::search(end.begin() + static_cast<ptrdiff_t>(played.size()), end.end(),
                          later.begin(), later.end()),
              end.end())
        << "room again once the queue drained";
}

TEST(DSoundPlayer, AFailedRebuildEndsTheFeedingThreadAndStopStillCleansUp) {
    PlayerRig rig;
    const size_t before = Threads();
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    FakeSoundCard::Failures failures;
    failures.createBuffer = true;
    rig.Card().SetFailures(failures);
    rig.Push(16000, 16, Pattern(2048, 1));
    EXPECT_TRUE(WaitUntil([&] { return Threads() == before; }));
    rig.Push(8000, 16, Pattern(1000, 2));  // queued, never played
    rig.Player().Stop();
    EXPECT_EQ(rig.Card().OpenDevices(), 0u);
    EXPECT_EQ(rig.Card().LiveBuffers(), 0u);
}

TEST(DSoundPlayer, ALateBacklogIsDroppedOldestFirstInWholeChunks) {
    PlayerRig rig;
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectALateBacklogDroppedOldestFirstInWholeChunks(rig));
}

// A feeding thread that wakes late, to two notifications at once with the device already inside
// the next half, fills the half after the device's and silences the rest of the one it is in:
// every block is heard whole, once and in order (filling by notification instead put the next
// block under the cursor, its start never heard, and played it before the one queued ahead).
TEST(DSoundPlayer, ALateWakeNeverWritesUnderTheCursorNorReplaysAHalf) {
    // Without the live bound, so that all six blocks stay queued.
    SoundPlayerTiming unbounded = PlayerRig::Fast();
    unbounded.live.target = std::chrono::milliseconds(0);
    PlayerRig rig(unbounded);
    ASSERT_EQ(rig.Player().Init(0), nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectALateWakeHearsEveryBlockOnceInOrder(rig));
}

// Live sound stays near real time: past a stall whose audio then arrives at once, and over ten
// minutes of a sender whose clock runs fast, no block is heard later after it came than the
// target beyond the buffer, every block heard is heard once and in order, and what is left queued
// stays bounded.
class DSoundPlayerLive : public ::testing::TestWithParam<LiveCase> {};

TEST_P(DSoundPlayerLive, KeepsTheDelayNearRealTime) {
    const LiveCase& c = GetParam();
    auto card = FakeSoundCard::Make();
    SoundPlayerTiming timing;
    timing.idlePoll = std::chrono::milliseconds(0);
    CDSoundPlayer player([card] { return card->Open(); }, timing);
    ASSERT_EQ(player.Init(0), nullptr);
    const platform::audio::LiveSender sender(c.plan);
    platform::audio::SimulatedLiveRun run(
        *card, sender, [&](std::span<const uint8_t> samples, uint32_t rate) {
            media::PcmBlock block;
            block.sampleRate = rate;
            block.samples = samples.data();
            block.byteCount = static_cast<uint32_t>(samples.size());
            player.Push(&block, 0);
        });
    ASSERT_TRUE(run.RunUntil(c.runUs)) << "the player stopped answering";
    // From when each block was sent: the first one after a stall was late before it came.
    const int64_t most = run.Meter().MaxWaitUs(0, c.runUs);
    EXPECT_GT(most, 0);
    EXPECT_LE(most, kLiveBoundUs) << "the delay grew past the target";
    EXPECT_EQ(run.Meter().Strays(), 0u) << "audio heard twice or out of order";
    // The record being played counts as waiting until the feeding thread lets it go, a moment
    // after its last write reached the card: what is left is judged once that round is over.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return player.WaitingUs() <= 220'000u; },
                                           std::chrono::seconds(1)))
        << "audio kept queued that will never be heard in time: " << player.WaitingUs() << " us";
    EXPECT_GT(player.DroppedUs(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, DSoundPlayerLive, ::testing::ValuesIn(LiveBoundCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace control

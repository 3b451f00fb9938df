// Which half a feeding thread fills, from how far the device has played: the half after the one
// it plays, nothing twice for one pass, and a half it reached unfilled silenced from the cursor.
#include "platform/audio/half_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/fake_playback.h"

namespace platform::audio {
namespace {

TEST(HalfWriter, FillsTheHalfAfterTheDevicesOnceAndSilencesAHalfReachedUnfilled) {
    auto card = FakeSoundCard::Make();
    auto device = card->Open();
    auto buffer = device->CreateBuffer({8000, 8}, 8);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(buffer->Fill(0, 8, 1));  // what the halves held before: played again when stale
    ASSERT_TRUE(buffer->Play());
    HalfWriter writer;
    writer.Start(*buffer, 4);
    EXPECT_EQ(writer.Next(*buffer, 128), std::nullopt) << "both halves hold what was filled";

    card->Advance(4);  // half 0 played
    ASSERT_EQ(writer.Next(*buffer, 128), 0u);
    writer.Filled();
    ASSERT_TRUE(buffer->Write(0, std::vector<uint8_t>(4, 10)));
    EXPECT_EQ(writer.Next(*buffer, 128), std::nullopt) << "a second wake for the same pass";

    card->Advance(4);  // half 1 played
    ASSERT_EQ(writer.Next(*buffer, 128), 4u);
    writer.Filled();
    ASSERT_TRUE(buffer->Write(4, std::vector<uint8_t>(4, 11)));

    // Late: the device plays half 0 (10s), then half 1 (11s), then half 0 again up to its third
    // byte, none of them refilled meanwhile.
    card->Advance(10);
    ASSERT_EQ(writer.Next(*buffer, 128), 4u) << "the half after the device's";
    writer.Filled();
    ASSERT_TRUE(buffer->Write(4, std::vector<uint8_t>(4, 12)));
    card->Advance(6);
    const std::vector<uint8_t> played = card->Played();
    const std::vector<uint8_t> tail(played.end() - 16, played.end());
    // 10 10 11 11 11 11 10 10 | then silence where the 10s would have played again, then 12s.
    EXPECT_EQ(tail, (std::vector<uint8_t>{10, 10, 10, 10, 11, 11, 11, 11, 10, 10, 128, 128, 12, 12,
                                          12, 12}));
}

TEST(HalfWriter, AHalfReachedButNotYetTakenFromIsFilledNotSilenced) {
    auto card = FakeSoundCard::Make();
    auto device = card->Open();
    auto buffer = device->CreateBuffer({8000, 8}, 8);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(buffer->Fill(0, 8, 1));
    ASSERT_TRUE(buffer->Play());
    HalfWriter writer;
    writer.Start(*buffer, 4);
    // A device that takes a whole buffer at a time: both halves were taken, its cursor is back at
    // the start of half 0, which it has not taken from yet.
    card->Advance(8);
    ASSERT_EQ(writer.Next(*buffer, 128), 0u);
    writer.Filled();
    ASSERT_TRUE(buffer->Write(0, std::vector<uint8_t>(4, 20)));
    ASSERT_EQ(writer.Next(*buffer, 128), 4u) << "half 1 was taken whole as well";
    writer.Filled();
    ASSERT_TRUE(buffer->Write(4, std::vector<uint8_t>(4, 21)));
    EXPECT_EQ(writer.Next(*buffer, 128), std::nullopt);
    card->Advance(8);
    const std::vector<uint8_t> played = card->Played();
    EXPECT_EQ(std::vector<uint8_t>(played.end() - 8, played.end()),
              (std::vector<uint8_t>{20, 20, 20, 20, 21, 21, 21, 21}));
}

}  // namespace
}  // namespace platform::audio

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/audio/playback.h"

namespace platform::audio {
namespace {

// The events a run of takes signals: a position fires once the byte at it has been taken, on the
// take that passes it, however the takes are cut and however often they wrap.
struct TakeCase {
    const char* name;
    std::vector<size_t> takes;
    std::vector<std::vector<size_t>> firedAfterEach;
};

class LoopMemoryTakes : public ::testing::TestWithParam<TakeCase> {};

TEST_P(LoopMemoryTakes, SignalsEachPositionWhenItsByteIsTaken) {
    const TakeCase& c = GetParam();
    // Two halves of four bytes, as a player sets them up: 3 -> event 0, 7 -> event 1, stop -> 2.
    LoopMemory memory({8000, 8}, 8);
    auto events = std::make_shared<EventSet>(3);
    ASSERT_TRUE(
        memory.SetNotifications(events, {{3, 0}, {7, 1}, {NotifyPosition::kOffsetStop, 2}}));
    memory.SetPlaying(true);
    for (size_t i = 0; i < c.takes.size(); ++i) {
        std::vector<uint8_t> out(c.takes[i]);
        ASSERT_EQ(memory.Take(out), c.takes[i]);
        std::vector<size_t> fired;
        while (auto event = events->WaitAnyFor(std::chrono::milliseconds(0))) {
            fired.push_back(*event);
        }
        EXPECT_EQ(fired, c.firedAfterEach[i]) << c.name << " take " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopMemoryTakes,
    ::testing::Values(
        TakeCase{"byte by byte", {1, 1, 1, 1, 1, 1, 1, 1}, {{}, {}, {}, {0}, {}, {}, {}, {1}}},
        TakeCase{"up to the position only", {3, 4, 1}, {{}, {0}, {1}}},
        TakeCase{"halves", {4, 4, 4}, {{0}, {1}, {0}}},
        TakeCase{"across the wrap", {6, 4}, {{0}, {1}}},
        TakeCase{"whole loop at once", {8}, {{0, 1}}},
        TakeCase{"more than the loop", {11}, {{0, 1}}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(LoopMemory, GivesBackWhatWasWrittenInOrderAcrossTheWrapAndSignalsStop) {
    LoopMemory memory({8000, 8}, 8);
    auto events = std::make_shared<EventSet>(3);
    ASSERT_TRUE(memory.SetNotifications(events, {{3, 0}, {NotifyPosition::kOffsetStop, 2}}));
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    ASSERT_TRUE(memory.Write(6, bytes));  // 6, 7, then 0, 1, 2
    ASSERT_TRUE(memory.Fill(3, 3, 9));
    std::vector<uint8_t> nothing(4);
    EXPECT_EQ(memory.Take(nothing), 0u) << "a stopped buffer gives nothing";
    memory.SetPlaying(true);
    std::vector<uint8_t> out(16);
    ASSERT_EQ(memory.Take(out), 16u);
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 4, 5, 9, 9, 9, 1, 2, 3, 4, 5, 9, 9, 9, 1, 2}));
    EXPECT_FALSE(memory.SetNotifications(events, {})) << "notifications change only while stopped";
    EXPECT_FALSE(memory.Write(8, bytes));
    EXPECT_FALSE(memory.Write(0, std::vector<uint8_t>(9)));
    events->ResetAll();
    memory.SetPlaying(false);
    EXPECT_EQ(events->WaitAnyFor(std::chrono::milliseconds(0)), 2u);
    EXPECT_FALSE(memory.SetNotifications(events, {{8, 0}})) << "a position past the end";
}

TEST(EventSet, InterruptWakesAWaiterAndOutlastsResets) {
    EventSet events(3);
    std::optional<size_t> result = 0;
    std::thread waiter([&] { result = events.WaitAny(); });
    events.Interrupt();
    waiter.join();
    EXPECT_EQ(result, std::nullopt);
    events.ResetAll();
    events.Set(1);
    EXPECT_EQ(events.WaitAny(), std::nullopt) << "a reset does not undo an interrupt";
    events.ClearInterrupt();
    EXPECT_EQ(events.WaitAny(), 1u);
}

}  // namespace
}  // namespace platform::audio

/*
 * Tests MicCapture against a FakeCapture that counts start attempts, can refuse a set number of
 * them and delivers chunks on request. The tests cover retrying up to the configured attempt
 * count, a missing device, a second Start while capturing, and delivery that ends at Stop and
 * resumes after a new Start.
 */
#include "media/mic_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/audio/fake_capture.h"

namespace media {
namespace {

using platform::audio::FakeCapture;

// The lambda holds the shared fake, so every open hands back the same device and the test can
// still read its counters afterwards.
CaptureOpener OpenerOf(const std::shared_ptr<FakeCapture>& fake) {
    return [fake]() -> std::shared_ptr<platform::audio::CaptureDevice> { return fake; };
}

// Every start tries as often as the options allow, and no more.
TEST(MicCapture, StartTriesTheAttemptsTheOptionsAllow) {
    for (const int attempts : {1, 3}) {
        auto fake = std::make_shared<FakeCapture>();
        // 1000 refusals outlast either attempt count, so every try fails and StartsTried equals
        // exactly the attempts made.
        fake->RefuseStarts(1000);
        MicCapture mic(OpenerOf(fake), {}, {attempts, std::chrono::milliseconds(1)});
        EXPECT_EQ(mic.Start({}), MicStart::kRefused);
        EXPECT_FALSE(mic.Capturing());
        EXPECT_EQ(fake->StartsTried(), attempts);
    }
}

TEST(MicCapture, ALaterAttemptMayTakeTheFormat) {
    auto fake = std::make_shared<FakeCapture>();
    // Two refusals against three allowed attempts: the third try succeeds, so Start answers
    // kStarted after three tries.
    fake->RefuseStarts(2);
    MicCapture mic(OpenerOf(fake), {}, {3, std::chrono::milliseconds(1)});
    EXPECT_EQ(mic.Start({}), MicStart::kStarted);
    EXPECT_TRUE(mic.Capturing());
    EXPECT_EQ(fake->StartsTried(), 3);
}

TEST(MicCapture, WithoutADeviceNothingStarts) {
    // The opener yields an empty pointer, which Start reports as kNoDevice; Stop then answers
    // false.
    MicCapture mic([] { return std::shared_ptr<platform::audio::CaptureDevice>(); }, {});
    EXPECT_EQ(mic.Start({}), MicStart::kNoDevice);
    EXPECT_FALSE(mic.Capturing());
    EXPECT_FALSE(mic.Stop());
}

// A second start is refused while capturing; after a stop nothing more arrives and a new start
// captures again.
TEST(MicCapture, StartWhileCapturingIsRefusedAndStopEndsDelivery) {
    auto fake = std::make_shared<FakeCapture>();
    std::atomic<int> chunks{0};
    MicCapture mic(OpenerOf(fake), [&](std::span<const uint8_t> chunk) {
        EXPECT_EQ(chunk.size(), 2000u);
        ++chunks;
    });
    ASSERT_EQ(mic.Start({}), MicStart::kStarted);
    EXPECT_EQ(mic.Start({}), MicStart::kRefused);
    ASSERT_TRUE(fake->Deliver(2));
    EXPECT_EQ(chunks.load(), 2);
    EXPECT_TRUE(mic.Stop());
    EXPECT_FALSE(fake->Running());
    // With the fake stopped, Deliver fails and the chunk count stays at 2.
    EXPECT_FALSE(fake->Deliver(1));
    EXPECT_EQ(chunks.load(), 2);
    ASSERT_EQ(mic.Start({}), MicStart::kStarted);
    ASSERT_TRUE(fake->Deliver(1));
    EXPECT_EQ(chunks.load(), 3);
}

}  // namespace
}  // namespace media

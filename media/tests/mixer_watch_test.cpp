/*
 * Tests MixerWatch on a FakeMixer scripted with one output and two sources, one of them flagged as
 * a microphone. The watch opens the mixer through a callback and finds its lines in Init. The fake
 * records every level set, its open handles and each line's channel values, so the tests can check
 * what the watch changed and that Release closes everything.
 */
#include "media/mixer_watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/fake_mixer.h"

namespace media {
namespace {

using platform::audio::FakeMixer;
using platform::audio::LineKind;

FakeMixer::Line Line(LineKind kind, const char* name, int64_t value, bool microphone) {
    FakeMixer::Line line;
    // Two channels, matching the two values assigned below; 65535 is the level the full-levels
    // test expects as each channel's maximum.
    line.line = {kind, name, 2, 0, 65535, 65536, false, microphone};
    line.values.assign(2, value);
    return line;
}

std::shared_ptr<FakeMixer> SpeakersAndMic() {
    FakeMixer::Script script;
    script.output = Line(LineKind::kOutput, "speakers", 100, false);
    script.sources = std::vector{Line(LineKind::kSource, "line in", 10, false),
                                 Line(LineKind::kSource, "mic", 20, true)};
    return FakeMixer::Make(script);
}

// Without the option the watch holds both lines and leaves their levels alone.
TEST(MixerWatch, WatchingOnlyChangesNoLevel) {
    auto mixer = SpeakersAndMic();
    MixerWatch watch([mixer] { return mixer->Open(); });
    watch.Init(0);
    ASSERT_NE(watch.Output(), nullptr);
    ASSERT_NE(watch.Input(), nullptr);
    EXPECT_EQ(watch.SpeakerLevel(), 100);
    // The input the watch picked reads 20, the microphone-flagged source rather than line in.
    EXPECT_EQ(watch.Input()->GetCurrent(), 20);
    // No recorded set means Init only read the levels.
    EXPECT_TRUE(mixer->Sets().empty());
}

// With it, both lines go to their maximum on every channel, and nothing else is touched.
TEST(MixerWatch, FullLevelsOptionTurnsBothLinesUp) {
    auto mixer = SpeakersAndMic();
    MixerWatch watch([mixer] { return mixer->Open(); }, {.startAtFullLevels = true});
    watch.Init(0);
    EXPECT_EQ(mixer->Values(LineKind::kOutput, "speakers"), (std::vector<int64_t>{65535, 65535}));
    EXPECT_EQ(mixer->Values(LineKind::kSource, "mic"), (std::vector<int64_t>{65535, 65535}));
    EXPECT_EQ(mixer->Values(LineKind::kSource, "line in"), (std::vector<int64_t>{10, 10}));
    EXPECT_EQ(watch.SpeakerPercent(), 100);
    EXPECT_EQ(watch.MicPercent(), 100);
    watch.Release();
    // Release closes every handle the watch opened, and afterwards the speaker figure reads 0.
    EXPECT_EQ(mixer->OpenHandles(), 0u);
    EXPECT_EQ(watch.SpeakerPercent(), 0);
}

}  // namespace
}  // namespace media
